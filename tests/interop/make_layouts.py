"""Hard-disk images in the layouts users have, made with the tools they use.

Each builder writes an image and returns its partitions as
[(first_sector, sectors, atari)] in drive order; `atari` says whether the
volume was made the Atari way (mkfs.fat -A: 16-bit FATs on small partitions,
large logical sectors), which fsck.fat needs to know.

  atari_hd_image(path, mib)     Hatari's atari-hd-image: a DOS table, one partition
  dos_image(path)               sfdisk: two primaries and an extended chain of two
  gpt_image(path)               sgdisk: a basic data and an Atari partition
  fat32_image(path)             sfdisk and mkfs.fat -F 32: one FAT32 partition (type 0x0C)
  f32_image(path)               an Atari root sector with an F32 entry and mkfs.fat -F 32
  xgm_image(path)               an Atari root sector with a primary and an XGM chain
  icd_image(path)               an Atari root sector with ICD's eight further entries
  tos_dos_image(path)           HDDRIVER's TOS&DOS: a DOS and an Atari entry, one FAT
  volume_image(path)            one FAT16 volume over the whole disk, no table
  pc_fat12_image(path, k, table)  one 8 MiB FAT12 volume made on a PC (mkfs.fat -F 12 -s k)
                                under a DOS type 0x01 entry or an Atari GEM entry
  swab(src, dst)                dd conv=swab: every 16-bit word swapped
"""
import os
import shutil
import struct
import subprocess
import tempfile

SECTOR = 512


def run(cmd, **kw):
    # the partitioning tools live in sbin, which a user's PATH may leave out
    tool = shutil.which(cmd[0]) or shutil.which(cmd[0], path="/usr/sbin:/sbin") or cmd[0]
    return subprocess.run([tool] + list(cmd[1:]), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def blank(path, sectors):
    with open(path, "wb") as f:
        f.truncate(sectors * SECTOR)


def dos_entries(path):
    """The four primary entries of a DOS table: [(type, start, length)]."""
    with open(path, "rb") as f:
        mbr = f.read(SECTOR)
    return [(mbr[0x1BE + 16 * i + 4],) + struct.unpack_from("<II", mbr, 0x1BE + 16 * i + 8) for i in range(4)]


def mkfs_at(path, start, sectors, *args):
    """mkfs.fat on a region of the image, as a partition's own file system."""
    run(["mkfs.fat", *args, "--offset", str(start), path, str(sectors * SECTOR // 1024)])


def put(path, at, data):
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(data)


def read(path, at, count):
    with open(path, "rb") as f:
        f.seek(at)
        return f.read(count)


def atari_hd_image(path, mib):
    run(["atari-hd-image", str(mib), path, "TARNWICK"])
    # The volume it makes runs one sector past its table entry, to the file's
    # end: the oracles are given the volume as its boot sector states it.
    sectors = os.path.getsize(path) // SECTOR
    return [(start, sectors - start, True) for t, start, length in dos_entries(path) if t in (0x04, 0x06)]


def dos_image(path):
    blank(path, 131072)
    script = ("label: dos\n"
              "start=2048, size=16384, type=6\n"
              "start=18432, size=24576, type=e\n"
              "start=43008, size=86016, type=5\n"
              "start=45056, size=16384, type=6\n"
              "start=63488, size=20480, type=4\n")
    run(["sfdisk", "--no-reread", "--no-tell-kernel", path], input=script.encode())
    parts = [(2048, 16384), (18432, 24576), (45056, 16384), (63488, 20480)]
    for start, length in parts:
        mkfs_at(path, start, length, "-F", "16", "-s", "2")
    return [(s, n, False) for s, n in parts]


def gpt_image(path):
    blank(path, 131072)
    run(["sgdisk", "-n", "1:2048:+8M", "-t", "1:0700", "-n", "2:0:+16M",
         "-t", "2:734E5AFE-F61A-11E6-BC64-92361F002671", "-n", "3:0:+4M", "-t", "3:8300", path])
    parts = [(2048, 16384, False), (18432, 32768, True)]
    mkfs_at(path, 2048, 16384, "-F", "16", "-s", "2")
    mkfs_at(path, 18432, 32768, "-A")
    return parts


def fat32_image(path):
    blank(path, 150000)
    run(["sfdisk", "--no-reread", "--no-tell-kernel", path], input=b"label: dos\nstart=2048, size=145000, type=c\n")
    mkfs_at(path, 2048, 145000, "-F", "32")
    return [(2048, 145000, False)]


def volume_image(path):
    # a disk that is one volume from its first sector on, as a PC formats a card
    blank(path, 32768)
    mkfs_at(path, 0, 32768, "-F", "16")
    return [(0, 32768, False)]


def f32_image(path):
    # an Atari root sector whose F32 entry holds a FAT32 volume, as FreeMiNT makes them
    blank(path, 150000)
    root = bytearray(SECTOR)
    struct.pack_into(">B3sII", root, 0x1C6, 1, b"F32", 2, 145000)
    put(path, 0, bytes(root))
    mkfs_at(path, 2, 145000, "-F", "32")
    return [(2, 145000, False)]


def atari_entry(root, offset, ident, start, length):
    struct.pack_into(">B3sII", root, offset, 1, ident, start, length)


def mkfs_atari_at(path, start, sectors):
    with tempfile.TemporaryDirectory() as tmp:
        part = os.path.join(tmp, "p.img")
        blank(part, sectors)
        run(["mkfs.fat", "-A", part])
        with open(part, "rb") as f:
            data = f.read()
    put(path, start * SECTOR, data)


def xgm_image(path):
    # C at 2; an XGM chain from 20000: D one sector into the first link,
    # E one sector into the second link, 20000 sectors after the first
    blank(path, 60000)
    root = bytearray(SECTOR)
    atari_entry(root, 0x1C6, b"GEM", 2, 16384)
    atari_entry(root, 0x1C6 + 12, b"XGM", 20000, 40000)
    put(path, 0, bytes(root))
    link1 = bytearray(SECTOR)
    atari_entry(link1, 0x1C6, b"GEM", 1, 16384)
    atari_entry(link1, 0x1C6 + 12, b"XGM", 20000, 16385)
    put(path, 20000 * SECTOR, bytes(link1))
    link2 = bytearray(SECTOR)
    atari_entry(link2, 0x1C6, b"BGM", 1, 16384)
    put(path, 40000 * SECTOR, bytes(link2))
    parts = [(2, 16384), (20001, 16384), (40001, 16384)]
    for start, length in parts:
        mkfs_atari_at(path, start, length)
    return [(s, n, True) for s, n in parts]


def icd_image(path):
    # four primaries, then ICD's eight further entries: twelve drives, C to N.
    # Partitions of 8 MiB: smaller Atari ones have so few clusters that
    # mtools takes their 16-bit FATs for 12-bit ones.
    blank(path, 2 + 12 * 16384)
    root = bytearray(SECTOR)
    parts = [(2 + 16384 * i, 16384) for i in range(12)]
    for i, (start, length) in enumerate(parts):
        offset = 0x1C6 + 12 * i if i < 4 else 0x156 + 12 * (i - 4)
        atari_entry(root, offset, b"GEM", start, length)
    put(path, 0, bytes(root))
    for start, length in parts:
        mkfs_atari_at(path, start, length)
    return [(s, n, True) for s, n in parts]


def tos_dos_image(path):
    # The Atari entry's boot sector at 64 (large logical sectors), the DOS
    # entry's at 63 (512-byte sectors), both over one FAT and data area.
    atari_sectors = 131072
    blank(path, 64 + atari_sectors)
    mkfs_atari_at(path, 64, atari_sectors)
    boot = bytearray(read(path, 64 * SECTOR, SECTOR))
    bps, spc, reserved, fats, root_entries, total16, media, fat_size = struct.unpack_from("<HBHBHHBH", boot, 11)
    scale = bps // SECTOR
    dos = bytearray(boot)
    struct.pack_into("<HBHBHHBH", dos, 11, SECTOR, spc * scale, reserved * scale + 1, fats, root_entries,
                     0, 0xF8, fat_size * scale)
    struct.pack_into("<I", dos, 0x20, total16 * scale + 1)
    dos[510:512] = b"\x55\xAA"
    put(path, 63 * SECTOR, bytes(dos))
    root = bytearray(SECTOR)
    atari_entry(root, 0x1C6, b"BGM", 64, atari_sectors)
    struct.pack_into("<B3xII", root, 0x1EE + 4, 0x06, 63, atari_sectors + 1)
    root[510:512] = b"\x55\xAA"
    put(path, 0, bytes(root))
    return [(64, atari_sectors, True)], (63, atari_sectors + 1)


def pc_fat12_image(path, cluster_sectors, table):
    # A PC's small FAT12 volume: fewer than 4,085 clusters and, with 4 KiB
    # clusters, a FAT with room for 16-bit entries; its boot sector says
    # "FAT12   " behind the extended signature.
    start, length = 2048, 16384
    blank(path, start + length)
    if table == "dos":
        run(["sfdisk", "--no-reread", "--no-tell-kernel", path],
            input=b"label: dos\nstart=2048, size=16384, type=1\n")
    else:
        root = bytearray(SECTOR)
        atari_entry(root, 0x1C6, b"GEM", start, length)
        put(path, 0, bytes(root))
    mkfs_at(path, start, length, "-F", "12", "-s", str(cluster_sectors))
    return [(start, length, False)]


def swab(src, dst):
    run(["dd", "if=" + src, "of=" + dst, "conv=swab", "bs=1M", "status=none"])
