"""The benchmark images and host trees, made once with mkfs.fat -A and mtools
into the cache folder and reused by later runs.

  many.ahd     hard-disk image, four 64 MB FAT16 partitions, 20,000 files and folders
  floppy.st    720 KB floppy filled to the last cluster
  large.ahd    hard-disk image, one 64 MB FAT16 partition holding four large files
  empty.ahd    hard-disk image, one empty 128 MB FAT16 partition (target of adding)
  filled.ahd   empty.ahd with the `bulk` tree copied in by mcopy (source of deleting)
  trees/small      about 200 small files in folders (added to a new .st image)
  trees/bulk       a few thousand files, tens of MB (added to empty.ahd)
  wide32.img   FAT32 volume without a partition table, 64,000 files in its root
  entries32.img    FAT32 volume, 200,210 entries: 10 folders of 20 folders of 1,000 files
  empty32.img  entries32.img's volume with nothing in it
The FAT32 volumes are made by mkfs.fat -F 32 and filled by fat32_volume.py,
which writes their folders and FATs directly (mcopy would take minutes).

A hard-disk image has the partition table in sector 0 (entries at 0x1C6, 12
bytes each: flag 1, "GEM" or "BGM", big-endian start and length in sectors) and
its partitions back to back from sector 2.  Every partition is made as its own
file by mkfs.fat -A, filled by mcopy, and then copied into place.
"""
import os
import random
import struct
import subprocess

import benchlib
import fat32_volume

SECTOR = 512
TABLE_AT = 0x1C6
CACHE_VERSION = "5"

MB = 1024 * 1024


def mtools(name, image, offset, *args):
    """Argument vector of an mtools command on the volume at `offset` bytes."""
    target = image if offset == 0 else "%s@@%d" % (image, offset)
    return [name, "-i", target, *args]


def partition_offsets(image):
    """Byte offsets of the partitions listed in a hard-disk image's root sector."""
    with open(image, "rb") as f:
        root = f.read(SECTOR)
    offsets = []
    for i in range(4):
        entry = root[TABLE_AT + 12 * i:TABLE_AT + 12 * i + 12]
        if entry[0] & 1 and entry[1:4] in (b"GEM", b"BGM"):
            start, _ = struct.unpack(">II", entry[4:12])
            offsets.append(start * SECTOR)
    return offsets


def is_floppy(image):
    """True for an image of a floppy's size (Tarnwick shows no drive folders)."""
    return os.path.getsize(image) <= 2949120


def volumes(image):
    """Byte offsets of every FAT volume of an image: the partitions of a
    hard-disk image, offset 0 for a floppy."""
    if not is_floppy(image):
        # a volume without a partition table has none listed
        return partition_offsets(image) or [0]
    return [0]


def write_file(path, size, rng):
    """A file of `size` pseudo-random bytes."""
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))


def small_size(rng, low, high):
    """A file size spread evenly on a log scale between low and high bytes."""
    return int(round(low * (high / low) ** rng.random()))


def make_volume(path, size_bytes, fat16):
    """An empty FAT volume of `size_bytes` made by mkfs.fat -A."""
    benchlib.remove(path)
    with open(path, "wb") as f:
        f.truncate(size_bytes)
    argv = ["mkfs.fat", "-A"] + (["-F", "16"] if fat16 else []) + [path]
    benchlib.run(argv)


def fill_volume(path, tree):
    """Copy every item of a host tree into the root of a volume with mcopy."""
    items = sorted(os.listdir(tree))
    benchlib.run(["mcopy", "-s", "-m", "-i", path] + [os.path.join(tree, n) for n in items] + ["::/"])


def assemble_hd(out, parts):
    """A hard-disk image of the given partition files, back to back from sector 2."""
    root = bytearray(SECTOR)
    start = 2
    layout = []
    for i, p in enumerate(parts):
        length = os.path.getsize(p) // SECTOR
        ident = b"BGM" if length >= 32768 else b"GEM"
        root[TABLE_AT + 12 * i:TABLE_AT + 12 * i + 12] = bytes([1]) + ident + struct.pack(">II", start, length)
        layout.append((start, length))
        start += length
    with open(out, "wb") as f:
        f.write(root)
        f.write(bytes(SECTOR))
        for p in parts:
            with open(p, "rb") as src:
                while True:
                    block = src.read(4 * MB)
                    if not block:
                        break
                    f.write(block)
    return layout


def tree_partition(root, rng):
    """One partition's worth of the many-files tree: 32 files at the top and
    8 folders, each with 20 files and 6 subfolders of 99 files (5,000 items)."""
    os.makedirs(root)
    for i in range(32):
        write_file(os.path.join(root, "top%03d.dat" % i), small_size(rng, 64, 32768), rng)
    for d in range(8):
        folder = os.path.join(root, "dir%02d" % d)
        os.makedirs(folder)
        for i in range(20):
            write_file(os.path.join(folder, "note%03d.txt" % i), small_size(rng, 64, 32768), rng)
        for s in range(6):
            sub = os.path.join(folder, "sub%d" % s)
            os.makedirs(sub)
            for i in range(99):
                write_file(os.path.join(sub, "f%05d.bin" % i), small_size(rng, 64, 32768), rng)


def tree_small(root, rng):
    """About 200 small files in folders: 4 folders of 2 subfolders of 25 files."""
    os.makedirs(root)
    for d in range(4):
        for s in range(2):
            sub = os.path.join(root, "grp%d" % d, "part%d" % s)
            os.makedirs(sub)
            for i in range(25):
                write_file(os.path.join(sub, "item%02d.txt" % i), small_size(rng, 100, 3000), rng)


def tree_bulk(root, rng):
    """3,000 files (about 35 MB) in 6 folders of 5 subfolders of 100 files."""
    os.makedirs(root)
    for d in range(6):
        for s in range(5):
            sub = os.path.join(root, "set%d" % d, "batch%d" % s)
            os.makedirs(sub)
            for i in range(100):
                write_file(os.path.join(sub, "rec%03d.dat" % i), small_size(rng, 256, 65536), rng)


def free_bytes(image):
    """Free bytes of a volume as mdir reports them."""
    out = benchlib.run(["mdir", "-i", image, "::"], stdout=subprocess.PIPE).stdout.decode()
    for line in out.splitlines():
        if "bytes free" in line:
            return int(line.split("bytes free")[0].replace(" ", "").replace(",", ""))
    raise SystemExit("no free space line from mdir on " + image)


def make_floppy(out, tmp, rng):
    """A 720 KB floppy filled to the last cluster: folders of files, then one
    file as large as the space left."""
    make_volume(out, 737280, fat16=False)
    tree = os.path.join(tmp, "floppy")
    os.makedirs(tree)
    for d in range(3):
        folder = os.path.join(tree, "disk%d" % d)
        os.makedirs(folder)
        for i in range(40):
            write_file(os.path.join(folder, "part%02d.dat" % i), small_size(rng, 200, 8000), rng)
    for i in range(20):
        write_file(os.path.join(tree, "read%02d.txt" % i), small_size(rng, 200, 8000), rng)
    fill_volume(out, tree)
    left = free_bytes(out)
    filler = os.path.join(tmp, "filler.bin")
    write_file(filler, left, rng)
    benchlib.run(["mcopy", "-m", "-i", out, filler, "::/"])
    if free_bytes(out) != 0:
        raise SystemExit("the floppy was not filled")


def tree_wide(rng):
    """64,000 files of 64 B to 4 KB in one folder."""
    return [("F%07d.DAT" % i, small_size(rng, 64, 4096)) for i in range(64000)]


def tree_entries(rng):
    """200,000 files of 16 to 512 bytes in 10 folders of 20 folders of 1,000."""
    return [("DIR%02d" % d, [("SUB%02d" % s, [("F%05d.TXT" % i, small_size(rng, 16, 512)) for i in range(1000)])
                             for s in range(20)])
            for d in range(10)]


def make_fat32(cache, rng):
    """The FAT32 volumes: the 64,000-file folder, 200,000 entries, and empty."""
    fat32_volume.make(os.path.join(cache, "wide32.img"), 256 * MB, 4, tree_wide(rng), rng)
    fat32_volume.make(os.path.join(cache, "entries32.img"), 128 * MB, 1, tree_entries(rng), rng)
    fat32_volume.make(os.path.join(cache, "empty32.img"), 128 * MB, 1, [], rng)


def build_all():
    """Make every benchmark image and tree that the cache does not hold yet."""
    cache = benchlib.CACHE_DIR
    stamp = os.path.join(cache, "images.version")
    if os.path.exists(stamp) and open(stamp).read().strip() == CACHE_VERSION:
        return
    print("Making the benchmark images in %s (once) ..." % cache, flush=True)
    benchlib.fresh_dir(cache)
    tmp = os.path.join(cache, "tmp")
    os.makedirs(tmp)
    rng = random.Random(20240601)

    parts = []
    for p in range(4):
        tree = os.path.join(tmp, "many%d" % p)
        tree_partition(tree, rng)
        part = os.path.join(tmp, "many%d.img" % p)
        make_volume(part, 64 * MB, fat16=True)
        fill_volume(part, tree)
        parts.append(part)
    assemble_hd(os.path.join(cache, "many.ahd"), parts)

    make_floppy(os.path.join(cache, "floppy.st"), tmp, rng)

    big = os.path.join(tmp, "large")
    os.makedirs(big)
    for name, size in (("movie.avi", 24 * MB), ("backup.tar", 16 * MB), ("disk.img", 8 * MB),
                       ("sample.wav", 4 * MB + 12345)):
        write_file(os.path.join(big, name), size, rng)
    part = os.path.join(tmp, "large.img")
    make_volume(part, 64 * MB, fat16=True)
    fill_volume(part, big)
    assemble_hd(os.path.join(cache, "large.ahd"), [part])

    part = os.path.join(tmp, "empty.img")
    make_volume(part, 128 * MB, fat16=True)
    assemble_hd(os.path.join(cache, "empty.ahd"), [part])

    trees = os.path.join(cache, "trees")
    tree_small(os.path.join(trees, "small"), rng)
    tree_bulk(os.path.join(trees, "bulk"), rng)
    filled = os.path.join(cache, "filled.ahd")
    benchlib.run(["cp", os.path.join(cache, "empty.ahd"), filled])
    off = partition_offsets(filled)[0]
    benchlib.run(mtools("mcopy", filled, off, "-s", "-m", os.path.join(trees, "bulk"), "::/"))

    make_fat32(cache, rng)

    benchlib.remove(tmp)
    with open(stamp, "w") as f:
        f.write(CACHE_VERSION + "\n")
    print("  done.", flush=True)
