#!/usr/bin/env python3
"""Cross-checks of Tarnwick (host tool and plug-in) against independent tools.

Every fixture is made at run time: floppies and partitions by mkfs.fat -A and
filled by mtools, MSA copies by hmsa, hard-disk images by make_hd_image.py.
Listing and extraction through `tarnwick` must agree with what mtools reports
and copies out of the same volume; after every add and delete fsck.fat must
find nothing and mtools must see exactly the expected files, bytes and times.

    interop_test.py --tool BUILD/tarnwick --plugin BUILD/tarnwick.wcx [unittest args]
    interop_test.py --wine [wine] --tool BUILD/tarnwick.exe --plugin BUILD/tarnwick.wcx64

With --wine the Windows host tool and plug-in run under Wine, given host paths
in their Windows form (Z:\\...); fixtures and checks stay on the Linux side,
so every check is the same for both systems.

The last line printed is "N passed, M failed"; the exit status is non-zero
when anything failed, 77 when an independent tool is missing.
"""
import argparse
import datetime
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_hd_image  # noqa: E402
import make_layouts  # noqa: E402

TOOL = None
PLUGIN = None
WORK = None
WINE = None           # the Wine launcher when the tool is a Windows program
WINE_ROOTS = []       # (Unix folder, its Windows form) for converting paths below it
TIMEOUT = 120         # seconds any one tool run may take: far above a loaded machine's; a hang fails the case
SKIP_STATUS = 77
NEEDED = ("mkfs.fat", "fsck.fat", "mdir", "mcopy", "mmd", "mdel", "mdeltree", "mattrib", "hmsa",
          "atari-hd-image", "sfdisk", "sgdisk", "dd")

# UTF-8, so that mtools writes and shows long names beyond ASCII as they are
ENV = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null", LC_ALL="C.UTF-8", LANG="C.UTF-8")
os.environ["TZ"] = "UTC"
time.tzset()

# fsck.fat always remarks on the empty boot-sector label of an Atari volume;
# those lines, its banner and its summary are not findings.
FSCK_NOISE = (
    re.compile(r"^fsck\.fat \d"),
    re.compile(r"^Label '' stored in boot sector is not valid\.$"),
    re.compile(r"^\s*Auto-removing label from boot sector\.$"),
    # an Atari boot sector has no room for the label it keeps in the root folder
    re.compile(r"^Volume label '[^']*' stored in root directory and label '' stored in boot sector and different\.$"),
    re.compile(r"^\s*Auto-copying volume label from root directory to boot sector\.$"),
    re.compile(r"^Leaving filesystem unchanged\.$"),
    re.compile(r"^\S+: \d+ files?, \d+/\d+ clusters$"),
)

# Raw image sizes of the blank images a new image grows through.
BLANK_SIZES = (737280, 839680, 923648, 1474560)


# --------------------------------------------------------------------------
# running tools

def run(cmd, check=True, timeout=TIMEOUT, cwd=None, env=None):
    """Run a command with the suite's environment (or `env`); fails the case on a hang."""
    # Output goes to files, not pipes: a background process a tool leaves behind
    # (Wine's services) may keep a pipe open, and reading it would never end.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            p = subprocess.run([str(c) for c in cmd], env=env or ENV, cwd=cwd, timeout=timeout,
                               stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        except subprocess.TimeoutExpired:
            raise AssertionError("timed out after %ss: %s" % (timeout, " ".join(map(str, cmd))))
        out.seek(0)
        err.seek(0)
        p.stdout, p.stderr = out.read(), err.read()
    p.out = p.stdout.decode("utf-8", "replace")
    p.err = p.stderr.decode("utf-8", "replace")
    if p.returncode < 0:
        raise AssertionError("killed by signal %d: %s\n%s" % (-p.returncode, " ".join(map(str, cmd)), p.err))
    if "Sanitizer" in p.err or "runtime error:" in p.err:
        # a sanitized build reports memory faults with the same exit status as a refusal
        raise AssertionError("sanitizer report from %s\n%s" % (" ".join(map(str, cmd)), p.err))
    if check and p.returncode != 0:
        raise AssertionError("exit %d: %s\n%s%s" % (p.returncode, " ".join(map(str, cmd)), p.out, p.err))
    return p


def wine_path(path):
    """The Windows form of an absolute Unix path, as Wine maps it."""
    for unix, win in WINE_ROOTS:
        if path == unix or path.startswith(unix + "/"):
            return win + path[len(unix):].replace("/", "\\")
    p = run(["winepath", "-w", path])
    return p.out.strip()


def wine_map(folder):
    """Convert paths below a folder without asking Wine each time."""
    WINE_ROOTS.append((folder.rstrip("/"), wine_path(folder).rstrip("\\")))


def tarnwick(*args, check=True, timeout=TIMEOUT):
    """Run the host tool with the plug-in under test.

    Under Wine, host paths (always absolute in this suite; paths inside an
    image never are) are given in their Windows form, paths inside an image
    with backslashes as a Windows user types them, and line ends are
    normalised in what the tool prints."""
    cmd = [TOOL, "--plugin", PLUGIN, *args]
    if not WINE:
        return run(cmd, check=check, timeout=timeout)
    cmd = [WINE] + [wine_path(a) if os.path.isabs(a) else a.replace("/", "\\") for a in map(str, cmd)]
    p = run(cmd, check=False, timeout=timeout)
    if p.returncode != 0 and "ShellExecuteEx failed" in p.err:
        # Wine's launcher could not start the program at all (seen once on a
        # loaded machine): nothing of the tool ran, so it is started again
        p = run(cmd, check=False, timeout=timeout)
    if check and p.returncode != 0:
        raise AssertionError("exit %d: %s\n%s%s" % (p.returncode, " ".join(map(str, cmd)), p.out, p.err))
    p.out = p.out.replace("\r\n", "\n")
    p.err = p.err.replace("\r\n", "\n")
    return p


def listed_path(path):
    """A listed path in the suite's form: the Windows build reports backslashes."""
    if not WINE:
        return path
    if "/" in path:
        raise AssertionError("the Windows build listed a path with a slash: %r" % path)
    return path.replace("\\", "/")


def sha(data):
    """Short digest of some bytes, to compare contents without printing them."""
    return hashlib.sha1(data).hexdigest()[:16]


def file_sha(path):
    """Digest of a whole file."""
    with open(path, "rb") as f:
        return sha(f.read())


def stamp_of(seconds):
    """A Unix time as the 'YYYY-MM-DD HH:MM:SS' text both sides are compared in."""
    t = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return t.strftime("%Y-%m-%d %H:%M:%S")


def epoch(text):
    """A 'YYYY-MM-DD HH:MM:SS' text (UTC) as Unix time."""
    t = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(t.timestamp())


# Linux's id of the coarse real-time clock, which Python does not name.
CLOCK_REALTIME_COARSE = getattr(time, "CLOCK_REALTIME_COARSE", 5)


def coarse_now():
    """The time as the tool reads it for a new folder's stamp: time() (and Wine's
    system time) read the kernel's coarse clock, which lags time.time() by up to
    a tick, so a call that starts just after a second begins may still stamp the
    second before. Taken before a call, it is never later than the tool's time."""
    return int(time.clock_gettime(CLOCK_REALTIME_COARSE))


def fat_stamp(seconds):
    """The stamp a FAT entry keeps of a host time: 2-second steps, nothing before 1980."""
    return stamp_of(max(seconds, epoch("1980-01-01 00:00:00")) // 2 * 2)


# --------------------------------------------------------------------------
# volumes and what the independent tools say about them

class Volume:
    """One FAT volume as mtools and fsck.fat reach it, and its prefix in Tarnwick's paths."""

    def __init__(self, image, offset=0, length=None, prefix="", atari=False):
        self.image = image
        self.offset = offset
        self.length = length
        self.prefix = prefix
        self.atari = atari   # partitions: fsck.fat needs -A for their 16-bit FATs

    def mtools_arg(self):
        """The image argument mtools takes for this volume."""
        return "%s@@%d" % (self.image, self.offset) if self.offset else self.image


class Item:
    """One file or folder: the state every comparison is made in."""

    def __init__(self, folder, size=0, stamp=None, data=None):
        self.folder = folder
        self.size = 0 if folder else size
        self.stamp = stamp            # text, (low, high) range of texts, or None for "any"
        self.data = data

    def key(self, other_stamp=None):
        """Tuple for comparison; a range stamp takes the other side's value when it lies inside."""
        s = self.stamp
        if isinstance(s, tuple):
            s = other_stamp if other_stamp is not None and s[0] <= other_stamp <= s[1] else "%s..%s" % s
        elif s is None:
            s = other_stamp
        return ("folder" if self.folder else "file", self.size, s,
                None if self.data is None else sha(self.data))


MDIR_LINE = re.compile(r"^\s*(<DIR>|\d+)\s+(\d{4})-(\d\d)-(\d\d)\s+(\d+):(\d\d) ?(?: (.+?))?\s*$")


def mdir_items(vol):
    """Parse `mdir -/ -a` of a volume: path as mdir shows it (long names; case
    flags) -> (folder, size, 'YYYY-MM-DD HH:MM', that path, 8.3 path)."""
    p = run(["mdir", "-/", "-a", "-i", vol.mtools_arg(), "::/"], check=False)
    # an empty root gives "No files", or with -/ the complaint that ::/ is not found
    if p.returncode != 0 and "No files" not in p.out and 'File "::/" not found' not in p.err:
        raise AssertionError("mdir failed on %s: %s%s" % (vol.mtools_arg(), p.out, p.err))
    long_to_short = {"": ""}
    items = {}
    folder_long = folder_short = None
    for line in p.out.splitlines():
        if line.startswith("Directory for ::/"):
            folder_long = line[len("Directory for ::/"):].rstrip("/")
            folder_short = long_to_short[folder_long]
            continue
        if folder_long is None or len(line) < 13 or line[8] != " ":
            continue
        m = MDIR_LINE.match(line[12:])
        if not m:
            continue
        base, ext = line[:8].rstrip(), line[9:12].rstrip()
        if base in (".", ".."):
            continue
        shown = base + ("." + ext if ext else "")
        short = shown.upper()        # case flags make mdir show some names in lower case
        long_name = m.group(7) or shown
        is_dir = m.group(1) == "<DIR>"
        path_long = (folder_long + "/" if folder_long else "") + long_name
        path_short = folder_short + short
        key = path_long
        if is_dir:
            long_to_short[path_long] = path_short + "/"
            path_short += "/"
            key += "/"
        minute = "%s-%s-%s %02d:%s" % (m.group(2), m.group(3), m.group(4), int(m.group(5)), m.group(6))
        items[key] = (is_dir, 0 if is_dir else int(m.group(1)), minute, path_long, path_short, bool(m.group(7)))
    return items


def speaks_long_names(vol):
    """True for a FAT32 volume (no 16-bit FAT size) or one where mdir shows any long name."""
    with open(vol.image, "rb") as f:
        f.seek(vol.offset)
        boot = f.read(512)
    if struct.unpack_from("<H", boot, 22)[0] == 0:
        return True
    return any(item[5] for item in mdir_items(vol).values())


def mtools_view(vol, scratch):
    """What mtools sees in a volume: Tarnwick-style path -> Item, with bytes and stamps.

    Names, sizes and kinds come from mdir; bytes and the stamp to the second
    from `mcopy -s -m`, which sets the copies' times from the FAT stamps."""
    listed = mdir_items(vol)
    out = tempfile.mkdtemp(prefix="mcopy", dir=scratch)
    if listed:
        run(["mcopy", "-s", "-m", "-n", "-i", vol.mtools_arg(), "::/", out + "/"])
    view = {}
    for path, (is_dir, size, minute, long_path, _, _) in listed.items():
        host = os.path.join(out, long_path)
        stamp = stamp_of(int(os.stat(host).st_mtime))
        if stamp[:16] != minute:
            raise AssertionError("mdir and mcopy -m disagree on %s: %s vs %s" % (path, minute, stamp))
        data = None
        if not is_dir:
            with open(host, "rb") as f:
                data = f.read()
            if len(data) != size:
                raise AssertionError("mdir says %d bytes, mcopy gave %d for %s" % (size, len(data), path))
        view[vol.prefix + path] = Item(is_dir, size, stamp, data)
    shutil.rmtree(out)
    return view


def fsck_findings(vol, scratch):
    """Everything fsck.fat -n reports about a volume beyond the expected label remark."""
    target = vol.image
    if vol.offset:
        target = os.path.join(scratch, "part.img")
        with open(vol.image, "rb") as src, open(target, "wb") as dst:
            src.seek(vol.offset)
            left = vol.length
            zero = bytes(1 << 16)
            while left > 0:
                block = src.read(min(left, 1 << 16))
                if not block:
                    break
                if block == zero[:len(block)]:
                    dst.seek(len(block), 1)
                else:
                    dst.write(block)
                left -= len(block)
            dst.truncate(vol.length)
    p = run(["fsck.fat", "-n"] + (["-A"] if vol.atari else []) + [target], check=False)
    if vol.offset:
        os.remove(target)
    lines = (p.out + p.err).splitlines()
    return [l for l in lines if l.strip() and not any(r.match(l) for r in FSCK_NOISE)]


def tarnwick_listing(image):
    """Tarnwick's listing as path -> Item (no bytes)."""
    p = tarnwick("list", image, "--raw-json")
    items = json.loads(p.out)
    for i in items:
        i["path"] = listed_path(i["path"])
    paths = [i["path"] for i in items]
    dup = sorted({x for x in paths if paths.count(x) > 1})
    if dup:
        raise AssertionError("paths listed twice: %s" % dup)
    out = {}
    for i in items:
        stamp = "%s %s" % (i["date"], i["time"])
        out[i["path"]] = Item(bool(i["folder"]), int(i["size"]), stamp)
    return out


def tarnwick_files(image, scratch):
    """Extract everything with Tarnwick: path -> Item of the host files it wrote."""
    dest = tempfile.mkdtemp(prefix="tw", dir=scratch)
    tarnwick("extract", image, "-C", dest, "--quiet")
    return read_tree(dest), dest


def read_tree(root):
    """Every file below a host folder as path -> Item, with bytes and mtime."""
    found = {}
    for top, dirs, files in os.walk(root):
        for name in files:
            host = os.path.join(top, name)
            rel = os.path.relpath(host, root).replace(os.sep, "/")
            with open(host, "rb") as f:
                data = f.read()
            found[rel] = Item(False, len(data), stamp_of(int(os.stat(host).st_mtime)), data)
    return found


def with_placeholders(expected, prefixes):
    """Add the folder Tarnwick lists for each drive that holds nothing (an empty
    floppy lists nothing at all)."""
    out = dict(expected)
    for prefix in prefixes:
        if prefix and not any(p.startswith(prefix) for p in expected):
            out[prefix] = Item(True, 0, None)
    return out


def compare(case, actual, expected, what):
    """Assert two path -> Item maps are equal, with a readable difference."""
    a = {p: i.key() for p, i in actual.items()}
    e = {p: i.key(actual[p].stamp if p in actual else None) for p, i in expected.items()}
    if a != e:
        missing = sorted(set(e) - set(a))
        extra = sorted(set(a) - set(e))
        wrong = ["%s: expected %s, got %s" % (p, e[p], a[p]) for p in sorted(set(a) & set(e)) if a[p] != e[p]]
        case.fail("%s differs\n  missing: %s\n  unexpected: %s\n  %s" % (what, missing, extra, "\n  ".join(wrong)))


def no_data(items):
    """A path -> Item map without the bytes, as a listing reports it."""
    return {p: Item(i.folder, i.size, i.stamp) for p, i in items.items()}


def files_only(items):
    """The files of a path -> Item map."""
    return {p: i for p, i in items.items() if not i.folder}


# --------------------------------------------------------------------------
# making fixtures with the independent tools

def host_tree(root, rows, seed):
    """Create host files and folders: rows of (relative path, size or None for a folder, mtime text)."""
    rng = random.Random(seed)
    os.makedirs(root, exist_ok=True)
    folders = []
    for rel, size, mtime in rows:
        path = os.path.join(root, rel)
        if size is None:
            os.makedirs(path, exist_ok=True)
            folders.append((path, mtime))
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        os.utime(path, (epoch(mtime), epoch(mtime)))
    for path, mtime in sorted(folders, key=lambda x: -x[0].count(os.sep)):
        os.utime(path, (epoch(mtime), epoch(mtime)))
    return [os.path.join(root, n) for n in sorted(os.listdir(root))]


def fat12_clear_cluster2(image):
    """Free FAT entry 2, which mkfs.fat -A leaves marked on some floppy layouts with nothing in it."""
    with open(image, "r+b") as f:
        boot = f.read(512)
        bps, _, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
        per_fat = struct.unpack_from("<H", boot, 22)[0]
        for n in range(fats):
            at = (reserved + n * per_fat) * bps + 3
            f.seek(at)
            lo, hi = f.read(2)
            f.seek(at)
            f.write(bytes([0, hi & 0xF0]))


def make_floppy(path, sides, spt, label=None):
    """An empty Atari floppy of 80 tracks made by mkfs.fat -A."""
    blocks = 80 * sides * spt // 2
    cmd = ["mkfs.fat", "-A", "-C", "-g", "%d/%d" % (sides, spt), "-r", "112"]
    if label:
        cmd += ["-n", label]
    run(cmd + [path, blocks])
    fat12_clear_cluster2(path)


def mcopy_in(vol, sources, dest="::/"):
    """Copy host files and trees into a volume with their times."""
    run(["mcopy", "-s", "-m", "-i", vol.mtools_arg(), *sources, dest])


T0 = "2019-05-06 07:08:09"


def dated(i, base=T0):
    """A distinct host time for the i-th fixture item, odd seconds included."""
    return stamp_of(epoch(base) + i * 3607 + (i % 3))


NESTED_ROWS = [
    ("readme.txt", 1200, dated(1)),                 # lower-case 8.3: case flags, no long name
    ("UPPER.DOC", 0, dated(2)),                     # empty file, no cluster
    ("MixedCase.Txt", 513, dated(3)),               # long-name entry
    ("A long file name.text", 5000, dated(4)),      # long-name entry, shortened extension
    ("ABCDEFGH.TXT", 511, dated(5)),
    ("NOEXT", 512, "1980-01-01 00:00:00"),
    ("hidden.sys", 100, dated(6)),
    ("doomed.txt", 3000, dated(7)),
    ("games", None, dated(8)),
    ("games/x.prg", 1024, dated(9)),
    ("games/sub1", None, dated(10)),
    ("games/sub1/deeper", None, dated(11)),
    ("games/sub1/deeper/deepest", None, dated(12)),
    ("games/sub1/deeper/deepest/leaf.bin", 70000, dated(13)),
    ("games/sub1/one.c", 1025, dated(14)),
    ("games/Long Folder Name", None, dated(15)),
    ("games/Long Folder Name/inner file.dat", 2049, dated(16)),
    ("trash", None, dated(17)),
    ("trash/a.txt", 10, dated(18)),
    ("trash/Another one.txt", 20000, dated(19)),
]


def fill_nested(vol, tmp):
    """Nested folders, long names, case flags, an empty and a hidden file, deleted entries."""
    mcopy_in(vol, host_tree(os.path.join(tmp, "nested"), NESTED_ROWS, 1))
    run(["mattrib", "-i", vol.mtools_arg(), "+h", "::/hidden.sys"])
    run(["mdel", "-i", vol.mtools_arg(), "::/doomed.txt"])
    run(["mdeltree", "-i", vol.mtools_arg(), "::/trash"])


def fill_many(vol, tmp):
    """A folder of many clusters and files whose chains are fragmented."""
    rows = [("MANY", None, dated(0))] + [("MANY/N%03d.DAT" % i, (i * 37) % 3000, dated(i)) for i in range(150)]
    rows += [("FRAG", None, dated(1))] + [("FRAG/C%d.BIN" % i, 1024, dated(i)) for i in range(12)]
    mcopy_in(vol, host_tree(os.path.join(tmp, "many"), rows, 2))
    for i in range(0, 12, 2):
        run(["mdel", "-i", vol.mtools_arg(), "::/FRAG/C%d.BIN" % i])
    big = host_tree(os.path.join(tmp, "frag"), [("SPREAD.BIN", 9000, dated(40)), ("after.bin", 4000, dated(41))], 3)
    mcopy_in(vol, big, "::/FRAG")


def fill_straddle(vol, tmp):
    """A folder whose first cluster's FAT12 entry (cluster 341) lies across
    two FAT sectors and links back into the first one: mtools grows it into
    the clusters a deleted file left (341, then 52 and 53)."""
    lead = [("LEAD1.BIN", 199 * 1024, dated(0)), ("LEAD2.BIN", 140 * 1024, dated(1))]
    mcopy_in(vol, host_tree(os.path.join(tmp, "lead"), lead, 6))
    rows = [("SPAN", None, dated(2))] + [("SPAN/S%03d.TXT" % i, 10 + i, dated(i)) for i in range(20)]
    mcopy_in(vol, host_tree(os.path.join(tmp, "span"), rows, 7))
    run(["mdel", "-i", vol.mtools_arg(), "::/LEAD1.BIN"])
    more = [("S%03d.TXT" % i, 10 + i, dated(i)) for i in range(20, 70)]
    mcopy_in(vol, host_tree(os.path.join(tmp, "more"), more, 8), "::/SPAN")


def fill_fullroot(vol, tmp):
    """A root folder whose 112 slots all hold files."""
    rows = [("F%03d.TXT" % i, i * 7, dated(i)) for i in range(112)]
    mcopy_in(vol, host_tree(os.path.join(tmp, "root"), rows, 4))


def fill_small(vol, tmp):
    """A short tree and a file that spans many tracks and both sides."""
    rows = [("big.bin", 200 * 1024 + 77, dated(1)), ("tiny", 1, dated(2)),
            ("docs", None, dated(3)), ("docs/Notes for later.txt", 4097, dated(4)),
            ("docs/inner", None, dated(5)), ("docs/inner/z.z", 300, dated(6))]
    mcopy_in(vol, host_tree(os.path.join(tmp, "small"), rows, 5))


# Long names as PCs write them on cards: beyond ASCII and the Atari set, two
# that share the start of their 8.3 names, one beyond ten slots, and an 8.3
# name in lower case (case bits, no long name).
UNICODE_ROWS = [
    ("Quarterly report 2025.txt", 700, dated(1)),
    ("Quarterly report 2024.txt", 900, dated(2)),
    ("日本.txt", 33, dated(3)),
    ("short.txt", 10, dated(4)),
    ("Ärger im Büro.doc", 2000, dated(5)),
    ("αβγ δ.txt", 5, dated(6)),
    ("Mixed Folder", None, dated(7)),
    ("Mixed Folder/" + "A name of many slots " * 6 + "end.dat", 4100, dated(8)),
    ("Mixed Folder/LOWER.txt", 1, dated(9)),
]


def fill_unicode(vol, tmp):
    mcopy_in(vol, host_tree(os.path.join(tmp, "unicode"), UNICODE_ROWS, 9))



def make_with(*cmd, size=None, tail=None):
    """A maker of a volume-only image: a tool run with the image path in place
    of None; `size` makes the file first (mkfs.fat then keeps its length),
    `tail` is written over the bytes past the last whole sector."""
    def make(path):
        if size is not None:
            with open(path, "wb") as f:
                f.truncate(size)
        run([path if c is None else c for c in cmd])
        if tail is not None:
            with open(path, "r+b") as f:
                f.seek(size // 512 * 512)
                f.write(tail[:size % 512])
    return make


# Images that fail the Atari floppy checks (sectors per track, cluster size,
# sizes no floppy layout has) but hold one FAT volume, as PCs make them.
PC_VOLUMES = [
    ("ed2880.img", make_with("mformat", "-C", "-f", "2880", "-i", None, "::")),
    ("hd1440.img", make_with("mformat", "-C", "-f", "1440", "-i", None, "::")),
    ("pc160.img", make_with("mformat", "-C", "-f", "160", "-i", None, "::")),
    ("fat12_1m.img", make_with("mkfs.fat", "-C", "-F", "12", None, "1024")),
    ("fat16_2500k.img", make_with("mkfs.fat", "-C", "-F", "16", "-s", "1", None, "2500")),
    ("sector1024.img", make_with("mkfs.fat", "-C", "-S", "1024", None, "1440")),
    ("cluster64.img", make_with("mkfs.fat", "-C", "-s", "64", None, "2880")),
    ("geometry.img", make_with("mkfs.fat", "-C", "-g", "4/63", None, "1440")),
    ("odd_size.img", make_with("mkfs.fat", None, size=1000000, tail=bytes(range(256)) * 2)),
]


# name, sides, sectors per track, label, filler, MSA copy too
FLOPPIES = [
    ("nested", 2, 9, None, fill_nested, True),
    ("many", 2, 9, None, fill_many, False),
    ("fullroot", 2, 9, None, fill_fullroot, False),
    ("straddle", 2, 9, None, fill_straddle, False),
    ("single", 1, 9, None, fill_small, True),
    ("ten", 2, 10, "TARNWICK", fill_small, False),
    ("eleven", 2, 11, None, fill_small, True),
]

# Hard-disk fixture: KiB per slot (0 = empty entry) and the filler of each slot.
# 8 MiB partitions have 512-byte sectors, 32 MiB 1024, 64 MiB 2048.
HD_SLOTS = [(8192, fill_nested), (65536, fill_small), (0, None), (32768, fill_many),
            (8192, None), (8192, fill_small)]


class Fixture:
    """An image Tarnwick opens and the volumes mtools checks it against."""

    def __init__(self, name, image, volumes, label=None):
        self.name = name
        self.image = image
        self.volumes = volumes
        self.label = label


FIXTURES = {}


def hd_volumes(image, table, atari=True):
    """The volumes of a hard-disk image from make_hd_image's slot table: drives
    are lettered in table order, a slot without an entry takes no letter."""
    return [Volume(image, first * 512, count * 512, "%c/" % (ord("C") + drive), atari)
            for drive, (slot, first, count) in enumerate(table)]


def build_fixtures():
    """Make every shared fixture once."""
    tmp = os.path.join(WORK, "src")
    for name, sides, spt, label, fill, msa in FLOPPIES:
        image = os.path.join(WORK, name + ".st")
        make_floppy(image, sides, spt, label)
        vol = Volume(image)
        fill(vol, os.path.join(tmp, name))
        FIXTURES[name] = Fixture(name, image, [vol], label)
        if msa:
            copy = os.path.join(WORK, name + "_msa.st")
            shutil.copy(image, copy)
            run(["hmsa", copy], check=False)    # exits non-zero even when it worked
            packed = copy[:-3] + ".msa"
            if not os.path.exists(packed):
                raise AssertionError("hmsa did not write " + packed)
            FIXTURES[name + ".msa"] = Fixture(name + ".msa", packed, [vol], label)
    image = os.path.join(WORK, "hd.ahd")
    table = make_hd_image.build_hd_image(image, [kib for kib, _ in HD_SLOTS])
    vols = hd_volumes(image, table)
    for vol, (slot, _, _) in zip(vols, table):
        fill = HD_SLOTS[slot][1]
        if fill:
            fill(vol, os.path.join(tmp, "hd%d" % slot))
    FIXTURES["hd"] = Fixture("hd", image, vols)
    build_layout_fixtures(tmp)


# Hard disks in the layouts users have: made by atari-hd-image, sfdisk and
# sgdisk, or by small writers of the Atari tables; each drive filled by mtools.
LAYOUTS = [
    ("atari-hd-image 8", lambda p: make_layouts.atari_hd_image(p, 8)),
    ("atari-hd-image 64", lambda p: make_layouts.atari_hd_image(p, 64)),
    ("sfdisk", make_layouts.dos_image),
    ("sgdisk", make_layouts.gpt_image),
    ("xgm", make_layouts.xgm_image),
    ("icd", make_layouts.icd_image),
    ("tos&dos", lambda p: make_layouts.tos_dos_image(p)[0]),
    ("sfdisk fat32", make_layouts.fat32_image),
    ("ahdi f32", make_layouts.f32_image),
    ("one volume", make_layouts.volume_image),
]
LAYOUT_FILLS = [fill_small, fill_nested]


def layout_volumes(image, parts):
    """The drives of a layout image, lettered in table order."""
    return [Volume(image, start * 512, count * 512, "%c/" % (ord("C") + i), atari)
            for i, (start, count, atari) in enumerate(parts)]


def build_layout_fixtures(tmp):
    for name, build in LAYOUTS:
        image = os.path.join(WORK, re.sub(r"[^a-z0-9]+", "_", name) + ".img")
        vols = layout_volumes(image, build(image))
        for i, vol in enumerate(vols):
            LAYOUT_FILLS[i % len(LAYOUT_FILLS)](vol, os.path.join(tmp, "%s%d" % (os.path.basename(image), i)))
        FIXTURES[name] = Fixture(name, image, vols)
    # a FAT32 card filled by a PC
    image = os.path.join(WORK, "card32.img")
    vols = layout_volumes(image, make_layouts.fat32_image(image))
    fill_unicode(vols[0], os.path.join(tmp, "card32"))
    FIXTURES["fat32 card"] = Fixture("fat32 card", image, vols)
    # the same disk stored byte-swapped, as a Falcon's IDE disk read on a PC
    original = FIXTURES["atari-hd-image 64"]
    swapped = os.path.join(WORK, "swapped.img")
    make_layouts.swab(original.image, swapped)
    FIXTURES["swapped"] = Fixture("swapped", swapped, original.volumes)
    # and a disk without a table, told as swapped by its boot sector alone
    original = FIXTURES["one volume"]
    swapped = os.path.join(WORK, "swapped_volume.img")
    make_layouts.swab(original.image, swapped)
    FIXTURES["swapped volume"] = Fixture("swapped volume", swapped, original.volumes)


# --------------------------------------------------------------------------
# listing and extraction

def model_key(model, path):
    """The model's key for a path named in any case: the file, else the folder, else the path as named."""
    by_fold = {k.lower(): k for k in model}
    for key in (path, path + "/"):
        if key.lower() in by_fold:
            return by_fold[key.lower()]
    return path if path in model else path + "/"


class Scratch(unittest.TestCase):
    """A case with a scratch folder of its own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix=self.id().split(".")[-1] + "_", dir=WORK)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def expected(self, fx, placeholders=True):
        """mtools' view of every volume of a fixture, with or without the folders of empty drives."""
        view = {}
        for vol in fx.volumes:
            view.update(mtools_view(vol, self.tmp))
        return with_placeholders(view, [v.prefix for v in fx.volumes]) if placeholders else view


class ListingAndExtraction(Scratch):
    """Every fixture lists and extracts as mtools sees it."""

    def test_fixtures_are_clean(self):
        # The oracle's own images must pass fsck.fat, or nothing after can be trusted.
        for fx in FIXTURES.values():
            for vol in fx.volumes:
                if fx.label:
                    continue   # fsck.fat remarks on the label it cannot copy to an Atari boot sector
                with self.subTest(fixture=fx.name, volume=vol.prefix):
                    self.assertEqual(fsck_findings(vol, self.tmp), [])

    def test_listing_matches_mtools(self):
        for fx in FIXTURES.values():
            with self.subTest(fixture=fx.name):
                expected = self.expected(fx)
                self.assertGreater(len(files_only(expected)), 1)
                compare(self, tarnwick_listing(fx.image), no_data(expected), fx.name + " listing")

    def test_extraction_matches_mcopy(self):
        for fx in FIXTURES.values():
            with self.subTest(fixture=fx.name):
                expected = files_only(self.expected(fx, placeholders=False))
                got, _ = tarnwick_files(fx.image, self.tmp)
                compare(self, got, expected, fx.name + " extraction")

    def test_named_extraction(self):
        # A named folder brings everything below it, and nothing else.
        fx = FIXTURES["hd"]
        expected = {p: i for p, i in files_only(self.expected(fx)).items() if p.startswith("C/games/")}
        self.assertGreater(len(expected), 3)
        dest = os.path.join(self.tmp, "out")
        tarnwick("extract", fx.image, "-C", dest, "--quiet", "C/GAMES")
        compare(self, read_tree(dest), expected, "C/GAMES extraction")

    def test_partitions_lettered_in_table_order(self):
        # A slot without an entry takes no letter; the last two drives come from
        # ICD's further entries.
        listed = tarnwick_listing(FIXTURES["hd"].image)
        tops = sorted({p.split("/")[0] for p in listed})
        self.assertEqual(tops, ["C", "D", "E", "F", "G"])
        self.assertIn("F/", listed)


# --------------------------------------------------------------------------
# damaged chains

def fat12_geometry(image):
    """(bytes per sector, sectors per cluster, FAT offsets, root offset, root entries, data offset, clusters)."""
    with open(image, "rb") as f:
        boot = f.read(512)
    bps, spc, reserved, fats, roots, total = struct.unpack_from("<HBHBHH", boot, 11)
    per_fat = struct.unpack_from("<H", boot, 22)[0]
    fat_at = [(reserved + n * per_fat) * bps for n in range(fats)]
    root_at = (reserved + fats * per_fat) * bps
    data_at = root_at + roots * 32
    clusters = (total * bps - data_at) // (spc * bps)
    return bps, spc, fat_at, root_at, roots, data_at, clusters


def fat12_get(img, fat_at, n):
    """FAT12 entry n."""
    v = struct.unpack_from("<H", img, fat_at + n * 3 // 2)[0]
    return v >> 4 if n & 1 else v & 0xFFF


def fat12_set(img, fat_ats, n, value):
    """Set FAT12 entry n in every FAT copy."""
    for at in fat_ats:
        o = at + n * 3 // 2
        v = struct.unpack_from("<H", img, o)[0]
        v = (v & 0x000F) | (value << 4) if n & 1 else (v & 0xF000) | value
        struct.pack_into("<H", img, o, v)


def dir_slot(img, at, count, name11):
    """Offset of the directory entry with the given 11 name bytes."""
    for i in range(count):
        if img[at + 32 * i:at + 32 * i + 11] == name11:
            return at + 32 * i
    raise KeyError(name11)


def chain(img, fat_at, first):
    """The cluster chain from a first cluster."""
    out = [first]
    while fat12_get(img, fat_at, out[-1]) < 0xFF8:
        out.append(fat12_get(img, fat_at, out[-1]))
    return out


def damage_short(img, g, c, entry):
    """The chain ends after two clusters while the size needs five."""
    fat12_set(img, g[2], c[1], 0xFFF)


def damage_free_link(img, g, c, entry):
    """The second cluster links into a free cluster, whose entry reads 0."""
    fat12_set(img, g[2], c[1], g[6] + 1)


def damage_loop(img, g, c, entry):
    """The last cluster links back to the first, and the size exceeds the whole data area."""
    fat12_set(img, g[2], c[-1], c[0])
    struct.pack_into("<I", img, entry + 28, g[6] * g[0] * g[1] + 4096)


def damage_out_of_range(img, g, c, entry):
    """The second cluster links to a number beyond the volume's last cluster."""
    fat12_set(img, g[2], c[1], 0xF00)


def damage_free_start(img, g, c, entry):
    """The entry's first cluster is a free one."""
    struct.pack_into("<H", img, entry + 26, g[6])


DAMAGES = [damage_short, damage_free_link, damage_loop, damage_out_of_range, damage_free_start]


class DamagedChains(Scratch):
    """Broken chains: what can be read comes out, the rest fails with 18, nothing hangs."""

    def base(self):
        """A floppy with a victim file of five clusters between two good files."""
        image = os.path.join(self.tmp, "base.st")
        make_floppy(image, 2, 9)
        rows = [("GOOD1.BIN", 3000, dated(1)), ("VICTIM.BIN", 5 * 1024, dated(2)), ("GOOD2.BIN", 2000, dated(3))]
        src = host_tree(os.path.join(self.tmp, "src"), rows, 6)
        for name in ("GOOD1.BIN", "VICTIM.BIN", "GOOD2.BIN"):
            mcopy_in(Volume(image), [s for s in src if s.endswith(name)])
        return image

    def test_file_chains(self):
        base = self.base()
        good = mtools_view(Volume(base), self.tmp)
        del good["VICTIM.BIN"]
        for damage in DAMAGES:
            with self.subTest(damage=damage.__name__):
                img = bytearray(open(base, "rb").read())
                g = fat12_geometry(base)
                entry = dir_slot(img, g[3], g[4], b"VICTIM  BIN")
                c = chain(img, g[2][0], struct.unpack_from("<H", img, entry + 26)[0])
                self.assertEqual(len(c), 5)
                damage(img, g, c, entry)
                image = os.path.join(self.tmp, damage.__name__ + ".st")
                with open(image, "wb") as f:
                    f.write(img)
                self.assertIn("VICTIM.BIN", tarnwick_listing(image))
                dest = os.path.join(self.tmp, damage.__name__)
                p = tarnwick("extract", image, "-C", dest, "--quiet", check=False)
                self.assertNotEqual(p.returncode, 0, "a damaged file reported as extracted")
                self.assertRegex(p.err, r"VICTIM\.BIN.*\b18\b")
                compare(self, read_tree(dest), good, "files around the damaged one")

    def test_folder_chain_loop(self):
        # A folder of two full clusters (no end mark) whose last cluster links back to
        # its first: the listing must end, with 12.
        image = os.path.join(self.tmp, "loop.st")
        make_floppy(image, 2, 9)
        rows = [("DIR", None, dated(0))] + [("DIR/F%02d" % i, 10, dated(i)) for i in range(62)]
        mcopy_in(Volume(image), host_tree(os.path.join(self.tmp, "src"), rows, 7))
        img = bytearray(open(image, "rb").read())
        g = fat12_geometry(image)
        entry = dir_slot(img, g[3], g[4], b"DIR        ")
        c = chain(img, g[2][0], struct.unpack_from("<H", img, entry + 26)[0])
        self.assertGreaterEqual(len(c), 2)
        fat12_set(img, g[2], c[-1], c[0])
        with open(image, "wb") as f:
            f.write(img)
        for args in (["list", image], ["extract", image, "-C", os.path.join(self.tmp, "x"), "--quiet"]):
            with self.subTest(command=args[0]):
                p = tarnwick(*args, check=False)
                self.assertNotEqual(p.returncode, 0)
                self.assertRegex(p.out + p.err, r"\b12\b")


# --------------------------------------------------------------------------
# adding and deleting

class Add:
    """Add host rows (made in a fresh source folder) with `tarnwick add`.

    `names` maps a host path to the image path it must get when that is not
    simply the upper-cased host path, on a volume that does not speak long
    names (on one that does, every name is shown as typed). `options` go to
    the command."""

    def __init__(self, rows, to=None, move=False, ok=True, names=None, seed=0, options=()):
        self.rows, self.to, self.move, self.ok = rows, to, move, ok
        self.names = names or {}
        self.seed = seed
        self.options = list(options)

    def __repr__(self):
        return "add %s to %s" % ([r[0] for r in self.rows if "/" not in r[0]], self.to)


class Delete:
    """Delete listed paths with `tarnwick delete`; `listed` maps a path named
    by its 8.3 names to the path it is listed by."""

    def __init__(self, paths, ok=True, listed=None):
        self.paths, self.ok = paths, ok
        self.listed = listed or {}

    def __repr__(self):
        return "delete %s" % self.paths


def step_paths(step):
    """The image paths a step names: its target folder, or the paths it deletes."""
    if isinstance(step, Delete):
        return step.paths
    return [step.to or ""]


def partition_digests(image, vols):
    """Digest of the root sectors and of each partition of a hard-disk image ({} for a floppy)."""
    if not vols[0].offset:
        return {}
    out = {}
    with open(image, "rb") as f:
        out["root sectors"] = sha(f.read(vols[0].offset))
        for vol in vols:
            f.seek(vol.offset)
            out[vol.prefix] = sha(f.read(vol.length))
    return out


class Changes(Scratch):
    """After every change fsck.fat finds nothing and mtools sees exactly the model."""

    def image_copy(self, fixture):
        """A private copy of a shared fixture, with volumes pointing at it."""
        fx = FIXTURES[fixture]
        image = os.path.join(self.tmp, os.path.basename(fx.image))
        shutil.copy(fx.image, image)
        vols = [Volume(image, v.offset, v.length, v.prefix, v.atari) for v in fx.volumes]
        return image, vols

    def st_view(self, image):
        """The raw image mtools reads for a Tarnwick image (an MSA is unpacked by hmsa)."""
        if not image.endswith(".msa"):
            return image
        view = os.path.join(self.tmp, "view.msa")
        shutil.copy(image, view)
        st = view[:-4] + ".st"
        if os.path.exists(st):
            os.remove(st)
        run(["hmsa", view], check=False)
        self.assertTrue(os.path.exists(st), "hmsa could not unpack " + image)
        return st

    def check_state(self, image, vols, model, oracle_only=()):
        """fsck.fat on every volume, then mtools and Tarnwick against the model."""
        for vol in vols:
            self.assertEqual(fsck_findings(vol, self.tmp), [], "fsck.fat on %s" % (vol.prefix or image))
        seen = {}
        for vol in vols:
            if vol.prefix not in oracle_only:
                seen.update(mtools_view(vol, self.tmp))
        mtools_model = {p: i for p, i in model.items() if not any(p.startswith(x) for x in oracle_only)}
        compare(self, seen, mtools_model, "mtools' view")
        prefixes = [v.prefix for v in vols]
        listed = tarnwick_listing(image)
        compare(self, listed, with_placeholders(no_data(model), prefixes), "Tarnwick's listing")
        for prefix in oracle_only:
            got, _ = tarnwick_files(image, self.tmp)
            want = {p: i for p, i in files_only(model).items() if p.startswith(prefix)}
            compare(self, {p: i for p, i in got.items() if p.startswith(prefix)}, want,
                    "Tarnwick's extraction of " + prefix)

    def apply(self, image, step, model, n, vols=()):
        """Run one step and update the model as it must change."""
        if isinstance(step, Delete):
            p = tarnwick("delete", image, "--quiet", *step.paths, check=False)
            self.assertEqual(p.returncode == 0, step.ok, "%r: %s%s" % (step, p.out, p.err))
            # the named items that exist go, also when another name is missing
            for path in step.paths:
                key = model_key(model, step.listed.get(path, path))
                if step.ok:
                    self.assertIn(key, model)
                for k in [k for k in model if k == key or (key.endswith("/") and k.startswith(key))]:
                    del model[k]
            return
        # names that are no plain 8.3 name get long names where the volume speaks them
        drive = step.to.split("/")[0] + "/" if step.to and len(vols) > 1 else ""
        vol = next((v for v in vols if v.prefix == drive or not drive), None)
        speaks = "--long-names" in step.options or (
            "--no-long-names" not in step.options and vol is not None and os.path.exists(image) and
            speaks_long_names(Volume(self.st_view(image)) if image.endswith(".msa") else vol))
        src = tempfile.mkdtemp(prefix="host%d_" % n, dir=self.tmp)
        tops = host_tree(src, step.rows, 100 + n + step.seed)
        # names are found whatever their case: the model spells the folder as listed
        base = model_key(model, step.to.rstrip("/")) if step.to else ""
        if base and not base.endswith("/"):
            base += "/"
        args = ["add", image, "--quiet", "--overwrite"] + (["--to", step.to] if step.to else []) + (["--move"] if step.move else [])
        args += step.options
        before = coarse_now()
        p = tarnwick(*args, *tops, check=False)
        after = int(time.time())
        self.assertEqual(p.returncode == 0, step.ok, "%r: %s%s" % (step, p.out, p.err))
        if not step.ok:
            return
        window = (fat_stamp(before), stamp_of(after // 2 * 2 + 2))
        rng = random.Random(100 + n + step.seed)
        for rel, size, mtime in step.rows:
            path = base + (rel if speaks else step.names.get(rel, rel.upper()))
            # a replaced entry keeps the name it is shown by
            path = model_key(model, path).rstrip("/") if size is not None else path
            if size is None:
                model[path + "/"] = Item(True, 0, window)
            else:
                model[path] = Item(False, size, fat_stamp(epoch(mtime)), rng.randbytes(size))
        if step.move:
            self.assertEqual([t for t in tops if os.path.exists(t)], [], "moved host items still there")

    def scenario(self, image, vols, steps, oracle_only=()):
        """Apply the steps one by one, checking the whole state after each.

        On a hard-disk image the partitions a step does not name, and the root
        sector, must keep every byte. The first failing step ends the scenario:
        what follows would only repeat its damage."""
        model = {}
        for vol in vols:
            if os.path.exists(image) and vol.prefix not in oracle_only:
                model.update(mtools_view(vol, self.tmp))
        for n, step in enumerate(steps):
            passed = False
            with self.subTest(step=n, what=repr(step)):
                # a failed add leaves the floppy as it was; a delete with a missing
                # name still deletes the others, which the model follows
                failed_add = step.ok is False and not isinstance(step, Delete)
                before = file_sha(image) if os.path.exists(image) and failed_add else None
                regions = partition_digests(image, vols)
                self.apply(image, step, model, n, vols)
                if before is not None and not vols[0].offset:
                    self.assertEqual(file_sha(image), before, "a failed change altered the floppy image")
                named = {p.split("/")[0] + "/" for p in step_paths(step)}
                after = partition_digests(image, vols)
                changed = sorted(k for k in regions if regions[k] != after[k] and k not in named)
                self.assertEqual(changed, [], "parts of the image the step does not name were written")
                view_vols = [Volume(self.st_view(image), v.offset, v.length, v.prefix, v.atari) for v in vols]
                self.check_state(image, view_vols, model, oracle_only)
                passed = True
            if not passed:
                break

    def test_new_images_grow_through_four_sizes(self):
        # Payload KiB, expected raw size (None: does not fit even the largest blank).
        rows = [(100, BLANK_SIZES[0]), (760, BLANK_SIZES[1]), (850, BLANK_SIZES[2]), (1000, BLANK_SIZES[3]),
                (1450, None)]
        for ext in (".st", ".msa"):
            for kib, size in rows:
                with self.subTest(ext=ext, kib=kib):
                    image = os.path.join(self.tmp, "new%d%s" % (kib, ext))
                    parts = [("part%d.bin" % i, kib * 1024 // 4 + i, dated(i)) for i in range(4)]
                    tree = [("tree", None, dated(9)), ("tree/readme.txt", 10, dated(10)),
                            ("tree/sub", None, dated(11)), ("tree/sub/deep.dat", 3000, dated(12))]
                    model = {}
                    self.apply(image, Add(parts + tree, ok=size is not None), model, 0)
                    if size is None:
                        self.assertFalse(os.path.exists(image), "an image that cannot hold the files was written")
                        continue
                    raw = self.st_view(image)
                    self.assertEqual(os.path.getsize(raw), size)
                    self.check_state(image, [Volume(raw)], model)

    def test_changes_to_a_new_image(self):
        image = os.path.join(self.tmp, "made.st")
        self.scenario(image, [Volume(image)], [
            Add([("first.txt", 100, dated(1)), ("old.dat", 5, "1975-06-01 10:00:00")]),
            Add([("verylongname1.txt", 30, dated(2)), ("verylongname2.txt", 40, dated(3)),
                 ("readme.txt", 50, dated(4))],
                names={"verylongname1.txt": "VERYLO~1.TXT", "verylongname2.txt": "VERYLO~2.TXT"}),
            Add([("README.TXT", 60, dated(5))]),                          # replaces readme.txt
            Add([("tree", None, dated(6)), ("tree/a", None, dated(7)), ("tree/a/b.txt", 7000, dated(8)),
                 ("tree/c.txt", 1, dated(9))], move=True),
            Add([("TREE/new.txt", 10, dated(10))]),                       # goes into the folder that is there
            Add([("huge.bin", 800 * 1024, dated(11))], ok=False),         # does not fit any more
            Delete(["TREE"]),
            Delete(["FIRST.TXT", "NOSUCH.TXT"], ok=False),              # FIRST.TXT goes all the same
            Delete(["OLD.DAT"]),
        ])

    def test_long_names_forced_on_a_tos_floppy(self):
        # A new floppy speaks 8.3 only, unless told otherwise; after that it holds long names.
        image = os.path.join(self.tmp, "forced.st")
        self.scenario(image, [Volume(image)], [
            Add([("first name.txt", 10, dated(1))], names={"first name.txt": "FIRST_~1.TXT"}),
            Add([("second name.txt", 10, dated(2)), ("a folder", None, dated(3))], options=["--long-names"]),
            Add([("third name.txt", 10, dated(4))]),
        ])

    def test_new_floppy_passes_mtools_own_checks(self):
        # mtools with its media and FAT checks on, as a user runs it; the dot
        # entries of a new folder carry the folder's date, not 1980-00-00
        checked = {k: v for k, v in ENV.items() if k != "MTOOLS_SKIP_CHECK"}
        for name in ("checked.st", "checked.msa"):
            with self.subTest(name=name):
                image = os.path.join(self.tmp, name)
                model = {}
                self.apply(image, Add([("tree", None, dated(1)), ("tree/in", None, dated(2)),
                                       ("tree/in/f.txt", 10, dated(3))]), model, 0)
                raw = self.st_view(image)
                self.assertEqual(fsck_findings(Volume(raw), self.tmp), [])
                dates = {}
                for folder in ("::/", "::/TREE", "::/TREE/IN"):
                    p = run(["mdir", "-a", "-i", raw, folder], check=False, env=checked)
                    self.assertEqual(p.returncode, 0, "mdir %s: %s%s" % (folder, p.out, p.err))
                    for line in p.out.splitlines():
                        m = MDIR_LINE.match(line[12:]) if len(line) > 12 else None
                        if m:
                            dates[(folder, line[:8].rstrip())] = m.group(2, 3, 4)
                tree, sub = dates[("::/", "TREE")], dates[("::/TREE", "IN")]
                self.assertNotEqual(tree, ("1980", "00", "00"))
                self.assertEqual(dates[("::/TREE", ".")], tree)
                self.assertEqual(dates[("::/TREE", "..")], tree)
                self.assertEqual(dates[("::/TREE/IN", ".")], sub)
                self.assertEqual(dates[("::/TREE/IN", "..")], sub)

    def test_changes_to_pc_volumes(self):
        # Each opens as one volume, lists and changes as mtools and fsck.fat
        # see it; the bytes past the last whole sector are out of reach and kept.
        rows = [("pc.txt", 3000, dated(1)), ("empty.dat", 0, dated(2)), ("box", None, dated(3)),
                ("box/in.bin", 70000, dated(4))]
        for name, make in PC_VOLUMES:
            with self.subTest(image=name):
                image = os.path.join(self.tmp, name)
                make(image)
                mcopy_in(Volume(image), host_tree(os.path.join(self.tmp, "pc_" + name), rows, 6))
                with open(image, "rb") as f:
                    f.seek(os.path.getsize(image) // 512 * 512)
                    tail = f.read()
                self.scenario(image, [Volume(image)], [
                    Add([("new.txt", 5000, dated(5)), ("tree", None, dated(6)), ("tree/deep.bin", 9000, dated(7))]),
                    Add([("more.txt", 100, dated(8))], to="BOX"),
                    Delete(["PC.TXT", "BOX/IN.BIN"]),
                ])
                with open(image, "rb") as f:
                    f.seek(os.path.getsize(image) // 512 * 512)
                    self.assertEqual(f.read(), tail, "the partial last sector changed")

    def test_changes_to_an_msa_image(self):
        image = os.path.join(self.tmp, "made.msa")
        self.scenario(image, [Volume(image)], [
            Add([("one.txt", 1000, dated(1)), ("dir", None, dated(2)), ("dir/two.bin", 20000, dated(3))]),
            Add([("three.txt", 3, dated(4))], to="DIR"),
            Delete(["DIR/TWO.BIN"]),
        ])

    def test_changes_to_mtools_floppies(self):
        # The nested fixture: case-flagged names, long names, an empty file, deleted slots.
        image, vols = self.image_copy("nested")
        self.scenario(image, vols, [
            Add([("new.prg", 2000, dated(1)), ("A much longer name.dat", 600, dated(2))], to="GAMES",
                names={"A much longer name.dat": "A_MUCH~1.DAT"}),
            Add([("readme.txt", 77, dated(3))]),                          # replaces a case-flagged entry
            Add([("pack", None, dated(4)), ("pack/in", None, dated(5)), ("pack/in/f.bin", 3333, dated(6))],
                to="GAMES/SUB1/DEEPER"),
            Add([("huge.bin", 720 * 1024, dated(7))], ok=False),
            Delete(["UPPER.DOC"]),                                        # first cluster 0
            Delete(["GAMES/SUB1"]),
            Delete(["NOEXT", "ABCDEFGH.TXT"]),
        ])
        # A full root folder refuses one more entry and takes one in a slot freed before.
        image, vols = self.image_copy("fullroot")
        self.scenario(image, vols, [
            Add([("one.txt", 10, dated(1))], ok=False),
            Delete(["F005.TXT"]),
            Add([("one.txt", 10, dated(1))]),
        ])
        # The many fixture: its 150-file folder has to grow, fragmented chains are freed.
        image, vols = self.image_copy("many")
        self.scenario(image, vols, [
            Add([("M%02d.TXT" % i, 100 + i, dated(i)) for i in range(40)], to="MANY"),
            Delete(["FRAG"]),
            Add([("later.bin", 40000, dated(50))]),
        ])

    def test_long_names_on_a_card(self):
        # Names the host hands back find their entries by long name, in any case.
        image, vols = self.image_copy("fat32 card")
        long_one = "A name as long as they come " * 3 + "end.dat"   # 91 characters: 7 slots
        self.scenario(image, vols, [
            Add([("Neue Datei äöü.txt", 100, dated(1)), ("日本語 ファイル.bin", 50, dated(2)),
                 ("New Folder", None, dated(3)), ("New Folder/" + long_one, 10, dated(4)),
                 ("New Folder/lower.txt", 3, dated(5))], to="C"),
            Add([("many %03d of a long kind.txt" % i, 1, dated(i)) for i in range(40)], to="C/New Folder"),
            Add([("plain name.txt", 5, dated(6))], to="C", options=["--no-long-names"],
                names={"plain name.txt": "PLAIN_~1.TXT"}),
            Delete(["C/New Folder/" + long_one.upper(), "C/neue_d~1.txt"],
                   listed={"C/neue_d~1.txt": "C/Neue Datei äöü.txt"}),
            Add([("X.TXT", 10, dated(1))], to="C/mixed folder"),
            Delete(["C/quarterly REPORT 2025.txt", "C/日本.txt"]),
            Delete(["C/Mixed Folder"]),
        ])

    def test_deleting_long_named_entries(self):
        # mtools keeps long names in extra slots before the short entry; they go with it.
        image, vols = self.image_copy("nested")
        names = {p for p in mdir_items(vols[0]) if p.startswith(("A", "M", "games/L"))}
        long_file = [p for p in names if p.startswith("A long")]
        long_dir = [p for p in names if p.startswith("games/Long") and p.endswith("/") and p.count("/") == 2]
        self.assertEqual((len(long_file), len(long_dir)), (1, 1), names)
        self.scenario(image, vols, [Delete(long_file), Delete([long_dir[0].rstrip("/")])])

    def test_empty_files(self):
        # An added empty file must not keep a cluster: fsck.fat counts that as a size mismatch.
        floppy = os.path.join(self.tmp, "empty.st")
        hd = os.path.join(self.tmp, "empty.ahd")
        vols = hd_volumes(hd, make_hd_image.build_hd_image(hd, [8192]))
        for image, vol, to in ((floppy, Volume(floppy), None), (hd, vols[0], "C")):
            with self.subTest(image=os.path.basename(image)):
                self.scenario(image, [vol], [Add([("empty.txt", 0, dated(1)), ("dir", None, dated(2)),
                                                  ("dir/nothing", 0, dated(3))], to=to)])

    def test_adding_to_every_drive_of_every_layout(self):
        # After a file and a folder go onto each drive, fsck.fat finds nothing
        # and mtools reads them, at each partition's own offset.
        for name, _ in LAYOUTS:
            with self.subTest(layout=name):
                image, vols = self.image_copy(name)
                steps = [Add([("new%d.txt" % i, 3000 + i, dated(i)), ("d%d" % i, None, dated(20 + i)),
                              ("d%d/inner.bin" % i, 70000, dated(40 + i))], to=v.prefix[0])
                         for i, v in enumerate(vols)]
                self.scenario(image, vols, steps)

    def test_small_fat12_volumes_made_on_a_pc(self):
        # Below 4,085 clusters a PC's FAT12 volume may have a FAT with room for
        # 16-bit entries (4 KiB and 8 KiB clusters on 8 MiB); its boot sector's
        # type decides, under an Atari table as under a DOS one.
        for k in (4, 8, 16):
            for table in ("atari", "dos"):
                with self.subTest(cluster_sectors=k, table=table):
                    image = os.path.join(self.tmp, "pc%d%s.img" % (k, table))
                    vols = layout_volumes(image, make_layouts.pc_fat12_image(image, k, table))
                    fill_nested(vols[0], os.path.join(self.tmp, "fill%d%s" % (k, table)))
                    self.check_state(image, vols, mtools_view(vols[0], self.tmp))
                    self.scenario(image, vols, [
                        Add([("new.txt", 3, dated(1)), ("dir", None, dated(2)), ("dir/in.bin", 70000, dated(3))],
                            to="C"),
                        Add([("more.bin", 9000, dated(4))], to="C/GAMES"),
                        Delete(["C/GAMES/SUB1", "C/README.TXT"]),
                        Add([("after.bin", 20000, dated(5))], to="C"),
                    ])

    def test_adding_to_a_byte_swapped_disk_keeps_it_swapped(self):
        image = os.path.join(self.tmp, "swapped.img")
        shutil.copy(FIXTURES["swapped"].image, image)
        src = tempfile.mkdtemp(dir=self.tmp)
        tops = host_tree(src, [("new.bin", 9000, dated(1))], 7)
        p = tarnwick("add", image, "--quiet", "--to", "C", *tops, check=False)
        self.assertEqual(p.returncode, 0, p.err)
        plain = os.path.join(self.tmp, "plain.img")
        make_layouts.swab(image, plain)
        vol = Volume(plain, FIXTURES["swapped"].volumes[0].offset, FIXTURES["swapped"].volumes[0].length, "C/", True)
        self.assertEqual(fsck_findings(vol, self.tmp), [])
        view = mtools_view(vol, self.tmp)
        # the drive holds long names already: the new one gets its own, as typed
        self.assertIn("C/new.bin", view)
        self.assertEqual(view["C/new.bin"].data, open(os.path.join(src, "new.bin"), "rb").read())

    def test_changes_to_hard_disk_partitions(self):
        # C 8 MiB (512-byte sectors), D 64 MiB (2048), E 4 MiB: fewer clusters than a
        # 16-bit FAT usually has, so mtools misreads it; only fsck.fat -A and Tarnwick see it.
        image = os.path.join(self.tmp, "change.ahd")
        table = make_hd_image.build_hd_image(image, [8192, 65536, 4096])
        vols = hd_volumes(image, table)
        fill_nested(vols[0], os.path.join(self.tmp, "c"))
        fill_small(vols[1], os.path.join(self.tmp, "d"))
        self.scenario(image, vols, [
            Add([("top.txt", 700, dated(1)), ("tree", None, dated(2)), ("tree/x.bin", 70000, dated(3))], to="C"),
            Add([("in games.txt", 5000, dated(4))], to="C/GAMES", names={"in games.txt": "IN_GAM~1.TXT"}),
            Add([("w", None, dated(5)), ("w/a.bin", 4097, dated(6)), ("w/b.bin", 2048, dated(7)),
                 ("w/c.bin", 4096, dated(8))], to="D/DOCS"),
            Add([("e.txt", 1234, dated(9)), ("edir", None, dated(10)), ("edir/f.bin", 100000, dated(11))], to="E"),
            Add([("toolarge.bin", 5 * 1024 * 1024, dated(12))], to="E", ok=False),  # partition fills up
            Add([("nowhere.txt", 5, dated(13))], ok=False),                # no drive letter
            Delete(["C/GAMES", "D/BIG.BIN"]),
            Delete(["E/EDIR", "E/E.TXT"]),
        ], oracle_only=("E/",))


# --------------------------------------------------------------------------
# running

def cut_copy(src, dst, length):
    """The first `length` bytes of a disk image, as `head -c` leaves them."""
    run(["sh", "-c", 'head -c %d "$0" > "$1"' % length, src, dst])


class CutShort(Scratch):
    """Disks cut with head -c: what the file holds is read, the rest fails as a
    read error, nothing is changed, and info and test name the cut drive."""

    def refused_changes(self, image, drive):
        """Adding to and deleting from a cut drive (None: an image's one volume) are refused."""
        before, size = file_sha(image), os.path.getsize(image)
        src = tempfile.mkdtemp(dir=self.tmp)
        tops = host_tree(src, [("new.txt", 10, dated(9))], 9)
        named_as = "drive %s" % drive if drive else "the volume"
        p = tarnwick("add", image, "--quiet", *(["--to", drive] if drive else []), *tops, check=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("%s is cut short" % named_as, p.err)
        self.assertIn("(12 ", p.err)
        # what the drive still lists can be named, and is not deleted
        named = [path for path, item in tarnwick_listing(image).items() if path.startswith(drive + "/" if drive else "")
                 and not item.folder]
        if named:
            p = tarnwick("delete", image, "--quiet", named[0], check=False)
            self.assertNotEqual(p.returncode, 0)
            self.assertIn("%s is cut short" % named_as, p.err)
            self.assertIn("(12 ", p.err)
        self.assertEqual((file_sha(image), os.path.getsize(image)), (before, size), "a refused change wrote")

    def test_images_held_in_memory_cut_inside_their_volume(self):
        # Files of 2.88 MB or less are held whole: floppies, PC volumes and a
        # hard disk cut to that size are read as far as the file goes, like
        # a hard disk's cut drive. The HD floppy is cut to the length of a
        # 720 KB one and the ED floppy to that of a 1.44 MB one: their layout
        # is their boot sector's, not the one those lengths suggest.
        def floppy(kind):
            return lambda path: run(["mformat", "-C", "-f", kind, "-i", path, "::"])

        def atari_hd(path):
            run(["atari-hd-image", "8", path, "CUT", content], timeout=120)

        cases = [  # what, make, bytes of each file, cut at, drive
            ("mformat -f 1440", floppy("1440"), 500000, 737280, None),
            ("mformat -f 2880", floppy("2880"), 1000000, 1474560, None),
            ("mkfs.fat 1 MB", lambda path: run(["mkfs.fat", "-C", path, "1024"]), 300000, 500000, None),
            ("atari-hd-image 8 MB", atari_hd, 1000000, 2000000, "C"),
        ]
        for what, make, size, at, drive in cases:
            with self.subTest(what):
                content = os.path.join(self.tmp, "content_%d" % size)
                host_tree(content, [("FIRST.BIN", size, dated(1)), ("SECOND.BIN", size, dated(2))], size)
                whole = os.path.join(self.tmp, "whole.img")
                if os.path.exists(whole):
                    os.remove(whole)
                make(whole)
                if drive is None:
                    mcopy_in(Volume(whole), [os.path.join(content, "FIRST.BIN"), os.path.join(content, "SECOND.BIN")])
                image = os.path.join(self.tmp, "cut.img")
                cut_copy(whole, image, at)
                prefix = drive + "/" if drive else ""
                listed = tarnwick_listing(image)
                self.assertEqual(sorted(listed), [prefix + "FIRST.BIN", prefix + "SECOND.BIN"])
                out = tempfile.mkdtemp(dir=self.tmp)
                tarnwick("extract", image, "-C", out, "--quiet", prefix + "FIRST.BIN")
                self.assertEqual(file_sha(os.path.join(out, prefix, "FIRST.BIN")),
                                 file_sha(os.path.join(content, "FIRST.BIN")))
                p = tarnwick("extract", image, "-C", out, "--quiet", prefix + "SECOND.BIN", check=False)
                self.assertNotEqual(p.returncode, 0)
                self.assertRegex(p.err, r"\b18 read error")
                named_as = "drive %s" % drive if drive else "the volume"
                p = tarnwick("test", image, check=False)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("%s is cut short" % named_as, p.err)
                self.assertIn("SECOND.BIN: damaged", p.err)
                self.assertNotIn("FIRST.BIN: damaged", p.err)
                self.assertIn("%s is cut short" % named_as, tarnwick("info", image).out)
                info = json.loads(tarnwick("info", image, "--json").out)
                self.assertEqual([(v["cut"], v["present"]) for v in info["volumes"]],
                                 [(True, at // 512 * 512 - (info["volumes"][0].get("first_sector", 0) * 512))])
                self.refused_changes(image, drive)

    def test_floppies_without_their_last_empty_tracks_still_change(self):
        # A 720 KB floppy whose files all lie in its first 40 tracks, dumped
        # without the other 40 (a .st that stops where the data does, and
        # the MSA file hmsa makes of it): nothing is lost, so it is tested
        # intact and changed as any floppy is, in the tracks it has.
        whole = os.path.join(self.tmp, "whole.st")
        make_floppy(whole, 2, 9)
        content = os.path.join(self.tmp, "content")
        mcopy_in(Volume(whole), host_tree(content, [("KEPT.BIN", 100000, dated(1))], 5))
        st = os.path.join(self.tmp, "half.st")
        cut_copy(whole, st, 368640)
        run(["hmsa", st], check=False)  # exits non-zero even when it worked
        for image in (st, st[:-3] + ".msa"):
            with self.subTest(os.path.basename(image)):
                self.assertEqual(tarnwick("test", image, "--quiet", check=False).returncode, 0)
                info = json.loads(tarnwick("info", image, "--json").out)
                self.assertEqual([(v["cut"], v["present"]) for v in info["volumes"]], [(False, 368640)])
                size = os.path.getsize(image)
                src = tempfile.mkdtemp(dir=self.tmp)
                tarnwick("add", image, "--quiet", *host_tree(src, [("ADDED.TXT", 7000, dated(2))], 6))
                self.assertIn("ADDED.TXT", tarnwick_listing(image))
                out = tempfile.mkdtemp(dir=self.tmp)
                tarnwick("extract", image, "-C", out, "--quiet", "KEPT.BIN", "ADDED.TXT")
                self.assertEqual(file_sha(os.path.join(out, "KEPT.BIN")), file_sha(os.path.join(content, "KEPT.BIN")))
                self.assertEqual(file_sha(os.path.join(out, "ADDED.TXT")), file_sha(os.path.join(src, "ADDED.TXT")))
                if image == st:
                    self.assertEqual(os.path.getsize(image), size, "the .st grew")
                # the FAT counts the missing tracks as free; what would need them is refused
                before = file_sha(image)
                large = host_tree(tempfile.mkdtemp(dir=self.tmp), [("LARGE.BIN", 300000, dated(3))], 7)
                p = tarnwick("add", image, "--quiet", *large, check=False)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("the file holds 720 of the volume's 1440 sectors", p.err)
                self.assertEqual(file_sha(image), before, "a refused change wrote")

    def test_atari_disk_cut_inside_its_drive(self):
        # A 5 MB head of a 64 MB disk (not a whole number of sectors either):
        # the files and folders that lie past the end are lost, the others read.
        content = os.path.join(self.tmp, "content")
        rows = [("BOX", None, dated(1)), ("BOX/IN.TXT", 50, dated(2)), ("FIRST.BIN", 3 << 20, dated(3)),
                ("SECOND.BIN", 4 << 20, dated(4)), ("SMALL.TXT", 100, dated(5)), ("ZDIR", None, dated(6)),
                ("ZDIR/LOST.TXT", 10, dated(7))]
        host_tree(content, rows, 8)
        whole = os.path.join(self.tmp, "whole.img")
        run(["atari-hd-image", "64", whole, "CUT", content], timeout=120)
        image = os.path.join(self.tmp, "cut.img")
        cut_copy(whole, image, 5000000)

        listed = tarnwick_listing(image)
        for path in ("C/BOX/", "C/BOX/IN.TXT", "C/FIRST.BIN", "C/SECOND.BIN", "C/SMALL.TXT", "C/ZDIR/"):
            self.assertIn(path, listed)
        self.assertNotIn("C/ZDIR/LOST.TXT", listed, "a folder past the end of the file listed items")
        self.assertEqual(listed["C/SECOND.BIN"].size, 4 << 20)

        out = tempfile.mkdtemp(dir=self.tmp)
        tarnwick("extract", image, "-C", out, "--quiet", "C/FIRST.BIN", "C/BOX/IN.TXT")
        for rel in ("FIRST.BIN", "BOX/IN.TXT"):
            self.assertEqual(file_sha(os.path.join(out, "C", rel)), file_sha(os.path.join(content, rel)))
        for lost in ("C/SECOND.BIN", "C/SMALL.TXT"):
            p = tarnwick("extract", image, "-C", out, "--quiet", "--overwrite", lost, check=False)
            self.assertNotEqual(p.returncode, 0, lost)
            self.assertRegex(p.err, r"\b18 read error", lost)

        p = tarnwick("test", image, check=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("drive C is cut short: 9764 of its", p.err)
        self.assertIn("SECOND.BIN: damaged", p.err)
        self.assertNotIn("FIRST.BIN: damaged", p.err)
        p = tarnwick("info", image)
        self.assertIn("drive C is cut short", p.out)
        info = json.loads(tarnwick("info", image, "--json").out)
        self.assertEqual([(v["drive"], v["cut"], v["present"]) for v in info["volumes"]], [("C", True, 9764 * 512)])
        self.refused_changes(image, "C")

        # the whole disk is none of this
        self.assertEqual(tarnwick("test", whole, "--quiet", check=False).returncode, 0)
        info = json.loads(tarnwick("info", whole, "--json").out)
        self.assertEqual([v["cut"] for v in info["volumes"]], [False])

    def test_disk_cut_before_its_last_drives(self):
        # Three drives; cut inside D (E wholly gone), or inside E (D whole):
        # every drive of the table stays, C is read and changed as ever.
        whole = os.path.join(self.tmp, "three.ahd")
        table = make_hd_image.build_hd_image(whole, [8192, 8192, 8192])
        vols = hd_volumes(whole, table)
        for vol in vols:
            mcopy_in(vol, host_tree(os.path.join(self.tmp, vol.prefix[0]), [("FIRST.BIN", 5000, dated(1))], 3))
        for cut_drive, at in (("D", vols[1].offset + vols[1].length // 2), ("E", vols[2].offset + 4096)):
            with self.subTest(cut_inside=cut_drive):
                image = os.path.join(self.tmp, "cut_%s.ahd" % cut_drive)
                cut_copy(whole, image, at)
                gone = [v.prefix[0] for v in vols if v.offset + v.length > at]
                info = json.loads(tarnwick("info", image, "--json").out)
                self.assertEqual([v["drive"] for v in info["volumes"]], ["C", "D", "E"])
                self.assertEqual([v["drive"] for v in info["volumes"] if v["cut"]], gone)
                p = tarnwick("test", image, check=False)
                self.assertNotEqual(p.returncode, 0)
                for d in gone:
                    self.assertIn("drive %s is cut short" % d, p.err)
                self.assertNotIn("drive C is cut short", p.err)
                for d in gone:
                    self.refused_changes(image, d)
                size = os.path.getsize(image)
                src = tempfile.mkdtemp(dir=self.tmp)
                tarnwick("add", image, "--quiet", "--to", "C", *host_tree(src, [("ADDED.TXT", 700, dated(2))], 4))
                self.assertEqual(os.path.getsize(image), size)
                c = Volume(image, vols[0].offset, vols[0].length, "C/", True)
                self.assertEqual(fsck_findings(c, self.tmp), [])
                self.assertIn("C/ADDED.TXT", mtools_view(c, self.tmp))


class CountingResult(unittest.TextTestResult):
    """Counts table rows (subtests) as cases of their own."""

    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self.passed = 0
        self.failed = 0
        self.with_rows = set()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self.with_rows.add(test.id())
        if err is None:
            self.passed += 1
        else:
            self.failed += 1

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.with_rows:
            self.passed += 1

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.failed += 1

    def addError(self, test, err):
        super().addError(test, err)
        self.failed += 1


def wine_start(wine):
    """Get Wine ready for many short runs; an error text, or None when it is ready.

    A wineserver already running in the prefix (the test rig starts one) is
    used as it is. Otherwise one is started that stays for a minute after the
    last program ends. Wine's services are started here with nothing to
    inherit, so that no run of the tool starts them holding the suite's files."""
    ENV.setdefault("WINEDEBUG", "-all")
    ENV.setdefault("WINEDLLOVERRIDES", "mscoree=d;mshtml=d")
    launcher = shutil.which(wine)
    if not launcher:
        return "%s is not installed" % wine
    quiet = dict(env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        server = shutil.which("wineserver")
        if server:
            subprocess.run([server, "-p60"], timeout=60, **quiet)   # refused when one runs already
        subprocess.run([launcher, "wineboot"], timeout=300, **quiet)
    except subprocess.TimeoutExpired:
        return "Wine did not start within the time allowed"
    return None


def main(module=None, build=None):
    """Run the cases of `module` (this one) on the fixtures `build` makes (the shared ones)."""
    global TOOL, PLUGIN, WORK, WINE
    module = module or sys.modules[__name__]
    build = build or build_fixtures
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--tool", default=os.environ.get("TARNWICK_TOOL"))
    ap.add_argument("--plugin", default=os.environ.get("TARNWICK_PLUGIN"))
    ap.add_argument("--wine", nargs="?", const="wine", help="run the Windows tool through this Wine launcher")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args, rest = ap.parse_known_args()
    if not args.tool or not args.plugin:
        print("usage: interop_test.py [--wine [WINE]] --tool TARNWICK --plugin LIBRARY [unittest args]",
              file=sys.stderr)
        return 2
    TOOL, PLUGIN = os.path.abspath(args.tool), os.path.abspath(args.plugin)
    missing = [t for t in NEEDED if not shutil.which(t, path=ENV.get("PATH", "") + ":/usr/sbin:/sbin")]
    if missing:
        print("missing independent tools: %s" % " ".join(missing))
        print("0 passed, 0 failed")
        return SKIP_STATUS
    ENV["PATH"] = ENV.get("PATH", "") + ":/usr/sbin:/sbin"
    if args.wine:
        # The Windows builds are only tested this way: no Wine is a failure, not a skip.
        problem = wine_start(args.wine)
        if problem:
            print("cannot run the Windows tool: %s" % problem)
            print("0 passed, 1 failed")
            return 1
        WINE = shutil.which(args.wine)
    WORK = tempfile.mkdtemp(prefix="tarnwick_interop_")
    try:
        if WINE:
            for folder in {WORK, os.path.dirname(TOOL), os.path.dirname(PLUGIN)}:
                wine_map(folder)
        build()
        suite = unittest.defaultTestLoader.loadTestsFromModule(module)
        if rest:
            suite = unittest.defaultTestLoader.loadTestsFromNames(rest, module)
        result = unittest.TextTestRunner(resultclass=CountingResult, verbosity=2, stream=sys.stdout).run(suite)
    finally:
        if not args.keep:
            shutil.rmtree(WORK, ignore_errors=True)
        else:
            print("work folder kept:", WORK)
    print("%d passed, %d failed" % (result.passed, result.failed))
    return 0 if result.failed == 0 and result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
