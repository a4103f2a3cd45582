#!/usr/bin/env python3
"""STX (Pasti) images checked against mtools' view of the floppies they record.

Floppies are made by mkfs.fat -A and filled by mtools; tests/tools/make_stx.py
records them as STX files, plain or with the features of copy-protected
disks. What Tarnwick lists must be what mtools lists of the source floppy;
every file whose sectors are all readable comes out byte for byte, every
other fails with 18, and nothing is ever written to an STX file.

    stx_test.py [--wine [wine]] --tool BUILD/tarnwick --plugin BUILD/tarnwick.wcx [unittest args]
"""
import json
import os
import re
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools"))
import interop_test as it  # noqa: E402
import make_stx  # noqa: E402
from make_stx import Sector, ST_CRC_ERROR, ST_FUZZY, ST_NOT_FOUND  # noqa: E402

SIDES, PER_TRACK = 2, 9

# Plain 8.3 names, listed as they are named here; one long name.
SOURCE_ROWS = [
    ("README.TXT", 1200, it.dated(1)),
    ("BIG.BIN", 100 * 1024 + 77, it.dated(2)),
    ("DOCS", None, it.dated(3)),
    ("DOCS/Notes for later.txt", 4097, it.dated(4)),
    ("CRC.DAT", 3000, it.dated(5)),
    ("FUZZY.DAT", 2500, it.dated(6)),
    ("LOST.DAT", 2000, it.dated(7)),
    ("GONE.DAT", 12000, it.dated(8)),
    ("TINY", 1, it.dated(9)),
    ("DOCS/INNER.BIN", 9000, it.dated(10)),
]
# The files a damaged sector is put in, and how.
DAMAGED = {"CRC.DAT": "crc", "FUZZY.DAT": "fuzzy", "LOST.DAT": "not found", "GONE.DAT": "missing track"}

FIX = {}


def place(index):
    """Track, side and sector number of a logical sector."""
    track, within = divmod(index, SIDES * PER_TRACK)
    side, n = divmod(within, PER_TRACK)
    return track, side, n + 1


def file_sectors(vol, path):
    """The logical sectors of a file, from mshowfat's cluster list."""
    p = it.run(["mshowfat", "-i", vol.mtools_arg(), "::/" + path])
    with open(vol.image, "rb") as f:
        boot = f.read(512)
    spc = boot[13]
    reserved, fats = struct.unpack_from("<HB", boot, 14)
    root, _, _, per_fat = struct.unpack_from("<HHBH", boot, 17)
    data = reserved + fats * per_fat + root * 32 // 512
    sectors = []
    for first, last in re.findall(r"(\d+)(?:-(\d+))?", p.out.split(">")[0].split("<", 1)[1]):
        for c in range(int(first), int(last or first) + 1):
            sectors += [data + (c - 2) * spc + i for i in range(spc)]
    return sectors


def build_stx_fixtures():
    """The source floppy, its STX recordings and what they make unreadable."""
    work = it.WORK
    src = os.path.join(work, "source.st")
    it.make_floppy(src, SIDES, PER_TRACK)
    vol = it.Volume(src)
    it.mcopy_in(vol, it.host_tree(os.path.join(work, "src"), SOURCE_ROWS, 27))
    with open(src, "rb") as f:
        raw = f.read()
    sectors = make_stx.floppy_sectors(raw, SIDES, PER_TRACK)
    files = {}
    names = {item[3]: item[4] for item in it.mdir_items(vol).values()}
    for row, size, _ in SOURCE_ROWS:
        if size is not None and size > 0:
            files[names[row]] = file_sectors(vol, names[row])
    folders = set(file_sectors(vol, "DOCS"))

    # one sector in the middle of each damaged file (two clusters in: its own)
    def middle(name):
        return files[name][len(files[name]) // 2]
    tracks = {key: make_stx.plain_track(sectors, *key) for key in sorted(sectors)}
    unreadable = set()
    status = {}
    for name, how in (("CRC.DAT", ST_CRC_ERROR), ("FUZZY.DAT", ST_FUZZY), ("LOST.DAT", ST_NOT_FOUND)):
        t, s, n = place(middle(name))
        status.setdefault((t, s), {})[n] = how
        unreadable.add(middle(name))
    for (t, s), st in status.items():
        tracks[(t, s)] = make_stx.described_track(sectors, t, s, status=st)
    # a track wholly inside GONE.DAT goes missing
    gone = set(files["GONE.DAT"])
    missing = next((t, s) for (t, s) in sorted(sectors) if (t, s) not in status and
                   all((t * SIDES + s) * PER_TRACK + n in gone for n in range(PER_TRACK)))
    del tracks[missing]
    unreadable |= {(missing[0] * SIDES + missing[1]) * PER_TRACK + n for n in range(PER_TRACK)}

    # boot sector and first FAT: shuffled, behind a track image, two sectors inside it
    tracks[(0, 0)] = make_stx.described_track(sectors, 0, 0, order=[5, 1, 8, 3, 9, 2, 7, 4, 6], track_image=True,
                                              in_image=(1, 3))
    # the root folder and BIG.BIN's first sectors, behind every decoy a
    # protected track carries: a wrong pick shows in the listing or the bytes
    garbage = (b"DECOY   BIN" + bytes(range(1, 22))) * 16
    tracks[(0, 1)] = make_stx.described_track(sectors, 0, 1, order=[3, 1, 4, 2, 6, 5, 7, 9, 8], extra=[
        (0, Sector(40, 1, 1, garbage)),                     # a fake track number
        (1, Sector(41, 0, 7, garbage)),
        (3, Sector(0, 1, 10, garbage)),                     # a sector above the track's count
        (5, Sector(0, 1, 6, garbage[:256], size_code=1)),   # a 256-byte sector of a good number
        (6, Sector(0, 1, 9, None, status=ST_NOT_FOUND)),    # not found before the real one
        (99, Sector(0, 1, 8, garbage)),                     # duplicate IDs after the real ones
        (99, Sector(0, 1, 3, garbage)),
    ])
    # a track of BIG.BIN recorded with descriptors and its data after a track image
    t, s, _ = place(files["BIG.BIN"][40])
    tracks[(t, s)] = make_stx.described_track(sectors, t, s, order=[9, 8, 7, 6, 5, 4, 3, 2, 1], track_image=True)
    protected = sum(1 for tr in tracks.values() if tr.sectors is not None)

    # records in an order of their own: side 1 first, then side 0, tracks descending
    order = sorted(tracks, key=lambda k: (-k[1], -k[0]))
    stx = os.path.join(work, "protected.stx")
    with open(stx, "wb") as f:
        f.write(make_stx.write_stx([tracks[k] for k in order]))
    plain = os.path.join(work, "plain.stx")
    with open(plain, "wb") as f:
        f.write(make_stx.write_stx([make_stx.plain_track(sectors, *k) for k in sorted(sectors)]))

    damaged = {name for name, secs in files.items() if unreadable & set(secs)}
    if damaged != set(DAMAGED) or unreadable & folders or min(unreadable) < 18:
        raise AssertionError("the fixture does not damage what it should: %s" % sorted(damaged))
    FIX.update(src=src, vol=vol, stx=stx, plain=plain, sectors=sectors, tracks=tracks, files=files,
               records=len(tracks), protected=protected, unreadable=len(unreadable), damaged=damaged)


class StxScratch(it.Scratch):
    def source_view(self):
        return it.mtools_view(FIX["vol"], self.tmp)


class StxImages(StxScratch):
    """Listing and extraction as mtools sees the source floppy."""

    def test_plain_recording_lists_and_extracts_as_the_floppy(self):
        expected = self.source_view()
        for name in ("plain.stx", "PLAIN.STX", "plain.img", "plain"):
            with self.subTest(name=name):
                copy = os.path.join(self.tmp, name)
                shutil.copy(FIX["plain"], copy)
                it.compare(self, it.tarnwick_listing(copy), it.no_data(expected), name + " listing")
                got, _ = it.tarnwick_files(copy, self.tmp)
                it.compare(self, got, it.files_only(expected), name + " extraction")

    def test_protected_recording_lists_everything_and_fails_only_damaged_files(self):
        expected = self.source_view()
        stx = FIX["stx"]
        with open(stx, "rb") as f:
            before = f.read()
        it.compare(self, it.tarnwick_listing(stx), it.no_data(expected), "listing")
        # extraction goes on past the damaged files and leaves none of them behind
        dest = os.path.join(self.tmp, "out")
        p = it.tarnwick("extract", stx, "-C", dest, "--quiet", check=False)
        self.assertEqual(p.returncode, 1, p.err)
        readable = {k: v for k, v in it.files_only(expected).items() if k not in FIX["damaged"]}
        it.compare(self, it.read_tree(dest), readable, "extraction")
        for name in sorted(FIX["damaged"]):
            with self.subTest(file=name, damage=DAMAGED[name]):
                p = it.tarnwick("extract", stx, "-C", os.path.join(self.tmp, name), "--quiet", name, check=False)
                self.assertEqual(p.returncode, 1)
                self.assertRegex(p.err, r"\b18 read error")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, name, name)))
        p = it.tarnwick("test", stx, check=False)
        found = set(re.findall(r"^tarnwick: (\S+): damaged: 18 ", p.err, re.M))
        self.assertEqual(found, FIX["damaged"], p.err)
        with open(stx, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_info_counts_records_protected_tracks_and_unreadable_sectors(self):
        p = it.tarnwick("info", FIX["stx"], "--json")
        info = json.loads(p.out)
        self.assertEqual((info["container"], info["tracks"], info["sides"], info["sectors_per_track"]),
                         ("STX", 80, SIDES, PER_TRACK))
        self.assertEqual(info["stx"], {"track_records": FIX["records"], "protected_tracks": FIX["protected"],
                                       "unreadable_sectors": FIX["unreadable"]})
        text = it.tarnwick("info", FIX["stx"]).out
        self.assertIn(": STX, 80 tracks, 2 sides, 9 sectors; %d track records, %d protected, %d unreadable sectors"
                      % (FIX["records"], FIX["protected"], FIX["unreadable"]), text)
        plain = json.loads(it.tarnwick("info", FIX["plain"], "--json").out)
        self.assertEqual(plain["stx"], {"track_records": 160, "protected_tracks": 0, "unreadable_sectors": 0})

    def test_adding_and_deleting_are_refused_and_write_nothing(self):
        host_file = os.path.join(self.tmp, "new.txt")
        with open(host_file, "wb") as f:
            f.write(b"new")
        for label, args in (("add", ["add", host_file]), ("delete", ["delete", "README.TXT"]),
                            ("delete folder", ["delete", "DOCS"])):
            with self.subTest(label):
                folder = os.path.join(self.tmp, label.replace(" ", "_"))
                os.makedirs(folder)
                stx = os.path.join(folder, "disk.img")
                shutil.copy(FIX["stx"], stx)
                os.utime(stx, (1000000000, 1000000000))
                with open(stx, "rb") as f:
                    before = f.read()
                p = it.tarnwick(args[0], stx, *args[1:], check=False)
                self.assertEqual(p.returncode, 1)
                self.assertIn("STX images are read-only (24 ", p.err)
                with open(stx, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(int(os.stat(stx).st_mtime), 1000000000)
                self.assertEqual(os.listdir(folder), ["disk.img"])


def hostile_cases():
    """(name, tracks, expectation): 'refused' (does not open), 'lists' (lists
    as the source with the named files failing 18)."""
    s = FIX["sectors"]
    files = FIX["files"]
    t0 = make_stx.plain_track(s, 0, 0)
    big_t, big_s, _ = place(files["BIG.BIN"][20])
    rest = [make_stx.plain_track(s, *k) for k in sorted(s) if k != (0, 0)]
    without_big = [make_stx.plain_track(s, *k) for k in sorted(s) if k not in ((0, 0), (big_t, big_s))]

    def big(**kw):
        tr = make_stx.described_track(s, big_t, big_s)
        for k, v in kw.items():
            setattr(tr, k, v)
        return tr

    def big_offset(offset):
        tr = make_stx.described_track(s, big_t, big_s)
        tr.sectors[3].offset = offset
        return tr

    def big_overlap():
        tr = make_stx.described_track(s, big_t, big_s)
        tr.sectors[4].offset = 5 * 512 - 100  # into the next sector's data
        return tr

    cases = [
        ("record size past the end", [t0] + rest[:-1] + [make_stx.Track(79, 1, plain=list(s[(79, 1)]),
                                                                         record_size=1 << 30)], "lists", None),
        ("record size zero", [t0, make_stx.Track(0, 1, plain=list(s[(0, 1)]), record_size=0)] + rest[1:], "refused",
         None),
        ("record smaller than its header", [t0, make_stx.Track(0, 1, plain=list(s[(0, 1)]), record_size=8)] + rest[1:],
         "refused", None),
        ("more records claimed than the file holds", [t0] + rest, "lists", set()),
        ("plain count beyond the record", [make_stx.Track(0, 0, plain=list(s[(0, 0)]), sector_count=60000)] + rest,
         "lists", set()),
        ("descriptor count beyond the record", [t0] + without_big + [big(sector_count=65535)], "lists", {"BIG.BIN"}),
        ("fuzzy mask beyond the record", [t0] + without_big + [big(fuzzy_size=0xFFFFFFF0)], "lists", {"BIG.BIN"}),
        ("sector offset outside the record", [t0] + without_big + [big_offset(0xFFFFFE00)], "lists", {"BIG.BIN"}),
        ("sector offset at the record's end", [t0] + without_big + [big_offset(9 * 512 - 511)], "lists",
         {"BIG.BIN"}),
        ("overlapping sector data", [t0] + without_big + [big_overlap()], "lists", {"BIG.BIN"}),
        ("boot sector not found", [make_stx.described_track(s, 0, 0, status={1: ST_NOT_FOUND})] + rest, "refused",
         None),
        ("boot sector with a CRC error", [make_stx.described_track(s, 0, 0, status={1: ST_CRC_ERROR})] + rest,
         "refused", None),
        ("a second record of a track, of garbage", [t0] + rest + [make_stx.Track(0, 1, plain=[b"\xf6" * 512] * 9)],
         "lists", set()),
        ("a record of a track beyond any floppy", [make_stx.Track(120, 1, plain=[b"\xf6" * 512] * 9), t0] + rest,
         "lists", set()),
        ("no records", [], "refused", None),
        # timing data and track images can make a recording larger than any floppy
        ("a file larger than any floppy", [t0] + rest + [make_stx.Track(84, 0, plain=[bytes(512)] * 6000)], "lists",
         set()),
        ("a file beyond what any recording needs", [t0] + rest + [make_stx.Track(84, 0, plain=[bytes(512)] * 33000)],
         "refused", None),
        ("second side stated, none recorded", [make_stx.plain_track(s, t, 0) for t in range(80)], "refused", None),
    ]
    return cases


class HostileStx(StxScratch):
    """Damaged and hostile files: refused, or the sectors they spoil unreadable."""

    def test_hostile_files(self):
        expected = self.source_view()
        for name, tracks, outcome, failing in hostile_cases():
            with self.subTest(name):
                stx = os.path.join(self.tmp, re.sub(r"\W+", "_", name) + ".stx")
                count = 255 if name.startswith("more records") else None
                with open(stx, "wb") as f:
                    f.write(make_stx.write_stx(tracks, record_count=count))
                if name.startswith("record size past"):
                    # the last track is missing: whatever lies there fails, nothing else
                    failing = {n for n, secs in FIX["files"].items()
                               if any(place(x)[:2] == (79, 1) for x in secs)}
                p = it.tarnwick("list", stx, "--raw-json", check=False)
                if outcome == "refused":
                    self.assertEqual(p.returncode, 1, p.out)
                    self.assertIn("(13 ", p.err)
                    continue
                self.assertEqual(p.returncode, 0, p.err)
                it.compare(self, it.tarnwick_listing(stx), it.no_data(expected), name)
                t = it.tarnwick("test", stx, check=False)
                self.assertEqual(set(re.findall(r"^tarnwick: (\S+): damaged: 18 ", t.err, re.M)), failing, t.err)


if __name__ == "__main__":
    sys.exit(it.main(sys.modules[__name__], build_stx_fixtures))
