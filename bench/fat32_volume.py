"""Large FAT32 benchmark volumes written directly: mkfs.fat -F 32 makes the
empty volume, then this fills it with a tree of folders and files by writing
the folder entries, the two FATs and the FSInfo free count itself.  Copying
64,000 files into one folder with mcopy takes minutes, because mcopy checks
every new name against the whole folder; written here it takes seconds.
fsck.fat -n checks every volume made, so each is one any FAT driver reads.

A tree is a list of items; an item is (NAME, SIZE) for a file and
(NAME, [items]) for a folder, NAME an 8.3 name in upper case ("F0001.DAT").
Clusters are handed out in order: a folder's own clusters, then the data of
its files, then its folders one after the other, each run contiguous, much as
mcopy lays out a tree it copies in.
"""
import os
import struct
import subprocess

import benchlib

ENTRY = 32
END_OF_CHAIN = 0x0FFFFFFF
ATTR_FOLDER, ATTR_ARCHIVE = 0x10, 0x20
# 2024-06-01 12:00:00 as a FAT date and time
FAT_DATE = ((2024 - 1980) << 9) | (6 << 5) | 1
FAT_TIME = 12 << 11


class Layout:
    """Where things lie in the volume, from its boot sector."""

    def __init__(self, boot):
        self.sector = struct.unpack_from("<H", boot, 11)[0]
        self.cluster_sectors = boot[13]
        reserved = struct.unpack_from("<H", boot, 14)[0]
        self.fats = boot[16]
        total = struct.unpack_from("<I", boot, 32)[0]
        self.fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        self.root = struct.unpack_from("<I", boot, 44)[0]
        self.fsinfo = struct.unpack_from("<H", boot, 48)[0]
        self.fat_start = reserved
        self.data_start = reserved + self.fats * self.fat_sectors
        self.clusters = (total - self.data_start) // self.cluster_sectors
        self.cluster_bytes = self.sector * self.cluster_sectors

    def cluster_offset(self, cluster):
        """Byte offset of a cluster in the volume."""
        return (self.data_start + (cluster - 2) * self.cluster_sectors) * self.sector


def entry(name, attributes, cluster, size):
    """One 32-byte folder entry for an 8.3 name such as "F0001.DAT" or "."."""
    if name in (".", ".."):
        raw = name.encode().ljust(11)
    else:
        base, _, ext = name.partition(".")
        raw = base.encode().ljust(8) + ext.encode().ljust(3)
    return struct.pack("<11sBBBHHHHHHHI", raw, attributes, 0, 0, FAT_TIME, FAT_DATE, FAT_DATE,
                       cluster >> 16, FAT_TIME, FAT_DATE, cluster & 0xFFFF, size)


class Writer:
    """Hands out clusters, records the FAT and writes folders and data."""

    def __init__(self, fd, layout, rng):
        self.fd, self.layout, self.rng = fd, layout, rng
        self.fat = {}  # cluster -> next cluster, for every cluster given out
        self.next_free = layout.root + 1

    def allocate(self, count):
        """First of `count` clusters in a row, chained to each other."""
        first = self.next_free
        if first + count > self.layout.clusters + 2:
            raise SystemExit("the FAT32 benchmark volume is too small for its tree")
        for c in range(first, first + count - 1):
            self.fat[c] = c + 1
        self.fat[first + count - 1] = END_OF_CHAIN
        self.next_free += count
        return first

    def clusters_for(self, size):
        """Clusters a file or folder of `size` bytes needs."""
        return (size + self.layout.cluster_bytes - 1) // self.layout.cluster_bytes

    def folder(self, items, own, parent):
        """Write a folder whose first cluster is `own` (None: the root) and,
        first, everything in it."""
        is_root = own is None
        entries = 0 if is_root else 2
        entries += len(items)
        clusters = max(1, self.clusters_for(entries * ENTRY))
        if is_root:
            own = self.layout.root
            if clusters > 1:
                self.fat[own] = self.allocate(clusters - 1)
            else:
                self.fat[own] = END_OF_CHAIN
        else:
            # the folder's first cluster was given out by its parent
            if clusters > 1:
                self.fat[own] = self.allocate(clusters - 1)
        chain = self.chain(own)
        out = bytearray()
        if not is_root:
            out += entry(".", ATTR_FOLDER, own, 0)
            out += entry("..", ATTR_FOLDER, parent, 0)
        subfolders = []
        for name, what in items:
            if isinstance(what, list):
                first = self.allocate(1)
                subfolders.append((first, what))
                out += entry(name, ATTR_FOLDER, first, 0)
            else:
                first = self.file(what)
                out += entry(name, ATTR_ARCHIVE, first, what)
        out += bytes(len(chain) * self.layout.cluster_bytes - len(out))
        self.write_chain(chain, out)
        for first, inner in subfolders:
            self.folder(inner, first, 0 if is_root else own)

    def file(self, size):
        """Write a file of `size` random bytes; its first cluster (0 when empty)."""
        if size == 0:
            return 0
        first = self.allocate(self.clusters_for(size))
        os.pwrite(self.fd, self.rng.randbytes(size), self.layout.cluster_offset(first))
        return first

    def chain(self, first):
        """The clusters of a chain, in order."""
        out = [first]
        while self.fat[out[-1]] != END_OF_CHAIN:
            out.append(self.fat[out[-1]])
        return out

    def write_chain(self, chain, data):
        """Write `data` over the clusters of a chain, one run at a time."""
        cb = self.layout.cluster_bytes
        i = 0
        while i < len(chain):
            j = i
            while j + 1 < len(chain) and chain[j + 1] == chain[j] + 1:
                j += 1
            os.pwrite(self.fd, bytes(data[i * cb:(j + 1) * cb]), self.layout.cluster_offset(chain[i]))
            i = j + 1

    def finish(self):
        """Write both FATs and the FSInfo sector's free count and hint."""
        lay = self.layout
        fat_bytes = lay.fat_sectors * lay.sector
        table = bytearray(os.pread(self.fd, fat_bytes, lay.fat_start * lay.sector))
        for c, nxt in self.fat.items():
            struct.pack_into("<I", table, 4 * c, nxt)
        for i in range(lay.fats):
            os.pwrite(self.fd, bytes(table), (lay.fat_start + i * lay.fat_sectors) * lay.sector)
        used = self.next_free - 2
        info = bytearray(os.pread(self.fd, lay.sector, lay.fsinfo * lay.sector))
        struct.pack_into("<II", info, 488, lay.clusters - used, self.next_free)
        os.pwrite(self.fd, bytes(info), lay.fsinfo * lay.sector)


def make(path, size_bytes, cluster_sectors, tree, rng):
    """A FAT32 volume of `size_bytes` at `path`, holding `tree`; checked by fsck.fat."""
    benchlib.remove(path)
    with open(path, "wb") as f:
        f.truncate(size_bytes)
    benchlib.run(["mkfs.fat", "-F", "32", "-s", str(cluster_sectors), "-S", "512", "--mbr=n",
                  "--invariant", path])
    fd = os.open(path, os.O_RDWR)
    try:
        layout = Layout(os.pread(fd, 512, 0))
        writer = Writer(fd, layout, rng)
        writer.folder(tree, None, 0)
        writer.finish()
    finally:
        os.close(fd)
    r = subprocess.run(["fsck.fat", "-n", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise SystemExit("fsck.fat finds faults in the benchmark volume %s:\n%s" % (path, r.stdout.decode()))


def count_items(tree):
    """(files, folders) of a tree."""
    files = folders = 0
    for _, what in tree:
        if isinstance(what, list):
            f, d = count_items(what)
            files, folders = files + f, folders + d + 1
        else:
            files += 1
    return files, folders
