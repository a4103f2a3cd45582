#!/usr/bin/env python3
"""Assemble an Atari hard-disk image from partitions made by `mkfs.fat -A`.

    make_hd_image.py OUTPUT SIZE [SIZE...]

Each SIZE is one partition slot, in slot order (C, D, E, ...): a number of
KiB, or a number followed by K, M or G. The size 0 leaves the slot's table
entry empty. Partitions lie back to back from sector 2. The root sector holds
the table: entries 0-3 at 0x1C6, entries 4-9 at 0x156, 12 bytes each (flag,
three-character id, big-endian first sector, big-endian length, both counted in
512-byte sectors from the start of the image). The id is GEM below 16 MiB and
BGM from there on, as Atari hard-disk drivers name them. The image is made a
little larger than the biggest floppy layout when the partitions are small, so
that it is taken for a hard-disk image. mkfs.fat picks the logical sector size
(1024 bytes and more for the larger partitions).

Run `make_hd_image.py -h` for the options. Also usable as a module:
build_hd_image(path, sizes_kib) returns the slot table.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

SECTOR = 512
FIRST_SECTOR = 2
TABLE_LOW = 0x1C6    # entries 0 to 3
TABLE_HIGH = 0x156   # entries 4 to 9
ENTRY_SIZE = 12
MAX_SLOTS = 10
FLOPPY_LIMIT = 2949120   # a file of this size or less is a floppy image
BGM_FROM_KIB = 16 * 1024
CHUNK = 1 << 16


def parse_size(text):
    """A size argument in KiB: plain KiB or with a K, M or G suffix."""
    t = text.strip().upper()
    scale = {"K": 1, "M": 1024, "G": 1024 * 1024}
    if t and t[-1] in scale:
        return int(t[:-1]) * scale[t[-1]]
    return int(t)


def entry_offset(slot):
    """Byte offset of a slot's table entry in the root sector."""
    if slot < 4:
        return TABLE_LOW + ENTRY_SIZE * slot
    return TABLE_HIGH + ENTRY_SIZE * (slot - 4)


def copy_sparse(src_path, dst, at):
    """Copy a file into dst at byte offset `at`, skipping runs of zero bytes."""
    zero = bytes(CHUNK)
    with open(src_path, "rb") as src:
        pos = at
        while True:
            block = src.read(CHUNK)
            if not block:
                break
            if block != zero[:len(block)]:
                dst.seek(pos)
                dst.write(block)
            pos += len(block)


def build_hd_image(path, sizes_kib, mkfs="mkfs.fat", extra_args=()):
    """Write the image; returns [(slot, first_sector, sectors)] of the used slots."""
    if len(sizes_kib) > MAX_SLOTS:
        raise ValueError("at most %d partitions" % MAX_SLOTS)
    table = []
    root = bytearray(SECTOR)
    sector = FIRST_SECTOR
    with tempfile.TemporaryDirectory(prefix="hdpart") as tmp, open(path, "wb") as out:
        for slot, kib in enumerate(sizes_kib):
            if kib <= 0:
                continue
            part = os.path.join(tmp, "p%d.img" % slot)
            subprocess.run([mkfs, "-A", "-C", *extra_args, part, str(kib)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            count = kib * 1024 // SECTOR
            copy_sparse(part, out, sector * SECTOR)
            os.remove(part)
            ident = b"BGM" if kib >= BGM_FROM_KIB else b"GEM"
            struct.pack_into(">B3sII", root, entry_offset(slot), 1, ident, sector, count)
            table.append((slot, sector, count))
            sector += count
        total = max(sector * SECTOR, (FLOPPY_LIMIT // SECTOR + 1) * SECTOR)
        out.truncate(total)
        out.seek(0)
        out.write(root)
    return table


def main(argv):
    ap = argparse.ArgumentParser(description="Assemble an Atari hard-disk image from mkfs.fat -A partitions.")
    ap.add_argument("output", help="the image file to write")
    ap.add_argument("sizes", nargs="+", help="partition sizes in slot order (KiB, or with K/M/G; 0 = empty slot)")
    ap.add_argument("--mkfs", default="mkfs.fat", help="the mkfs.fat program (default: mkfs.fat)")
    args = ap.parse_args(argv)
    try:
        sizes = [parse_size(s) for s in args.sizes]
        table = build_hd_image(args.output, sizes, mkfs=args.mkfs)
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        detail = getattr(e, "stderr", b"") or b""
        print("make_hd_image: %s %s" % (e, detail.decode(errors="replace").strip()), file=sys.stderr)
        return 1
    for slot, first, count in table:
        print("%c: slot %d, first sector %d, %d sectors, byte offset %d"
              % (ord("C") + slot, slot, first, count, first * SECTOR))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
