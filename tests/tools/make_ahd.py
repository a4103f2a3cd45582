#!/usr/bin/env python3
"""Make an Atari hard-disk image (.ahd): a root sector with up to ten
partition entries and, where asked, a FAT file system made by mkfs.fat -A in
each partition.

usage: make_ahd.py OUTPUT TOTAL_SECTORS [SLOT=START:LENGTH[:fat]] ...

  SLOT    partition entry 0..9 (0..3 at root-sector offset 0x1C6, 4..9 at 0x156)
  START   first sector of the partition, counted from the start of the image
  LENGTH  length of the partition in sectors
  fat     format the partition with `mkfs.fat -A` (otherwise only the entry)

The file is sparse; entries are big-endian, with flag byte 0x01 and the
identifier GEM (under 32 MiB) or BGM.  Example, one 32 MiB partition C:
  make_ahd.py disk.ahd 70000 0=2:65536:fat
"""
import os
import struct
import subprocess
import sys
import tempfile

SECTOR = 512
PRIMARY = 0x1C6
EXTRA = 0x156


def entry_offset(slot):
    return PRIMARY + 12 * slot if slot < 4 else EXTRA + 12 * (slot - 4)


def make_partition(length):
    """Bytes of a mkfs.fat -A file system of `length` sectors."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "part.img")
        with open(path, "wb") as f:
            f.truncate(length * SECTOR)
        subprocess.run(["mkfs.fat", "-A", path], check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return f.read()


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    output, total = argv[1], int(argv[2])
    root = bytearray(SECTOR)
    with open(output, "wb") as f:
        f.truncate(total * SECTOR)
    for entry_text in argv[3:]:
        slot_text, rest = entry_text.split("=", 1)
        fields = rest.split(":")
        slot, start, length = int(slot_text), int(fields[0]), int(fields[1])
        ident = b"BGM" if length >= 65536 else b"GEM"
        at = entry_offset(slot)
        root[at:at + 12] = bytes([0x01]) + ident + struct.pack(">II", start, length)
        if len(fields) > 2 and fields[2] == "fat":
            data = make_partition(length)
            with open(output, "r+b") as f:
                f.seek(start * SECTOR)
                f.write(data)
    with open(output, "r+b") as f:
        f.write(root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
