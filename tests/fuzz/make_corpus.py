#!/usr/bin/env python3
"""Make the seed corpus of the fuzz targets from images built by independent
tools (mkfs.fat -A, mtools, hmsa) and a few damaged copies of them, and STX
recordings of a floppy made by the tests' own writer (tests/tools/make_stx.py).

usage: make_corpus.py OUTPUT_FOLDER

Each seed is one selector byte (see fuzz_harness.h) followed by the image
with its trailing zero bytes left out; the selector's padding class gives
the image its full size again.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import make_stx  # noqa: E402

ENDING = {".st": 0, ".msa": 1, ".dim": 2, ".ahd": 3}
CLASS = {0: 0, 368640: 1, 737280: 2, 819200: 3, 901120: 4, 1474560: 5, "disk": 6, "bigdisk": 7}
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def run(*args):
    subprocess.run(list(args), check=True, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def selector(ending, size_class, target=0, stop=False):
    return bytes([ENDING[ending] | (CLASS[size_class] << 2) | (target << 5) | (0x80 if stop else 0)])


def trimmed(data):
    return bytes(data).rstrip(b"\0")


class Fat:
    """A floppy or partition image with a FAT file system, for patching."""

    def __init__(self, data, base=0):
        self.d = data
        self.base = base
        b = data[base:base + 512]
        self.bps = struct.unpack_from("<H", b, 11)[0]
        self.spc = b[13]
        self.reserved = struct.unpack_from("<H", b, 14)[0]
        self.fats = b[16]
        self.root_entries = struct.unpack_from("<H", b, 17)[0]
        self.total = struct.unpack_from("<H", b, 19)[0]
        self.fat_sectors = struct.unpack_from("<H", b, 22)[0]
        self.fat_at = base + self.reserved * self.bps
        self.root_at = self.fat_at + self.fats * self.fat_sectors * self.bps
        self.data_at = self.root_at + self.root_entries * 32
        clusters = (self.total * self.bps - (self.data_at - base)) // (self.spc * self.bps)
        # Atari partitions keep 16-bit entries; floppies below 4085 clusters 12
        self.bits = 16 if base or clusters >= 4085 else 12

    def get(self, n):
        if self.bits == 16:
            return struct.unpack_from("<H", self.d, self.fat_at + 2 * n)[0]
        at = self.fat_at + n * 3 // 2
        v = struct.unpack_from("<H", self.d, at)[0]
        return v >> 4 if n & 1 else v & 0xFFF

    def set(self, n, value):
        for copy in range(self.fats):
            fat = self.fat_at + copy * self.fat_sectors * self.bps
            if self.bits == 16:
                struct.pack_into("<H", self.d, fat + 2 * n, value)
                continue
            at = fat + n * 3 // 2
            v = struct.unpack_from("<H", self.d, at)[0]
            v = (v & 0x000F) | (value << 4) if n & 1 else (v & 0xF000) | value
            struct.pack_into("<H", self.d, at, v)

    def root_entry(self, name83):
        """Offset of the root-folder entry with the 11-byte name."""
        for i in range(self.root_entries):
            at = self.root_at + 32 * i
            if self.d[at:at + 11] == name83:
                return at
        raise KeyError(name83)

    def cluster_at(self, n):
        return self.data_at + (n - 2) * self.spc * self.bps

    # Writing, for partitions that mtools takes for FAT12 by their size:
    # one-cluster folders, files in chains of free clusters.

    def alloc(self):
        n = 2
        while self.get(n) != 0:
            n += 1
        self.set(n, 0xFFFF if self.bits == 16 else 0xFFF)
        return n

    def slot(self, folder):
        """Offset of the first free slot of the root (folder 0) or a folder's cluster."""
        at, count = (self.root_at, self.root_entries) if folder == 0 else \
            (self.cluster_at(folder), self.spc * self.bps // 32)
        for i in range(count):
            if self.d[at + 32 * i] in (0, 0xE5):
                return at + 32 * i
        raise ValueError("folder full")

    def entry(self, folder, name, attr, first, size):
        base, _, ext = name.partition(".") if name.strip(".") else (name, "", "")
        e = self.slot(folder)
        self.d[e:e + 32] = bytes(32)
        self.d[e:e + 11] = (base.ljust(8) + ext.ljust(3)).encode()
        self.d[e + 11] = attr
        struct.pack_into("<HHHI", self.d, e + 22, 0x6000, 0x5821, first, size)

    def add_folder(self, parent, name):
        c = self.alloc()
        at = self.cluster_at(c)
        self.d[at:at + self.spc * self.bps] = bytes(self.spc * self.bps)
        self.entry(c, ".", 0x10, c, 0)
        self.entry(c, "..", 0x10, parent, 0)
        self.entry(parent, name, 0x10, c, 0)
        return c

    def add_file(self, folder, name, data):
        cluster = self.spc * self.bps
        first = prev = 0
        for off in range(0, len(data), cluster):
            c = self.alloc()
            if prev:
                self.set(prev, c)
            else:
                first = c
            prev = c
            piece = data[off:off + cluster]
            self.d[self.cluster_at(c):self.cluster_at(c) + len(piece)] = piece
        self.entry(folder, name, 0x20, first, len(data))


def floppy(tmp, kib, fill=True, label=None):
    path = os.path.join(tmp, "f%d.st" % kib)
    if os.path.exists(path):
        os.remove(path)
    extra = ["-r", "112"] if kib in (800, 880) else []
    if label:
        extra += ["-n", label]
    run("mkfs.fat", "-A", *extra, "-C", path, str(kib))
    if fill:
        put_files(tmp, path)
    return path


def host_file(tmp, name, size, seed):
    p = os.path.join(tmp, name)
    with open(p, "wb") as f:
        f.write(bytes((i * seed + 11) & 0xFF for i in range(size)))
    return p


def put_files(tmp, image, offset=0):
    img = image + ("@@%d" % offset if offset else "")
    run("mcopy", "-i", img, host_file(tmp, "small.txt", 40, 3), "::SMALL.TXT")
    run("mcopy", "-i", img, host_file(tmp, "multi.bin", 5000, 5), "::MULTI.BIN")
    run("mcopy", "-i", img, host_file(tmp, "Long name here.text", 700, 7), "::Long name here.text")
    run("mmd", "-i", img, "::GAMES")
    run("mmd", "-i", img, "::GAMES/SUB")
    run("mcopy", "-i", img, host_file(tmp, "one.prg", 1200, 9), "::GAMES/ONE.PRG")
    run("mcopy", "-i", img, host_file(tmp, "empty", 0, 1), "::GAMES/SUB/EMPTY")
    deep = ""
    for level in "ABCDEFGH":
        deep += "/" + level * 3
        run("mmd", "-i", img, "::" + deep)
    run("mcopy", "-i", img, host_file(tmp, "deep.dat", 100, 13), "::" + deep + "/DEEP.DAT")


def long_name_floppy(tmp):
    """A 720 KB floppy whose names mtools wrote as long names, in UTF-8."""
    path = os.path.join(tmp, "lfn.st")
    run("mkfs.fat", "-A", "-C", path, "720")
    utf8 = dict(ENV, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    def put(host, inside):
        subprocess.run(["mcopy", "-i", path, host, "::" + inside], check=True, env=utf8,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    put(host_file(tmp, "q1", 300, 3), "Quarterly report 2025.txt")
    put(host_file(tmp, "q2", 200, 5), "Quarterly report 2024.txt")
    put(host_file(tmp, "jp", 30, 7), "日本.txt")
    put(host_file(tmp, "um", 50, 9), "Ärger im Büro.doc")
    put(host_file(tmp, "lo", 20, 11), "n" * 250 + ".txt")
    subprocess.run(["mmd", "-i", path, "::Long Folder Name"], check=True, env=utf8,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    put(host_file(tmp, "in", 1500, 13), "Long Folder Name/inner file.dat")
    with open(path, "rb") as f:
        return f.read()


def pattern(size, seed):
    return bytes((i * seed + 11) & 0xFF for i in range(size))


def fill_partition(fat):
    fat.bits = 16
    fat.add_file(0, "SMALL.TXT", pattern(40, 3))
    fat.add_file(0, "MULTI.BIN", pattern(5000, 5))
    games = fat.add_folder(0, "GAMES")
    fat.add_file(games, "ONE.PRG", pattern(1200, 9))
    sub = fat.add_folder(games, "SUB")
    fat.add_file(sub, "EMPTY", b"")


def dim_header(kind, sides, spt, tracks, cluster_bytes=0, system_sectors=0, clusters=0):
    h = bytearray(32)
    h[0:2] = b"BB"
    h[2] = 0 if kind == 5 else 1
    h[3] = 1 if kind == 4 else 0
    struct.pack_into("<HHHH", h, 6, sides - 1, spt, 0, tracks - 1)
    struct.pack_into(">H", h, 18, cluster_bytes)
    struct.pack_into(">H", h, 26, system_sectors)
    struct.pack_into(">H", h, 28, clusters)
    return bytes(h)


def dim_used_clusters(raw):
    """The used-clusters form of a 720 KB floppy."""
    fat = Fat(bytearray(raw))
    system = (fat.data_at) // 512
    cluster_bytes = fat.spc * 512
    clusters = (len(raw) - fat.data_at) // cluster_bytes
    body = bytearray(raw[:fat.data_at])
    for c in range(2, 2 + clusters // 2 * 2):
        v = fat.get(c)
        if v != 0 and not 0xFF0 <= v <= 0xFF7:
            body += raw[fat.cluster_at(c):fat.cluster_at(c) + cluster_bytes]
    return dim_header(4, 2, 9, 80, cluster_bytes, system, clusters) + bytes(body)


def hard_disk(tmp, parts, total_sectors=None):
    """Partitions (KiB, with_files) back to back from sector 2; bytes and starts."""
    disk = bytearray(1024)
    starts = []
    nxt = 2
    for i, (kib, files) in enumerate(parts):
        p = os.path.join(tmp, "part.img")
        if os.path.exists(p):
            os.remove(p)
        # Atari partitions have 16-bit FAT entries whatever their size
        run("mkfs.fat", "-A", "-F", "16", "-C", p, str(kib))
        with open(p, "rb") as f:
            data = bytearray(f.read())
        if files:
            fill_partition(Fat(data, 0))
        sectors = kib * 2
        disk[len(disk):] = bytes(nxt * 512 - len(disk))
        disk += data
        at = 0x1C6 + 12 * i if i < 4 else 0x156 + 12 * (i - 4)
        disk[at] = 1
        disk[at + 1:at + 4] = b"BGM" if sectors >= 65536 else b"GEM"
        struct.pack_into(">II", disk, at + 4, nxt, sectors)
        starts.append(nxt)
        nxt += sectors
    return disk, starts


def partition_bytes(tmp, kib, files=True, fat16=True):
    """A mkfs.fat -A partition of `kib` KiB, filled when asked."""
    p = os.path.join(tmp, "layout.img")
    if os.path.exists(p):
        os.remove(p)
    run("mkfs.fat", "-A", *(["-F", "16"] if fat16 else []), "-C", p, str(kib))
    with open(p, "rb") as f:
        data = bytearray(f.read())
    if files:
        fill_partition(Fat(data, 0))
    return data


def assemble(pieces):
    """A disk from {sector: bytes}."""
    disk = bytearray()
    for at, data in sorted(pieces.items()):
        if len(disk) < at * 512:
            disk += bytes(at * 512 - len(disk))
        disk[at * 512:at * 512 + len(data)] = data
    return disk


def dos_entry(sector, index, ptype, start, length):
    struct.pack_into("<B3xII", sector, 0x1BE + 16 * index + 4, ptype, start, length)
    sector[510:512] = b"\x55\xAA"


def atari_entry(sector, offset, ident, start, length):
    struct.pack_into(">B3sII", sector, offset, 1, ident, start, length)


def layout_seeds(tmp):
    """Hard disks in every layout the partition scan reads, and some that it must refuse."""
    part = partition_bytes(tmp, 64)
    n = len(part) // 512
    seeds = {}

    mbr = bytearray(512)
    dos_entry(mbr, 0, 0x06, 2, n)
    dos_entry(mbr, 1, 0x05, 200, 400)
    ebr = bytearray(512)
    dos_entry(ebr, 0, 0x0E, 1, n)
    dos_entry(ebr, 1, 0x05, 200, 200)  # the next link: 200 sectors in from the extended start
    ebr2 = bytearray(512)
    dos_entry(ebr2, 0, 0x04, 1, n)
    seeds["dos_extended"] = assemble({0: mbr, 2: part, 200: ebr, 201: part, 400: ebr2, 401: part})

    array = bytearray(128 * 128)
    atari_guid = bytes.fromhex("FE5A4E731AF6E611BC6492361F002671")
    basic_guid = bytes.fromhex("A2A0D0EBE5B9334487C068B6B72699C7")
    for i, (guid, start) in enumerate([(basic_guid, 40), (atari_guid, 40 + n)]):
        array[128 * i:128 * i + 16] = guid
        array[128 * i + 16] = i + 1
        struct.pack_into("<QQ", array, 128 * i + 32, start, start + n - 1)
    header = bytearray(512)
    header[0:8] = b"EFI PART"
    struct.pack_into("<IIIIQQQQ16sQIII", header, 8, 0x10000, 92, 0, 0, 1, 4095, 34, 4000, bytes(16), 2, 128, 128,
                     zlib.crc32(bytes(array)))
    struct.pack_into("<I", header, 16, zlib.crc32(bytes(header[:92])))
    protective = bytearray(512)
    dos_entry(protective, 0, 0xEE, 1, 8191)
    seeds["gpt"] = assemble({0: protective, 1: header, 2: array, 40: part, 40 + n: part})

    root = bytearray(512)
    atari_entry(root, 0x1C6, b"GEM", 2, n)
    atari_entry(root, 0x1C6 + 12, b"XGM", 300, 1000)
    link1 = bytearray(512)
    atari_entry(link1, 0x1C6, b"GEM", 1, n)
    atari_entry(link1, 0x1C6 + 12, b"XGM", 300, 300)
    link2 = bytearray(512)
    atari_entry(link2, 0x1C6, b"BGM", 1, n)
    atari_entry(link2, 0x1C6 + 12, b"XGM", 0, 300)  # back to the first link: a loop
    seeds["xgm_chain_loop"] = assemble({0: root, 2: part, 300: link1, 301: part, 600: link2, 601: part})

    icd = bytearray(512)
    pieces = {0: icd}
    for i in range(6):
        start = 2 + i * n
        atari_entry(icd, 0x1C6 + 12 * i if i < 4 else 0x156 + 12 * (i - 4), b"GEM", start, n)
        pieces[start] = part if i % 2 == 0 else bytes(64)
    seeds["icd_six"] = assemble(pieces)

    # TOS&DOS: the DOS view's boot sector one sector before the Atari view's
    atari_boot = bytearray(part[:512])
    dos_boot = bytearray(atari_boot)
    reserved, = struct.unpack_from("<H", atari_boot, 14)
    total, = struct.unpack_from("<H", atari_boot, 19)
    struct.pack_into("<H", dos_boot, 14, reserved + 1)
    struct.pack_into("<H", dos_boot, 19, total + 1)
    tos = bytearray(512)
    atari_entry(tos, 0x1C6, b"BGM", 64, n)
    dos_entry(tos, 3, 0x06, 63, n + 1)
    seeds["tos_dos"] = assemble({0: tos, 63: dos_boot, 64: part})

    swapped = bytearray(seeds["dos_extended"])
    swapped[0::2], swapped[1::2] = swapped[1::2], swapped[0::2]
    seeds["dos_extended_swapped"] = swapped
    seeds["whole_disk"] = partition_bytes(tmp, 1024, fat16=False)

    overlap = bytearray(512)
    atari_entry(overlap, 0x1C6, b"GEM", 2, n)
    atari_entry(overlap, 0x1C6 + 12, b"GEM", 3, n)
    atari_entry(overlap, 0x1C6 + 24, b"GEM", 9000, 100)  # past the end of a 4 MiB disk
    seeds["overlap_and_beyond"] = assemble({0: overlap, 2: part})
    return {name: selector(".ahd", "disk", target=1) + trimmed(data) for name, data in seeds.items()}


def plain_seeds(tmp):
    """Volumes that are no Atari floppy, read as one volume in their own
    sectors: a PC's 1 MB FAT12 image from mkfs.fat, an ED floppy from
    mformat -f 2880, and an image whose length is no whole number of
    sectors. The first two are longer than an input may be: padded to a
    1.44 MB file they are whole (1 MB) or cut there (2.88 MB), and kept at
    their trimmed length they are cut where their contents end."""
    seeds = {}
    pc = os.path.join(tmp, "pc1m.img")
    run("mkfs.fat", "-C", pc, "1024")
    put_files(tmp, pc)
    ed = os.path.join(tmp, "ed2880.img")
    run("mformat", "-C", "-f", "2880", "-i", ed, "::")
    put_files(tmp, ed)
    for name, path in (("plain_pc1m", pc), ("plain_ed2880", ed)):
        with open(path, "rb") as f:
            data = trimmed(f.read())
        seeds[name + "_in_1440k"] = selector(".st", 1474560) + data
        seeds[name + "_cut"] = selector(".st", 0, target=1) + data
    odd = os.path.join(tmp, "odd.img")
    run("mkfs.fat", "-S", "1024", "-C", odd, "600")
    put_files(tmp, odd)
    with open(odd, "rb") as f:
        # 300 bytes past the last whole sector, out of reach of the volume
        seeds["plain_odd_length"] = selector(".st", 0, target=1) + f.read() + bytes(range(1, 256)) + b"\x01" * 45
    return seeds


def cut_disk_seeds(tmp):
    """An atari-hd-image disk (8 MB: a DOS table, one partition) cut with
    head -c inside its partition: to 4 MiB (a hard disk's file), and to where
    its contents end (a file small enough to be held like a floppy)."""
    content = os.path.join(tmp, "content")
    os.makedirs(content, exist_ok=True)
    host_file(content, "FIRST.BIN", 70000, 3)
    os.makedirs(os.path.join(content, "BOX"), exist_ok=True)
    host_file(os.path.join(content, "BOX"), "IN.TXT", 50, 5)
    disk = os.path.join(tmp, "hd8.img")
    run("atari-hd-image", "8", disk, "CUT", content)
    with open(disk, "rb") as f:
        data = trimmed(f.read())
    return {"cut_disk_4m": selector(".ahd", "disk", target=1) + data,
            "cut_disk_held": selector(".ahd", 0, target=1) + data[:len(data) - 1000]}


def stx_seeds(raw):
    """STX recordings of the first tracks of a floppy (where its FAT, folders
    and files lie; the tracks left out are missing): plain, protected, and hostile."""
    per_track, sides = struct.unpack_from("<HH", raw, 24)
    sectors = make_stx.floppy_sectors(raw, sides, per_track)
    keep = [k for k in sorted(sectors) if k[0] < 8]
    plain = [make_stx.plain_track(sectors, *k) for k in keep]
    decoy = bytes(range(256)) * 2
    protected = list(plain)
    protected[0] = make_stx.described_track(sectors, 0, 0, order=[3, 1, 5, 2, 4] + list(range(6, per_track + 1)),
                                            track_image=True, in_image=(1, 4))
    protected[1] = make_stx.described_track(sectors, *keep[1], extra=[
        (0, make_stx.Sector(40, 1, 1, decoy)), (2, make_stx.Sector(keep[1][0], 1, per_track + 1, decoy)),
        (3, make_stx.Sector(keep[1][0], 1, 2, decoy[:256], size_code=1)),
        (4, make_stx.Sector(keep[1][0], 1, 3, None, status=make_stx.ST_NOT_FOUND)),
        (99, make_stx.Sector(keep[1][0], 1, 4, decoy))])
    protected[4] = make_stx.described_track(sectors, *keep[4], status={
        2: make_stx.ST_CRC_ERROR, 4: make_stx.ST_FUZZY, 6: make_stx.ST_NOT_FOUND})
    cut = list(plain)
    cut[-1] = make_stx.Track(keep[-1][0], keep[-1][1], plain=list(sectors[keep[-1]]), record_size=1 << 30)
    overlap = list(plain)
    overlap[2] = make_stx.described_track(sectors, *keep[2])
    overlap[2].sectors[1].offset = 100
    return {"stx_plain": make_stx.write_stx(plain), "stx_protected": make_stx.write_stx(protected[::-1]),
            "stx_cut_record": make_stx.write_stx(cut), "stx_overlap": make_stx.write_stx(overlap, record_count=200)}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    tmp = tempfile.mkdtemp(prefix="tarnwick-corpus-")
    try:
        raws = {}
        for kib in (360, 720, 800, 880, 1440):
            with open(floppy(tmp, kib), "rb") as f:
                raws[kib] = f.read()
            seeds["raw%d" % kib] = selector(".st", len(raws[kib])) + trimmed(raws[kib])
        with open(floppy(tmp, 720, fill=False, label="DISKLABEL"), "rb") as f:
            seeds["raw720_blank_label"] = selector(".st", 737280) + trimmed(f.read())
        seeds["raw720_as_ahd"] = selector(".ahd", 737280, target=1) + trimmed(raws[720])

        for kib in (360, 720, 1440):
            st = os.path.join(tmp, "m%d.st" % kib)
            with open(st, "wb") as f:
                f.write(raws[kib])
            subprocess.run(["hmsa", st], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(st[:-3] + ".msa", "rb") as f:
                seeds["msa%d" % kib] = selector(".msa", 0) + f.read()

        raw = raws[720]
        # the DIM padding class counts the sector data; the header comes on top
        seeds["dim_all_sectors"] = selector(".dim", 737280) + trimmed(dim_header(3, 2, 9, 80) + raw)
        seeds["dim_no_geometry"] = selector(".dim", 737280) + trimmed(dim_header(5, 1, 1, 1) + raw)
        seeds["dim_used_clusters"] = selector(".dim", 0) + dim_used_clusters(raw)
        # STX files keep their length: their trailing bytes are a record's
        seeds.update({name: selector(".st", 0) + data for name, data in stx_seeds(raw).items()})

        # damaged copies of the 720 KB floppy
        def damaged(name, patch, target=0, stop=False):
            d = bytearray(raw)
            patch(Fat(d), d)
            seeds["damaged_" + name] = selector(".st", 737280, target, stop) + trimmed(d)

        def first(fat, name):
            return struct.unpack_from("<H", fat.d, fat.root_entry(name) + 26)[0]

        damaged("file_loop", lambda fat, d: fat.set(first(fat, b"MULTI   BIN"), first(fat, b"MULTI   BIN")))
        damaged("chain_out_of_range", lambda fat, d: fat.set(first(fat, b"MULTI   BIN"), 0xFF0 - 1))
        damaged("chain_to_free", lambda fat, d: fat.set(first(fat, b"MULTI   BIN"), 0x300))
        damaged("huge_size", lambda fat, d: struct.pack_into("<I", d, fat.root_entry(b"SMALL   TXT") + 28, 0xFFFFF000))
        damaged("folder_loop", lambda fat, d: fat.set(first(fat, b"GAMES      "), first(fat, b"GAMES      ")))
        damaged("folder_to_root", lambda fat, d: struct.pack_into("<H", d, fat.root_entry(b"GAMES      ") + 26, 0))
        damaged("cross_linked", lambda fat, d: struct.pack_into(
            "<H", d, fat.root_entry(b"SMALL   TXT") + 26, first(fat, b"MULTI   BIN")))

        def illegal(fat, d):
            at = fat.root_entry(b"SMALL   TXT")
            d[at:at + 13] = b"ABCDEFGHIJK\x20\x01"
        damaged("illegal_name", illegal)

        def self_parent(fat, d):
            # the subfolder's first cluster made its parent's: a folder inside itself
            games = first(fat, b"GAMES      ")
            at = fat.cluster_at(games)
            for i in range(fat.spc * fat.bps // 32):
                e = at + 32 * i
                if d[e:e + 11] == b"SUB        ":
                    struct.pack_into("<H", d, e + 26, games)
        damaged("folder_in_itself", self_parent)

        def remap(fat, d):
            struct.pack_into("<H", d, 24, 10)  # boot sector claims 10 sectors per track
        damaged("remap", remap)

        def big_cluster(fat, d):
            d[13] = 8
            struct.pack_into("<H", d, 19, 0xFFFF)
        damaged("layout_beyond_image", big_cluster, stop=True)

        # names no host can take as they stand, each shown escaped and found
        # again by that form: separators, dots only, controls, a device
        def odd_names(fat, d):
            renames = [(b"SMALL   TXT", b"A/B     TXT"), (b"MULTI   BIN", b"..         "),
                       (b"GAMES      ", b"D:R\x01       "), (b"LONGNA~1TEX", b"CON     %41")]
            for old, new in renames:
                at = fat.root_entry(old)
                d[at:at + 11] = new
            at = fat.cluster_at(struct.unpack_from("<H", d, fat.root_entry(b"D:R\x01       ") + 26)[0])
            for i in range(fat.spc * fat.bps // 32):
                if d[at + 32 * i:at + 32 * i + 11] == b"ONE     PRG":
                    d[at + 32 * i:at + 32 * i + 11] = b"lo\\w*?  <|>"
        damaged("odd_names", odd_names)
        damaged("odd_names_add_into", odd_names, target=2)

        # a fan-out through shared folder clusters: the root's GAMES entry
        # copied into 12 entries that all name one folder, whose own entries
        # name the next folder the same way, six levels deep
        def fan_out(fat, d):
            games = first(fat, b"GAMES      ")
            folders = [0]
            for level in range(6):
                folders.append(fat.add_folder(folders[-1], "L%d" % level))
            for level in range(6):
                for i in range(1, 12):
                    fat.entry(folders[level], "F%d_%d" % (level, i), 0x10, folders[level + 1], 0)
            fat.entry(folders[-1], "LEAF", 0x10, games, 0)
        damaged("fan_out", fan_out)

        # long names as PCs write them (beyond ASCII too, up to 20 slots), and
        # runs of slots that other systems ignore
        lfn = long_name_floppy(tmp)
        seeds["long_names"] = selector(".st", 737280, target=1) + trimmed(lfn)

        def lfn_damaged(name, patch):
            d = bytearray(lfn)
            fat = Fat(d)
            slots = [fat.root_at + 32 * i for i in range(fat.root_entries)
                     if d[fat.root_at + 32 * i + 11] == 0x0F and d[fat.root_at + 32 * i] not in (0, 0xE5)]
            patch(d, slots)
            seeds["long_names_" + name] = selector(".st", 737280, target=1) + trimmed(d)

        lfn_damaged("checksum", lambda d, s: d.__setitem__(s[1] + 13, d[s[1] + 13] ^ 0x5A))
        lfn_damaged("no_last_mark", lambda d, s: d.__setitem__(s[0], d[s[0]] & 0x1F))
        lfn_damaged("sequence_beyond_20", lambda d, s: d.__setitem__(s[0], 0x40 | 31))
        lfn_damaged("sequence_gap", lambda d, s: d.__setitem__(s[1], (d[s[1]] & 0x1F) + 3))
        lfn_damaged("no_terminator", lambda d, s: d.__setitem__(slice(s[0] + 1, s[0] + 11), b"\x41\x00" * 5))
        lfn_damaged("surrogates", lambda d, s: d.__setitem__(slice(s[0] + 1, s[0] + 5), b"\x00\xdc\x00\xd8"))

        # hard-disk images with several partitions
        disk, starts = hard_disk(tmp, [(64, True), (64, True), (128, False)])
        seeds["disk3"] = selector(".ahd", "disk", target=1) + trimmed(disk)
        seeds["disk3_into_folder"] = selector(".ahd", "disk", target=2, stop=True) + trimmed(disk)
        disk10, _ = hard_disk(tmp, [(64, i % 3 == 0) for i in range(10)])
        seeds["disk10"] = selector(".ahd", "disk", target=3) + trimmed(disk10)
        swapped = bytearray(disk)
        a, b = swapped[0x1C6:0x1D2], swapped[0x1D2:0x1DE]
        swapped[0x1C6:0x1D2], swapped[0x1D2:0x1DE] = b, a  # slots out of order
        seeds["disk3_out_of_order"] = selector(".ahd", "disk", target=1) + trimmed(swapped)
        big, _ = hard_disk(tmp, [(32768, True)])
        seeds["disk_big_partition"] = selector(".ahd", "bigdisk", target=1) + trimmed(big)

        damaged_disk = bytearray(disk)
        part = Fat(damaged_disk, starts[0] * 512)
        m = struct.unpack_from("<H", damaged_disk, part.root_entry(b"MULTI   BIN") + 26)[0]
        part.set(m, m)
        seeds["disk3_file_loop"] = selector(".ahd", "disk", target=1) + trimmed(damaged_disk)
        seeds.update(layout_seeds(tmp))
        seeds.update(plain_seeds(tmp))
        seeds.update(cut_disk_seeds(tmp))
    finally:
        shutil.rmtree(tmp)

    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds), out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
