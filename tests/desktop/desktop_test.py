#!/usr/bin/env python3
"""Double Commander with the Linux plug-in, driven as a user drives it.

    desktop_test.py --plugin LIB --zip ZIP --host TOOL --log-dir DIR [--docs-shot PNG]

Starts Xvfb and Double Commander with a configuration folder (and a home) of
its own, as a new user has it: Double Commander's own packers only. The user
installs the plug-in from ZIP (the Linux zip with pluginst.inf and LIB): Enter
opens the zip (Double Commander 1.0 offers no installation from pluginst.inf,
so F5 copies tarnwick.wcx into ~/.local/lib/doublecmd/plugins/wcx/tarnwick),
Options > Plugins WCX > Add registers it for "st msa dim ahd stx", and Double
Commander is restarted. Then the test opens the plug-in's Configure from
Options (its about box, shown by Double Commander under the plug-in's
caption, read back with tesseract), and works through a floppy image with
nested folders, an MSA image, a DIM image, a hard-disk image with
partitions C and D, a hard disk whose drive D is an empty volume (an empty
folder in the panel; copying everything out makes that folder and no file
the image lacks) and an empty floppy (no rows; F5 copies nothing):
a click on the image, Ctrl+PgDn into it, folders entered and left, F5 and
Return to copy everything out, F5 from the other panel to copy host files in,
F8 to delete, Ctrl+PgUp back out (the DIM image refuses the copy in, with
an error and unchanged); and Alt+F5 to pack host files into a new
image (the "=>" box ticked and "st" picked in the list beside it, where the
pack dialog puts the packers after its first nine), which is then opened in
the panel.  What the panel shows is read through
Double Commander's own "Mark > Copy all shown columns" (the clipboard, read
with xclip).  Results are checked on disk: extracted files byte for byte with
their modification times, the image's content with the project's host tool
(TOOL) and with mtools, and fsck.fat.  Every step leaves a screenshot in DIR.
--docs-shot also saves the window with the floppy image open.

Needs: Xvfb, doublecmd (doublecmd-gtk), xdotool, import (imagemagick), xclip,
mtools, dosfstools, hmsa (hatari), tesseract (tesseract-ocr).
"""
import argparse
import calendar
import difflib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import make_stx  # noqa: E402
from dataclasses import dataclass, field

SECTOR = 512
SCREEN = (1280, 800)
# Rows of a file panel in this configuration (window at 0,0): the centre of
# the first row ([..]) and the row pitch, in pixels.
ROW_FIRST_Y = 199
ROW_PITCH = 34
LEFT_PANEL_X = 120
# The command line under the panels.
COMMAND_LINE_Y = 761
# In the Options window at 0,0, 1200 by 700: the Add button of the packer plug-ins, the OK
# and Cancel buttons, and the row of the plug-in added after Double Commander's own four.
OPTIONS_ADD = (650, 637)
OPTIONS_OK = (928, 677)
OPTIONS_CANCEL = (1036, 677)
OPTIONS_TARNWICK_ROW = (400, 193)
# In the pack dialog, from its top left corner: the name field and the box "=>" that picks a
# packer from the list beside it.
PACK_NAME = (180, 34)
PACK_OTHER_BOX = (430, 128)
# Key names as xdotool spells them.
KEY_UNMARK_ALL = "ctrl+KP_Subtract"
# How long the test waits for what the desktop is to do (a window, a dialog, the clipboard, a
# log line, a panel's rows): every wait ends as soon as its condition holds, so this bound only
# tells a step that never comes from one that is slow on a loaded machine.
PATIENCE = 60
TOOLS = {
    "Xvfb": "xvfb", "doublecmd": "doublecmd-gtk", "xdotool": "xdotool",
    "import": "imagemagick", "convert": "imagemagick", "xclip": "xclip",
    "mdir": "mtools", "mcopy": "mtools", "mattrib": "mtools",
    "mkfs.fat": "dosfstools", "fsck.fat": "dosfstools", "hmsa": "hatari", "tesseract": "tesseract-ocr",
}
FSCK_HARMLESS = (
    re.compile(r"^fsck\.fat \d"),
    re.compile(r"^Label '.*' stored in boot sector is not valid\.$"),
    re.compile(r"^\s*Auto-removing label from boot sector\.$"),
    re.compile(r"^Leaving filesystem unchanged\.$"),
    re.compile(r"^.*: \d+ files, \d+/\d+ clusters$"),
    re.compile(r"^$"),
)
ENV = dict(os.environ, TZ="UTC", MTOOLS_SKIP_CHECK="1", NO_AT_BRIDGE="1", LC_ALL="C.UTF-8")
os.environ["TZ"] = "UTC"
time.tzset()


class StepFailed(Exception):
    """A check or a wait that did not come true."""


class Fatal(StepFailed):
    """A failure that no further waiting can mend (Double Commander reported an error)."""


def utc(text):
    """Seconds since 1970 for 'YYYY-MM-DD HH:MM:SS' in UTC."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


def stamp_text(seconds):
    """'YYYY-MM-DD HH:MM:SS' for seconds since 1970, UTC."""
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))


def run(cmd, check=True, timeout=30, **kw):
    """Run a program in the test's environment; its CompletedProcess."""
    p = subprocess.run(cmd, env=ENV, capture_output=True, timeout=timeout, **kw)
    if check and p.returncode != 0:
        raise StepFailed("%s failed (%d): %s" % (" ".join(cmd), p.returncode,
                                                 p.stderr.decode(errors="replace").strip()))
    return p


def wait_until(what, predicate, timeout=PATIENCE, interval=0.1):
    """Poll predicate until it returns a true value; that value.  Fails after timeout seconds."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Fatal:
            raise
        except StepFailed as e:
            last_error = e
        if time.monotonic() > end:
            raise StepFailed("timed out after %gs waiting for %s%s" % (
                timeout, what, (": %s" % last_error) if last_error else ""))
        time.sleep(interval)


# ---------------------------------------------------------------- fixtures

@dataclass
class Node:
    """One item of an image as the test expects it: a folder, or a file with its bytes."""
    folder: bool
    data: bytes = b""
    mtime: int = None  # None: not known in advance (made by the plug-in now)
    read_only: bool = False
    listed: bool = True  # False: a drive folder, implied by the paths below it

    def mode_text(self):
        """The permissions column a Unix file manager shows for the item."""
        if self.folder:
            return "drwxr-xr-x"
        return "-r--r--r--" if self.read_only else "-rw-r--r--"

    def mode_bits(self):
        """The Unix mode the Linux plug-in reports for the item."""
        if self.folder:
            return 0o40755
        return 0o100444 if self.read_only else 0o100644


@dataclass
class Scenario:
    """One image and what the user does with it."""
    label: str
    image: str                  # file name in the work folder
    kind: str                   # "floppy", "msa" or "hd"
    tree: dict                  # path ("A/B.TXT") -> Node, as made; changed as the test goes
    browse: list                # folders entered one level at a time from the image's root
    copy_in_to: str             # folder that receives the host files ("" = root)
    delete: list                # items deleted with F8, all in one folder
    partitions: dict = field(default_factory=dict)  # hd: letter -> (start sector, length)
    steps: tuple = ("open", "browse folders", "copy out", "copy in", "delete", "leave")
    made_by_test: bool = True   # False: the user creates it from the host files
    volumes: dict = field(default_factory=dict)     # hd: letter -> tree of that partition, as made


def payload(seed, size):
    """size bytes that differ from file to file."""
    out = bytearray()
    x = seed * 2654435761 % 2**32 or 1
    while len(out) < size:
        x = (x * 1103515245 + 12345) % 2**31
        out += struct.pack("<I", x)
    return bytes(out[:size])


def tree_of(items):
    """A tree from (path, size or None for a folder, 'YYYY-MM-DD HH:MM:SS'[, "read-only"])."""
    tree = {}
    for seed, (path, size, when, *flags) in enumerate(items, 1):
        tree[path] = Node(size is None, b"" if size is None else payload(seed, size), utc(when),
                          read_only="read-only" in flags)
    return tree


def write_host_tree(root, tree):
    """Make the tree as host files and folders under root, with their times."""
    for path, node in sorted(tree.items()):
        full = os.path.join(root, *path.split("/"))
        if node.folder:
            os.makedirs(full, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(node.data)
    # Deepest first, so that writing into a folder does not move its time again.
    for path, node in sorted(tree.items(), key=lambda kv: -kv[0].count("/")):
        if node.mtime is not None:
            full = os.path.join(root, *path.split("/"))
            os.utime(full, (node.mtime, node.mtime))


def make_fat(path, kilobytes, tree, scratch):
    """A FAT volume made by mkfs.fat -A and filled by mcopy -s -m from tree."""
    if os.path.exists(path):
        os.remove(path)
    run(["mkfs.fat", "-A", "-C", path, str(kilobytes)])
    src = os.path.join(scratch, "src-" + os.path.basename(path))
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    write_host_tree(src, tree)
    tops = sorted(os.path.join(src, n) for n in os.listdir(src))
    if tops:
        run(["mcopy", "-i", path, "-s", "-m"] + tops + ["::/"])
    for p, node in tree.items():
        if node.read_only:
            run(["mattrib", "-i", path, "+r", "::/" + p])


def make_hd(path, partitions, trees, scratch):
    """A hard-disk image: partition entries in sector 0, each partition a mkfs.fat -A volume."""
    end = max(start + length for start, length in partitions.values())
    root = bytearray(SECTOR)
    with open(path, "wb") as f:
        f.truncate(end * SECTOR)
    for slot, (letter, (start, length)) in enumerate(sorted(partitions.items())):
        at = 0x1C6 + 12 * slot
        root[at:at + 12] = b"\x01" + (b"BGM" if length >= 65536 else b"GEM") + struct.pack(">II", start, length)
        part = os.path.join(scratch, "part-%s.img" % letter)
        make_fat(part, length // 2, trees[letter], scratch)
        with open(part, "rb") as src, open(path, "r+b") as dst:
            dst.seek(start * SECTOR)
            dst.write(src.read())
        os.remove(part)
    with open(path, "r+b") as f:
        f.write(root)


# A DIM header for a 720 KB floppy that stores every sector: signature, a
# flag that the layout words hold, sides - 1, sectors per track, first and
# last track (little-endian).
DIM_HEADER = b"BB\x01\x00" + bytes(2) + struct.pack("<HHHH", 1, 9, 0, 79) + bytes(18)
assert len(DIM_HEADER) == 32

# What the user copies into every image from the other panel.
HOST_FILES = tree_of([
    ("NOTE.TXT", 5000, "2010-02-03 04:05:06"),
    ("NEWDIR", None, "2011-03-04 05:06:08"),
    ("NEWDIR/INNER.BIN", 1234, "2012-04-05 06:07:08"),
])


def scenarios():
    """The images of the test, in the order they are worked through."""
    floppy = tree_of([
        ("GAMES", None, "1989-05-06 07:08:10"),
        ("GAMES/SAVES", None, "1990-01-02 03:04:06"),
        ("GAMES/SAVES/SLOT1.SAV", 6, "2001-07-04 23:59:58"),
        ("GAMES/TETRIS.PRG", 70000, "1991-11-30 08:01:10"),
        ("README.TXT", 3000, "1994-03-05 14:22:36", "read-only"),
    ])
    msa = tree_of([
        ("AUTO", None, "1992-08-09 10:11:12"),
        ("AUTO/BOOT.PRG", 12345, "1992-08-09 10:11:14"),
        ("DESKTOP.INF", 512, "1993-01-01 00:00:00"),
    ])
    dim = tree_of([
        ("DEMO", None, "1998-04-05 06:07:08"),
        ("DEMO/PART1.DAT", 20000, "1998-04-05 06:07:10"),
        ("DEMO/PART2.DAT", 30000, "1998-04-05 06:07:12"),
        ("INFO.TXT", 1500, "1998-04-06 18:30:00", "read-only"),
    ])
    disk_c = tree_of([
        ("PROGRAMS", None, "1995-06-07 08:09:10"),
        ("PROGRAMS/EDIT.PRG", 40000, "1995-06-07 08:09:12"),
    ])
    disk_d = tree_of([
        ("DATA", None, "1996-10-11 12:13:14"),
        ("DATA/LEVELS", None, "1996-10-11 12:13:16"),
        ("DATA/LEVELS/L1.DAT", 100000, "1996-10-12 01:02:04"),
        ("DATA/SCORES.TXT", 777, "1997-02-28 23:59:58"),
        ("DATA/README.1ST", 99, "1997-03-01 00:00:00", "read-only"),
    ])
    stx = tree_of([
        ("HISCORE.DAT", 2000, "1988-12-24 18:00:00"),
        ("LEVELS", None, "1988-12-20 09:10:12"),
        ("LEVELS/WORLD1.MAP", 9000, "1988-12-20 09:10:14"),
    ])
    hd = hd_tree({"C": disk_c, "D": disk_d})
    # A hard disk whose middle partition is a new, empty volume: its drive
    # shows as an empty folder, and copying everything out makes that folder.
    gap_c = tree_of([("AUTOEXEC.BAT", 321, "1993-04-05 06:07:08")])
    gap_e = tree_of([
        ("TOOLS", None, "1994-05-06 07:08:10"),
        ("TOOLS/DISKED.PRG", 54321, "1994-05-06 07:08:12"),
    ])
    gap = hd_tree({"C": gap_c, "D": {}, "E": gap_e})
    gap["D"] = Node(True)  # listed: the drive holds nothing that implies it
    return [
        Scenario("floppy", "nested.st", "floppy", floppy, ["GAMES", "SAVES"], "GAMES",
                 ["GAMES/TETRIS.PRG", "GAMES/SAVES"]),
        Scenario("msa", "demo.msa", "msa", msa, ["AUTO"], "", ["DESKTOP.INF"]),
        Scenario("hard disk", "disk.ahd", "hd", hd, ["D", "DATA", "LEVELS"], "C",
                 ["D/DATA/LEVELS", "D/DATA/SCORES.TXT"],
                 partitions={"C": (2, 16384), "D": (2 + 16384, 16384)},
                 volumes={"C": disk_c, "D": disk_d}),
        Scenario("dim", "sectors.dim", "dim", dim, ["DEMO"], "", ["DEMO/PART2.DAT"],
                 steps=("open", "browse folders", "copy out", "copy in refused", "delete", "leave")),
        Scenario("stx", "game.stx", "stx", stx, ["LEVELS"], "", ["LEVELS/WORLD1.MAP"],
                 steps=("open", "browse folders", "copy out", "copy in refused", "leave")),
        Scenario("new image", "new.st", "floppy", new_image_tree(), [], "", [],
                 steps=("create with Alt+F5", "open", "leave"), made_by_test=False),
        Scenario("empty drive", "gap.ahd", "hd", gap, ["D"], "", [],
                 # 8 MB each: below 4085 clusters mtools would write 12-bit entries
                 # into the 16-bit FAT that mkfs.fat -A gives a partition.
                 partitions={"C": (2, 16384), "D": (2 + 16384, 16384), "E": (2 + 32768, 16384)},
                 steps=("open", "browse folders", "copy out", "leave", "as the tools read it"),
                 volumes={"C": gap_c, "D": {}, "E": gap_e}),
        # mkfs.fat -A with nothing copied in: opens with no rows at all.
        Scenario("empty floppy", "blank.st", "floppy", {}, [], "", [],
                 steps=("open", "copy out", "leave", "as the tools read it")),
    ]


def hd_tree(volumes):
    """The items of a hard disk as paths under their drive letters; drive folders implied."""
    tree = {}
    for letter, part in volumes.items():
        tree[letter] = Node(True, listed=False)
        for p, n in part.items():
            tree[letter + "/" + p] = n
    return tree


def new_image_tree():
    """What a new image holds after the host files were packed into it."""
    # A folder the plug-in creates is stamped with the time of the copy.
    return {p: Node(n.folder, n.data, None if n.folder else n.mtime) for p, n in HOST_FILES.items()}


def make_images(work, scratch):
    """All images into the work folder; the scenarios that use them."""
    cases = scenarios()
    for case in cases:
        if not case.made_by_test:
            continue
        path = os.path.join(work, case.image)
        if case.kind == "floppy":
            make_fat(path, 720, case.tree, scratch)
        elif case.kind == "dim":
            st = os.path.join(scratch, "dim-source.st")
            make_fat(st, 720, case.tree, scratch)
            with open(st, "rb") as f, open(path, "wb") as g:
                g.write(DIM_HEADER + f.read())
        elif case.kind == "stx":
            st = os.path.join(scratch, "stx-source.st")
            make_fat(st, 720, case.tree, scratch)
            with open(st, "rb") as f, open(path, "wb") as g:
                g.write(stx_recording(f.read()))
        elif case.kind == "msa":
            st = os.path.join(scratch, "msa-source.st")
            make_fat(st, 720, case.tree, scratch)
            msa = st[:-3] + ".msa"
            if os.path.exists(msa):
                os.remove(msa)
            run(["hmsa", st], check=False)  # exits non-zero even when it worked
            if not os.path.exists(msa):
                raise StepFailed("hmsa did not write %s" % msa)
            shutil.move(msa, path)
        else:
            make_hd(path, case.partitions, case.volumes, scratch)
    return cases


def stx_recording(raw):
    """An STX recording of a 720 KB floppy as a protected disk has it: the
    boot track and the root folder's behind descriptors, in a shuffled order,
    with a track image and a decoy, the other tracks plain."""
    sectors = make_stx.floppy_sectors(raw, 2, 9)
    decoy = b"\xe5" * 512
    tracks = []
    for t, s in sorted(sectors):
        if t == 0:
            tracks.append(make_stx.described_track(sectors, t, s, order=[9, 7, 5, 3, 1, 2, 4, 6, 8],
                                                   extra=[(0, make_stx.Sector(33, s, 1, decoy))],
                                                   track_image=True, in_image=(1, 2)))
        else:
            tracks.append(make_stx.plain_track(sectors, t, s))
    return make_stx.write_stx(tracks)


# ------------------------------------------------------- reading the image

def children(tree, folder):
    """Names of the items directly inside folder ("" = root)."""
    prefix = folder + "/" if folder else ""
    return {p[len(prefix):] for p in tree if p.startswith(prefix) and "/" not in p[len(prefix):]}


def volumes_of(case, work, scratch):
    """(path prefix, mtools image argument, fsck arguments) for each volume of the image."""
    path = os.path.join(work, case.image)
    if case.kind == "floppy":
        return [("", path, ["-n", path])]
    if case.kind == "dim":
        with open(path, "rb") as f:
            header, sectors = f.read(len(DIM_HEADER)), f.read()
        if header != DIM_HEADER:
            raise StepFailed("the DIM header changed: %s" % header.hex())
        st = os.path.join(scratch, "check-dim.st")
        with open(st, "wb") as f:
            f.write(sectors)
        return [("", st, ["-n", st])]
    if case.kind == "msa":
        copy = os.path.join(scratch, "check.msa")
        shutil.copyfile(path, copy)
        st = copy[:-4] + ".st"
        if os.path.exists(st):
            os.remove(st)
        run(["hmsa", copy], check=False)
        if not os.path.exists(st):
            raise StepFailed("hmsa could not turn the MSA image back into sectors")
        return [("", st, ["-n", st])]
    out = []
    for letter, (start, length) in sorted(case.partitions.items()):
        part = os.path.join(scratch, "check-%s.img" % letter)
        with open(path, "rb") as f, open(part, "wb") as g:
            f.seek(start * SECTOR)
            g.write(f.read(length * SECTOR))
        out.append((letter + "/", "%s@@%d" % (path, start * SECTOR), ["-n", "-A", part]))
    return out


def check_with_mtools(case, work, scratch):
    """The image's items, sizes and bytes as mtools reads them, against the expected tree."""
    seen = {}
    for prefix, image, fsck in volumes_of(case, work, scratch):
        if prefix:
            seen[prefix[:-1]] = None
        p = run(["mdir", "-/", "-b", "-i", image, "::"], check=False)
        # mdir finds no "::" in a volume that holds nothing, and says so with status 1.
        empty = p.returncode == 1 and not p.stdout.strip() and b'"::" not found' in p.stderr
        if p.returncode != 0 and not empty:
            raise StepFailed("mdir -i %s failed (%d): %s" % (image, p.returncode,
                                                            p.stderr.decode(errors="replace").strip()))
        listing = p.stdout.decode()
        for line in listing.splitlines():
            if not line.startswith("::/"):
                continue
            inner = line[3:]
            if inner.endswith("/"):
                seen[prefix + inner[:-1]] = None
            else:
                seen[prefix + inner] = run(["mcopy", "-n", "-i", image, "::/" + inner, "-"]).stdout
        p = run(["fsck.fat"] + fsck, check=False)
        text = (p.stdout + p.stderr).decode(errors="replace")
        odd = [l for l in text.splitlines() if not any(r.match(l) for r in FSCK_HARMLESS)]
        if p.returncode not in (0, 1) or odd:
            raise StepFailed("fsck.fat %s reports: %s" % (" ".join(fsck), " | ".join(odd) or text))
    expected = {p: (None if n.folder else n.data) for p, n in case.tree.items()}
    if set(seen) != set(expected):
        raise StepFailed("mtools sees %s, expected %s" % (
            describe_difference(set(seen), set(expected)), case.label))
    for p, data in expected.items():
        if data is not None and seen[p] != data:
            raise StepFailed("mtools reads different bytes for %s" % p)


def check_with_host_tool(args, case, work):
    """The listing of the project's host tool against the expected tree (sizes, times)."""
    p = run([args.host, "--plugin", args.plugin, "list", os.path.join(work, case.image), "--raw-json"])
    listed = {}
    for e in json.loads(p.stdout.decode()):
        listed[e["path"].rstrip("/")] = e
    expected = {p: n for p, n in case.tree.items() if n.listed}
    if set(listed) != set(expected):
        raise StepFailed("host tool lists %s" % describe_difference(set(listed), set(expected)))
    for path, node in expected.items():
        e = listed[path]
        if (e["folder"] != node.folder or (not node.folder and e["size"] != len(node.data))
                or e["attributes"] != node.mode_bits()):
            raise StepFailed("host tool: %s listed as %s" % (path, e))
        if node.mtime is not None and "%s %s" % (e["date"], e["time"]) != stamp_text(node.mtime):
            raise StepFailed("host tool: %s dated %s %s, expected %s" % (
                path, e["date"], e["time"], stamp_text(node.mtime)))


def words(text):
    """The words of a text, lower case, one space between them: what OCR and source share."""
    return " ".join(re.findall(r"[a-z0-9]+", text.lower()))


def describe_difference(got, want):
    """Which names are missing and which are extra."""
    parts = []
    if want - got:
        parts.append("missing " + ", ".join(sorted(want - got)))
    if got - want:
        parts.append("extra " + ", ".join(sorted(got - want)))
    return "; ".join(parts) or "the same"


# ------------------------------------------------------------ the desktop

# The packers Double Commander registers by itself in a new configuration
# (extension, library below its own folder, flags), as it writes them.
DC_OWN_PACKERS = [
    ("zip", "zip", 735), ("jar", "zip", 990), ("tar", "zip", 223), ("bz2", "zip", 91), ("tbz", "zip", 95),
    ("gz", "zip", 91), ("tgz", "zip", 95), ("lzma", "zip", 1), ("tlz", "zip", 95), ("xz", "zip", 91),
    ("zst", "zip", 91), ("txz", "zip", 95), ("zipx", "zip", 223), ("cpio", "cpio", 4), ("deb", "deb", 4),
    ("rpm", "rpm", 4)]
# unrar (rar, 607) is left out: without libunrar, which Debian keeps in non-free, Ctrl+PgDn
# shows its "Cannot load library libunrar.so" box before a plug-in opens the file.
# What the user types when Double Commander asks which endings the plug-in is for.
PLUGIN_ENDINGS = "st msa dim ahd stx"


def config_xml():
    """doublecmd.xml as a new user has it (Double Commander's own packers, no Tarnwick yet),
    with byte sizes, full dates and a log."""
    columns = [("Name", "GETFILENAMENOEXT", 230, 0), ("Ext", "GETFILEEXT", 50, 0),
               ("Size", "GETFILESIZE", 85, 1), ("Date", "GETFILETIME", 180, 0),
               ("Attr", "GETFILEATTR", 90, 0)]
    cols = "".join("""
          <Column>
            <Title>%s</Title>
            <FuncString>[DC().%s{}]</FuncString>
            <Width>%d</Width>
            <Align>%d</Align>
          </Column>""" % c for c in columns)
    plugins = "".join("""
      <WcxPlugin Enabled="True">
        <ArchiveExt>%s</ArchiveExt>
        <Path>%%commander_path%%/plugins/wcx/%s/%s.wcx</Path>
        <Flags>%d</Flags>
      </WcxPlugin>""" % (ext, lib, lib, flags) for ext, lib, flags in DC_OWN_PACKERS)
    return """<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
  <MainWindow>
    <Position Save="False">
      <Left>0</Left>
      <Top>0</Top>
      <Width>%d</Width>
      <Height>%d</Height>
      <Maximized>False</Maximized>
    </Position>
  </MainWindow>
  <Behaviours>
    <FileSizeFormat>1</FileSizeFormat>
    <DateTimeFormat>yyyy-mm-dd hh:nn:ss</DateTimeFormat>
  </Behaviours>
  <ColumnsSets>
    <ColumnsSet>
      <Name>Default</Name>
      <Columns>%s
      </Columns>
    </ColumnsSet>
  </ColumnsSets>
  <Log Enabled="True" Count="0" LogFileWithDateInName="False">
    <FileName>%%DC_CONFIG_PATH%%/doublecmd.log</FileName>
    <Options>1023</Options>
  </Log>
  <Plugins>
    <WcxPlugins>%s
    </WcxPlugins>
  </Plugins>
</doublecmd>
""" % (SCREEN[0], SCREEN[1], cols, plugins)


@dataclass
class Row:
    """One row of a file panel as Double Commander shows it."""
    name: str
    folder: bool
    size: int
    date: str
    mode: str


class Desktop:
    """Xvfb with Double Commander on it, and the user's hands."""

    def __init__(self, args, log_dir, work, host_dir):
        self.args = args
        self.log_dir = log_dir
        self.shots = 0
        self.last_shot = None
        self.procs = []
        self.cfg = os.path.join(log_dir, "doublecmd-config")
        shutil.rmtree(self.cfg, ignore_errors=True)
        os.makedirs(self.cfg)
        with open(os.path.join(self.cfg, "doublecmd.xml"), "w") as f:
            f.write(config_xml())
        self.config_file = os.path.join(self.cfg, "doublecmd.xml")
        self.dc_log = os.path.join(self.cfg, "doublecmd.log")
        self.dc_out = os.path.join(log_dir, "doublecmd-output.txt")
        # a home of its own: a file dialog that remembers nothing, the plug-in folder below it
        self.env = dict(ENV, HOME=os.path.join(log_dir, "home"))
        os.makedirs(self.env["HOME"], exist_ok=True)
        self.left, self.right = work, host_dir
        self.main = None

    def start(self):
        """Xvfb, then Double Commander on it."""
        self._start_x()
        self._start_dc(self.left, self.right)

    def _start_x(self):
        """Xvfb on a free display number (-displayfd tells which)."""
        r, w = os.pipe()
        x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % SCREEN,
                              "-nolisten", "tcp"], pass_fds=(w,), env=ENV,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(x)
        number = b""
        end = time.monotonic() + 15
        while not number.endswith(b"\n"):
            if time.monotonic() > end or x.poll() is not None:
                raise StepFailed("Xvfb did not start")
            chunk = os.read(r, 16)
            if not chunk:
                raise StepFailed("Xvfb did not report its display")
            number += chunk
        os.close(r)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_dc(self, left, right):
        """Double Commander with the test's configuration; waits for its main window."""
        out = open(self.dc_out, "wb")
        self.dc = subprocess.Popen(["doublecmd", "--config-dir=" + self.cfg, "--no-splash",
                                    "-L", left, "-R", right], env=self.env,
                                   stdout=out, stderr=subprocess.STDOUT, cwd=self.log_dir)
        self.procs.append(self.dc)

        def main_window():
            if self.dc.poll() is not None:
                raise Fatal("Double Commander exited with %d" % self.dc.returncode)
            for wid, name in self.windows().items():
                if name.startswith("Double Commander"):
                    return wid
            return None
        self.main = wait_until("Double Commander's main window", main_window)
        self.xdo("windowmove", "--sync", self.main, "0", "0")
        self.xdo("windowsize", "--sync", self.main, str(SCREEN[0]), str(SCREEN[1]))

    def restart(self, left, right):
        """Double Commander closed and started again (as a user does after installing a plug-in)."""
        self.dc.terminate()
        try:
            self.dc.wait(20)
        except subprocess.TimeoutExpired:
            self.dc.kill()
            self.dc.wait()
        self.procs.remove(self.dc)
        self.left, self.right = left, right
        self._start_dc(left, right)

    def origin(self, wid):
        """The top left corner of a window on the screen."""
        out = self.xdo("getwindowgeometry", "--shell", wid)
        fields = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(fields["X"]), int(fields["Y"])

    def close(self):
        """End what the test started, newest first."""
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    # -- X primitives
    def xdo(self, *args, check=True):
        """Run xdotool on the test's display; its output."""
        try:
            p = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                               capture_output=True, text=True, timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise StepFailed("xdotool %s did not end within %ds" % (" ".join(map(str, args)), PATIENCE))
        if check and p.returncode != 0:
            raise StepFailed("xdotool %s: %s" % (" ".join(map(str, args)), p.stderr.strip()))
        return p.stdout

    def windows(self):
        """Visible named windows: id -> title."""
        out = self.xdo("search", "--onlyvisible", "--name", ".", check=False)
        result = {}
        for wid in out.split():
            name = self.xdo("getwindowname", wid, check=False).strip()
            if name and name != "doublecmd":
                result[wid] = name
        return result

    def dialogs(self):
        """Visible windows other than the main window: id -> title."""
        return {w: n for w, n in self.windows().items() if w != self.main}

    def key(self, *keys):
        """Press keys in turn."""
        self.xdo("key", "--delay", "40", *keys)

    def type(self, text):
        """Type text."""
        self.xdo("type", "--delay", "15", text)

    def click(self, x, y):
        """A left click at a screen position."""
        self.xdo("mousemove", "--sync", x, y)
        self.xdo("click", "1")

    def shot(self, name):
        """A screenshot of the whole screen into the log folder; its path."""
        self.shots += 1
        path = os.path.join(self.log_dir, "%02d-%s.png" % (self.shots, re.sub(r"[^\w.-]+", "-", name)))
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=30,
                       capture_output=True)
        self.last_shot = path
        return path

    def read_window_text(self, wid):
        """The text a window shows, read from a screenshot of it by tesseract."""
        raw = os.path.join(self.log_dir, "ocr-window.png")
        big = os.path.join(self.log_dir, "ocr-large.png")
        subprocess.run(["import", "-window", wid, raw], env=self.env, timeout=30, check=True,
                       capture_output=True)
        # Three times larger and grey: tesseract reads the dialog's small font reliably then.
        run(["convert", raw, "-colorspace", "Gray", "-filter", "Lanczos", "-resize", "300%", big])
        return run(["tesseract", big, "stdout", "--psm", "6"], timeout=60).stdout.decode(errors="replace")

    def save_window(self, path):
        """The main window alone, for the documentation."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        subprocess.run(["import", "-window", self.main, path], env=self.env, timeout=30,
                       check=True, capture_output=True)

    # -- the clipboard
    def _clipboard(self):
        """The clipboard's text, or None while nobody offers one."""
        try:
            p = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                               capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None  # the owner has not answered yet: asked again by the wait
        return p.stdout.decode() if p.returncode == 0 else None

    def _clear_clipboard(self):
        """Put a marker text on the clipboard, so that a change can be told; the marker and
        the xclip that holds it."""
        marker = "tarnwick-marker-%d" % time.monotonic_ns()
        p = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=self.env,
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        p.stdin.write(marker.encode())
        p.stdin.close()
        # Earlier markers' xclip ended when Double Commander took the clipboard.
        self.procs = [q for q in self.procs if q.poll() is None] + [p]
        wait_until("the clipboard marker", lambda: self._clipboard() == marker)
        return marker, p

    def _copy(self, what, keys):
        """Run the keys that put text on the clipboard; that text.  Double Commander copies
        an empty text (nothing marked) by taking the clipboard and offering no text: the
        marker's xclip ends and the clipboard stays without text; that is ""."""
        marker, holder = self._clear_clipboard()
        keys()
        textless = []

        def copied():
            t = self._clipboard()
            if t not in (None, marker):
                return (t,)
            if t is None and holder.poll() is not None:
                textless.append(time.monotonic())
                # Taken, and still no text a moment later: an empty copy, not one half made.
                if textless[-1] - textless[0] >= 1.0:
                    return ("",)
            return None
        return wait_until(what, copied)[0]

    def _copy_columns(self):
        """Mark > Copy all shown columns (the menu's second item from the bottom)."""
        before = self.xdo("search", "--onlyvisible", "--class", "doublecmd", check=False).split()
        self.key("alt+m")
        wait_until("the Mark menu", lambda: len(self.xdo(
            "search", "--onlyvisible", "--class", "doublecmd", check=False).split()) > len(before))
        self.key("Up", "Up", "Return")

    def command_line_text(self):
        """What the command line holds (it has the keyboard): selected and copied."""
        return self._copy("the command line's text", lambda: self.key("shift+Home", "ctrl+c"))

    # -- the file panel
    def marked_rows(self):
        """The marked rows of the active panel, in panel order (what a user sees)."""
        text = self._copy("the panel's columns on the clipboard", self._copy_columns)
        return [parse_row(line) for line in text.splitlines() if line.strip()]

    def panel_rows(self):
        """All rows of the active panel except [..], in panel order."""
        self.key("ctrl+a")
        try:
            return self.marked_rows()
        finally:
            self.key(KEY_UNMARK_ALL)

    def cursor_path(self):
        """The full path of the item under the cursor (Ctrl+Shift+C), with no marks set."""
        self.key(KEY_UNMARK_ALL)
        return self._copy("the full name on the clipboard", lambda: self.key("ctrl+shift+c")).strip()

    def cursor_to(self, index):
        """Put the cursor on row index (0 = first row after [..])."""
        self.key("Home", *(["Down"] * (index + 1)))

    def wait_dialog(self, title, timeout=PATIENCE):
        """A dialog whose title matches; its id."""
        def find():
            for wid, name in self.dialogs().items():
                if re.fullmatch(title, name):
                    return wid
            return None
        return wait_until("a dialog titled %r" % title, find, timeout)

    def wait_no_dialog(self, timeout=PATIENCE):
        """Until no dialog is open."""
        wait_until("the dialogs to close (open: %s)" % ", ".join(self.dialogs().values()),
                   lambda: not self.dialogs(), timeout)

    def log_lines(self):
        """What Double Commander has logged so far."""
        try:
            with open(self.dc_log, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def logged_errors(self, start):
        """The error lines logged after line start."""
        return [l for l in self.log_lines()[start:] if re.search(r"\b(Error|Failed)\b", l)]

    def wait_logged(self, pattern, start, count=1, timeout=PATIENCE, error_expected=False):
        """Until count log lines after line start match pattern; fails on an error line
        (unless an error is what is expected)."""
        def done():
            new = self.log_lines()[start:]
            errors = self.logged_errors(start)
            if errors and not error_expected:
                raise Fatal("Double Commander logged: " + " | ".join(errors))
            return len([l for l in new if re.search(pattern, l)]) >= count
        try:
            wait_until("the log line %r" % pattern, done, timeout)
        except Fatal:
            raise
        except StepFailed as e:
            raise StepFailed("%s (open dialogs: %s)" % (e, ", ".join(self.dialogs().values()) or "none"))


def parse_row(line):
    """A panel row from one line of 'Copy all shown columns': name, ext, size, date, attr."""
    cells = line.split("\t")
    if len(cells) != 5:
        raise StepFailed("unexpected panel line %r" % line)
    name, ext, size, date, mode = cells
    folder = size.strip() == "<DIR>"
    if folder and name.startswith("[") and name.endswith("]"):
        name = name[1:-1]
    elif ext:
        name = name + "." + ext
    digits = re.sub(r"\D", "", size)
    return Row(name, folder, 0 if folder else int(digits or -1), date.strip(), mode.strip())


# -------------------------------------------------------------- the steps

class Run:
    """One pass through all scenarios with a pass/fail count."""

    def __init__(self, args):
        self.args = args
        self.passed = 0
        self.failed = 0
        self.log_dir = os.path.abspath(args.log_dir)
        shutil.rmtree(self.log_dir, ignore_errors=True)
        os.makedirs(self.log_dir)
        self.scratch = os.path.join(self.log_dir, "scratch")
        self.work = os.path.join(self.log_dir, "images")
        self.host_dir = os.path.join(self.log_dir, "host")
        self.out_dir = os.path.join(self.log_dir, "extracted")
        # where the user saved the zip, and the plug-in folder the library is copied to
        self.downloads = os.path.join(self.log_dir, "downloads")
        self.plugin_dir = os.path.join(self.log_dir, "home", ".local", "lib", "doublecmd", "plugins", "wcx",
                                       "tarnwick")
        for d in (self.scratch, self.work, self.host_dir, self.out_dir, self.downloads, self.plugin_dir):
            os.makedirs(d)
        shutil.copyfile(args.zip, os.path.join(self.downloads, os.path.basename(args.zip)))
        self.desk = None

    def result(self, name, ok, detail=""):
        """Count and print one check."""
        if ok:
            self.passed += 1
            print("PASS %s" % name, flush=True)
        else:
            self.failed += 1
            print("FAIL %s: %s" % (name, detail), flush=True)

    def step(self, name, fn):
        """Run one step; a failure is counted, reported with the evidence, and raised on."""
        try:
            fn()
        except (StepFailed, subprocess.TimeoutExpired, OSError, ValueError) as e:
            shot = self.desk.shot("failed-" + name) if self.desk else None
            self.result(name, False, str(e))
            self.report_evidence(shot)
            raise StepFailed(name)
        shot = self.desk.shot(name)
        self.result(name, True)
        return shot

    def report_evidence(self, shot):
        """What Double Commander logged and the last screenshot, for a failure."""
        if not self.desk:
            return
        print("---- Double Commander log (%s):" % self.desk.dc_log)
        for line in self.desk.log_lines()[-30:]:
            print("  " + line)
        try:
            with open(self.desk.dc_out, encoding="utf-8", errors="replace") as f:
                tail = f.read().splitlines()[-15:]
            print("---- Double Commander output (%s), last lines:" % self.desk.dc_out)
            for line in tail:
                print("  " + line)
        except OSError:
            pass
        print("---- last screenshot: %s" % (shot or self.desk.last_shot), flush=True)

    # -- panel expectations
    def expect_panel(self, case, folder):
        """The active panel shows exactly the items of folder, as folders and files with real sizes and times."""
        rows = self.desk.panel_rows()
        names = {r.name for r in rows}
        want = children(case.tree, folder)
        if names != want:
            raise StepFailed("panel shows %s" % describe_difference(names, want))
        for r in rows:
            node = case.tree[(folder + "/" if folder else "") + r.name]
            if r.folder != node.folder:
                raise StepFailed("%s shown as a %s" % (r.name, "folder" if r.folder else "file"))
            if not node.folder and r.size != len(node.data):
                raise StepFailed("%s shown with size %d, it has %d bytes" % (r.name, r.size, len(node.data)))
            if node.mtime is not None and r.date != stamp_text(node.mtime):
                raise StepFailed("%s shown dated %s, expected %s" % (r.name, r.date, stamp_text(node.mtime)))
            if node.listed and r.mode != node.mode_text():
                raise StepFailed("%s shown with permissions %s, expected %s" % (r.name, r.mode, node.mode_text()))
        return rows

    def at(self, path):
        """Whether the active panel is in the folder path: the first row's full name is in it,
        or, in an empty folder, the cursor stays on [..], whose full name is the folder."""
        self.desk.cursor_to(0)
        got = self.desk.cursor_path()
        if os.path.dirname(got) == path:
            return True
        return got.rstrip("/") == path and not self.desk.panel_rows()

    def expect_location(self, path):
        """The active panel is in the folder path."""
        wait_until("the panel to show %s" % path, lambda: self.at(path), interval=0.3)

    def goto_row(self, rows, name):
        """Cursor onto the row called name."""
        for i, r in enumerate(rows):
            if r.name == name:
                self.desk.cursor_to(i)
                return
        raise StepFailed("no row %s in the panel" % name)

    # -- one image
    def image_path(self, case, inner=""):
        """The path Double Commander shows for a folder inside the image."""
        base = os.path.join(self.work, case.image)
        return base + ("/" + inner if inner else "")

    def open_image(self, case):
        """A click on the image, Ctrl+PgDn: the panel shows the image's root."""
        d = self.desk
        d.click(LEFT_PANEL_X, ROW_FIRST_Y)  # the [..] row: the panel gets the keyboard
        self.expect_location(self.work)
        rows = wait_until("%s in the panel" % case.image,
                          lambda: (lambda r: r if case.image in [x.name for x in r] else None)(d.panel_rows()),
                          interval=0.5)
        index = [r.name for r in rows].index(case.image)
        d.click(LEFT_PANEL_X, ROW_FIRST_Y + ROW_PITCH * (index + 1))
        target = os.path.join(self.work, case.image)
        if d.cursor_path() != target:
            d.cursor_to(index)  # the click missed (another font): keyboard instead
            if d.cursor_path() != target:
                raise StepFailed("cursor not on %s" % case.image)
        d.key("ctrl+Next")
        self.expect_location(target)
        self.expect_panel(case, "")
        if case is self.cases[0] and self.args.docs_shot:
            d.save_window(self.args.docs_shot)

    def browse(self, case):
        """Into each folder of the browse list and back out again, the panel right at each level."""
        d = self.desk
        inner = ""
        for name in case.browse:
            rows = self.expect_panel(case, inner)
            self.goto_row(rows, name)
            d.key("Return")
            inner = (inner + "/" if inner else "") + name
            self.expect_location(self.image_path(case, inner))
            self.expect_panel(case, inner)
        d.shot("%s-deepest" % case.label)
        while inner:
            d.key("ctrl+Prior")
            inner = inner.rpartition("/")[0]
            self.expect_location(self.image_path(case, inner))
            self.expect_panel(case, inner)

    def copy_out(self, case):
        """Everything at the image's root marked, F5, a target typed, Return: the host gets it all."""
        d = self.desk
        target = os.path.join(self.out_dir, re.sub(r"\W+", "-", case.label))
        os.makedirs(target)
        start = len(d.log_lines())
        d.key("ctrl+a", "F5")
        if children(case.tree, ""):
            d.wait_dialog(r"Copy file\(s\)")
            d.type(target + "/")
            d.key("Return")
            files = [p for p, n in case.tree.items() if not n.folder]
            d.wait_logged(r"Done: Extract file .* -> " + re.escape(target), start, count=len(files))
            d.wait_no_dialog()
        else:
            # Nothing to mark, so F5 has nothing to copy and asks nothing.  A round trip
            # through the clipboard shows that the keys were handled.
            d.cursor_path()
            if d.dialogs():
                raise StepFailed("F5 in an empty image opened %s" % ", ".join(d.dialogs().values()))
            errors = d.logged_errors(start)
            if errors:
                raise StepFailed("Double Commander logged: " + " | ".join(errors))
        d.key(KEY_UNMARK_ALL)
        for path, node in case.tree.items():
            full = os.path.join(target, *path.split("/"))
            if node.folder:
                if not os.path.isdir(full):
                    raise StepFailed("no folder %s" % full)
            else:
                with open(full, "rb") as f:
                    if f.read() != node.data:
                        raise StepFailed("%s differs from the file in the image" % full)
            if node.mtime is not None:
                # Folders are stamped when their last file is written; wait for it.
                wait_until("the time of %s" % full, lambda: int(os.stat(full).st_mtime) == node.mtime)
        extra = set()
        for dirpath, dirnames, filenames in os.walk(target):
            for n in dirnames + filenames:
                rel = os.path.relpath(os.path.join(dirpath, n), target).replace(os.sep, "/")
                if rel not in case.tree:
                    extra.add(rel)
        if extra:
            raise StepFailed("extra host files: %s" % ", ".join(sorted(extra)))

    def open_options(self, folder):
        """The command line opens Options at the packer plug-ins (the panel in folder first
        answers keys); the Options window at the top left, 1200 by 700, with the keyboard."""
        d = self.desk

        def ready():
            # The first keys after the start: the main window and its panel get the
            # keyboard (again on each try), and Double Commander answers them.
            d.xdo("windowfocus", "--sync", d.main, check=False)
            d.click(LEFT_PANEL_X, ROW_FIRST_Y)  # the [..] row
            return self.at(folder)
        wait_until("Double Commander to answer keys in %s" % folder, ready, interval=1)
        command = "cm_Options TfrmOptionsPluginsWCX"  # Options, at its packer plug-ins page

        def typed():
            # Return runs the command line only once it surely holds the command: a Return
            # that reached the panel instead would enter the row under the cursor.
            d.click(SCREEN[0] // 2, COMMAND_LINE_Y)
            d.type(command)
            try:
                if d.command_line_text() == command:
                    return True
            except StepFailed:
                pass
            d.key("Escape")  # empties the command line for the next try
            return False
        wait_until("the command line to hold %r" % command, typed, interval=1)
        d.key("End", "Return")
        options = d.wait_dialog(r"Options")
        d.xdo("windowmove", "--sync", options, "0", "0")
        d.xdo("windowsize", "--sync", options, "1200", "700")
        d.xdo("windowfocus", "--sync", options)
        return options

    def install_from_zip(self):
        """The zip opened with Enter shows pluginst.inf and tarnwick.wcx (Double Commander 1.0
        offers no installation from pluginst.inf, so the user copies the library out): F5 puts
        tarnwick.wcx into the plug-in folder in the other panel, byte for byte the tested library."""
        d = self.desk
        zip_path = os.path.join(self.downloads, os.path.basename(self.args.zip))
        wait_until("Double Commander to answer keys", lambda: (
            d.xdo("windowfocus", "--sync", d.main, check=False),
            d.click(LEFT_PANEL_X, ROW_FIRST_Y), self.at(self.downloads))[-1], interval=1)
        rows = d.panel_rows()
        self.goto_row(rows, os.path.basename(zip_path))
        d.key("Return")
        self.expect_location(zip_path)
        rows = d.panel_rows()
        if sorted(r.name for r in rows) != ["pluginst.inf", "tarnwick.wcx"]:
            raise StepFailed("the zip shows %s" % [r.name for r in rows])
        d.key(KEY_UNMARK_ALL)
        self.goto_row(rows, "tarnwick.wcx")
        d.key("Insert")
        start = len(d.log_lines())
        d.key("F5")
        d.wait_dialog(r"Copy file\(s\)")
        d.key("Return")
        d.wait_logged(r"Done: Extract file .* -> " + re.escape(self.plugin_dir), start)
        d.wait_no_dialog()
        installed = os.path.join(self.plugin_dir, "tarnwick.wcx")
        with open(installed, "rb") as f, open(self.args.plugin, "rb") as g:
            if f.read() != g.read():
                raise StepFailed("the library copied out of the zip is not the tested one")
        d.key(KEY_UNMARK_ALL, "ctrl+Prior")
        self.expect_location(self.downloads)

    def register(self):
        """Options > Plugins WCX > Add: the file dialog takes the installed library's path,
        Double Commander asks for the endings ("st msa dim ahd"), OK: doublecmd.xml names the
        library for each of the four."""
        d = self.desk
        installed = os.path.join(self.plugin_dir, "tarnwick.wcx")
        options = self.open_options(self.downloads)
        d.click(*OPTIONS_ADD)
        chooser = d.wait_dialog(r"Open existing file")

        def location_typed():
            # the location field opens with Ctrl+L; keys typed while it opens may be lost,
            # so what it holds is read back before Return
            d.xdo("windowfocus", "--sync", chooser, check=False)
            d.key("ctrl+l")
            d.key("ctrl+a")
            d.type(installed)
            return d._copy("the file dialog's location", lambda: d.key("ctrl+a", "ctrl+c")).strip() == installed
        wait_until("the file dialog to hold %s" % installed, location_typed, interval=1)
        d.key("Return")
        ask = d.wait_dialog(r"Enter extension")
        d.xdo("windowfocus", "--sync", ask, check=False)
        d.type(PLUGIN_ENDINGS)
        d.key("Return")
        wait_until("the endings question to close", lambda: ask not in d.dialogs())
        d.shot("plug-in registered")
        d.xdo("windowfocus", "--sync", options, check=False)
        d.click(*OPTIONS_OK)
        d.wait_no_dialog()

        def registered():
            with open(d.config_file, encoding="utf-8") as f:
                text = f.read()
            found = re.findall(r"<ArchiveExt>(\w+)</ArchiveExt>\s*<Path>([^<]*)</Path>\s*<Flags>(\d+)</Flags>", text)
            return sorted(e for e, path, flags in found if path == installed and flags == "223") == sorted(
                PLUGIN_ENDINGS.split())
        wait_until("doublecmd.xml to name %s for %s" % (installed, PLUGIN_ENDINGS), registered, interval=0.5)

    def restart(self):
        """Double Commander closed and started again, the images in one panel and the host
        files in the other."""
        self.desk.restart(self.work, self.host_dir)

    def configure(self):
        """The command line opens Options at the packer plug-ins; Alt+F (Configure) calls the
        plug-in's ConfigurePacker: Double Commander's own message box shows the about text
        under the plug-in's caption (the text read back by OCR: the box draws it itself)."""
        d = self.desk
        p = run([self.args.host, "--plugin", self.args.plugin, "about"])
        caption, _, text = p.stderr.decode().strip().partition("\n")
        text = text.strip()
        if not caption or not text:
            raise StepFailed("the host tool printed no about text: %r" % p.stderr)

        options = self.open_options(self.work)
        # the plug-in's row (below Double Commander's own four) is the one configured
        d.click(*OPTIONS_TARNWICK_ROW)
        d.key("alt+f")
        box = d.wait_dialog(re.escape(caption))
        d.shot("about box")
        seen = d.read_window_text(box)
        ratio = difflib.SequenceMatcher(None, words(text), words(seen)).ratio()
        if ratio < 0.85:
            raise StepFailed("the box titled %r reads %r, not the about text %r (likeness %.2f)" % (
                caption, seen, text, ratio))
        d.xdo("windowfocus", "--sync", box)
        d.key("Return")
        wait_until("the about box to close", lambda: box not in d.dialogs())
        d.xdo("windowfocus", "--sync", options, check=False)
        d.click(*OPTIONS_CANCEL)  # the list has the keyboard: Escape would stay there
        d.wait_no_dialog()

    def enter(self, case, inner):
        """From the image's root into the folder inner, one level at a time."""
        d = self.desk
        walked = ""
        for name in [p for p in inner.split("/") if p]:
            rows = d.panel_rows()
            self.goto_row(rows, name)
            d.key("Return")
            walked = (walked + "/" if walked else "") + name
            self.expect_location(self.image_path(case, walked))

    def copy_in(self, case):
        """In the other panel everything marked, F5, Return: the files land in the image's folder."""
        d = self.desk
        self.enter(case, case.copy_in_to)
        start = len(d.log_lines())
        d.key("Tab")
        self.expect_location(self.host_dir)
        d.key("ctrl+a", "F5")
        d.wait_dialog(r"Copy file\(s\)")
        d.key("Return")
        d.wait_logged(r"Done: Pack to file " + re.escape(os.path.join(self.work, case.image)), start)
        d.wait_no_dialog()
        d.key(KEY_UNMARK_ALL, "Tab")
        prefix = case.copy_in_to + "/" if case.copy_in_to else ""
        for path, node in HOST_FILES.items():
            # A created folder is stamped by the plug-in at the time of the copy.
            case.tree[prefix + path] = Node(node.folder, node.data, None if node.folder else node.mtime)
        self.expect_location(self.image_path(case, case.copy_in_to))
        wait_until("the new items in the panel", lambda: self.expect_panel(case, case.copy_in_to), interval=0.5)
        check_with_host_tool(self.args, case, self.work)
        check_with_mtools(case, self.work, self.scratch)

    def copy_in_refused(self, case):
        """F5 from the other panel into an image that takes no new files: an error, the image as it was."""
        d = self.desk
        path = os.path.join(self.work, case.image)
        with open(path, "rb") as f:
            before = f.read()
        start = len(d.log_lines())
        d.key("Tab")
        self.expect_location(self.host_dir)
        d.key("ctrl+a", "F5")
        d.wait_dialog(r"Copy file\(s\)")
        d.key("Return")
        d.wait_logged(r"Error: Pack to file %s : Function not supported" % re.escape(path), start,
                      error_expected=True)
        d.shot("%s-refusal" % case.label)
        # The error box offers Skip and Abort; Return takes Skip, which ends the copy, and the
        # copy's progress window then closes by itself. Return goes only to a box that was not
        # open at the last Return: one after the last box would reach the panel and enter the
        # row under the cursor.
        answered = set()
        for _ in range(8):
            shown = d.dialogs()
            if not shown:
                break
            if set(shown) <= answered:
                wait_until("the windows %s to close" % ", ".join(shown.values()),
                           lambda: set(d.dialogs()) != set(shown))
                continue
            d.key("Return")
            answered |= set(shown)
            wait_until("one of the windows %s to close" % ", ".join(shown.values()),
                       lambda: set(shown) - set(d.dialogs()))
        d.wait_no_dialog()
        d.key(KEY_UNMARK_ALL, "Tab")
        with open(path, "rb") as f:
            if f.read() != before:
                raise StepFailed("the refused copy changed the image")
        self.expect_location(self.image_path(case))
        self.expect_panel(case, "")

    def delete(self, case):
        """The listed items marked in their folder, F8, Return: gone from the image."""
        d = self.desk
        folder = os.path.dirname(case.delete[0])
        self.leave_to_root(case)
        self.enter(case, folder)
        rows = d.panel_rows()
        names = [os.path.basename(p) for p in case.delete]
        d.key(KEY_UNMARK_ALL)
        for name in names:
            self.goto_row(rows, name)
            d.key("Insert")
        marked = {r.name for r in d.marked_rows()}
        if marked != set(names):
            raise StepFailed("marked %s instead of %s" % (sorted(marked), sorted(names)))
        start = len(d.log_lines())
        d.key("F8")
        d.wait_dialog(r"Double Commander")
        d.key("Return")
        d.wait_logged(r"Done: Delete file " + re.escape(os.path.join(self.work, case.image)), start)
        d.wait_no_dialog()
        for gone in case.delete:
            for p in [p for p in case.tree if p == gone or p.startswith(gone + "/")]:
                del case.tree[p]
        wait_until("the panel without the deleted items", lambda: self.expect_panel(case, folder), interval=0.5)
        check_with_host_tool(self.args, case, self.work)
        check_with_mtools(case, self.work, self.scratch)

    def create(self, case):
        """In the other panel everything marked, Alt+F5, the new image's name, Return: a new floppy."""
        d = self.desk
        path = os.path.join(self.work, case.image)
        start = len(d.log_lines())
        d.key("Tab")
        self.expect_location(self.host_dir)
        d.key("ctrl+a", "alt+F5")
        dialog = d.wait_dialog(r"Pack files")
        self.choose_packer(dialog, "st")
        x, y = d.origin(dialog)
        d.click(x + PACK_NAME[0], y + PACK_NAME[1])
        d.key("ctrl+a")
        d.type(path)
        d.key("Return")
        d.wait_logged(r"Done: Pack to file " + re.escape(path), start)
        d.wait_no_dialog()
        d.key(KEY_UNMARK_ALL, "Tab")
        check_with_host_tool(self.args, case, self.work)
        check_with_mtools(case, self.work, self.scratch)

    def choose_packer(self, dialog, ending):
        """In the pack dialog: the box "=>" ticked, then the list beside it stepped through
        (Down) until the name the dialog proposes takes the ending, as the user picks it."""
        d = self.desk
        x, y = d.origin(dialog)

        def name():
            d.click(x + PACK_NAME[0], y + PACK_NAME[1])
            return d._copy("the pack dialog's name", lambda: d.key("ctrl+a", "ctrl+c")).strip()
        d.xdo("windowfocus", "--sync", dialog)
        d.click(x + PACK_OTHER_BOX[0], y + PACK_OTHER_BOX[1])  # on: the list's packer is chosen
        for _ in range(24):
            if name().endswith("." + ending):
                return
            # the box off and on again gives it the keyboard; Tab moves to the list
            d.click(x + PACK_OTHER_BOX[0], y + PACK_OTHER_BOX[1])
            d.click(x + PACK_OTHER_BOX[0], y + PACK_OTHER_BOX[1])
            d.key("Tab", "Down")
        raise StepFailed("no packer for .%s in the pack dialog's list (the name reads %s)" % (ending, name()))

    def tools_read(self, case):
        """The project's host tool lists what the panel showed, no item more; mtools agrees."""
        check_with_host_tool(self.args, case, self.work)
        check_with_mtools(case, self.work, self.scratch)

    def leave_to_root(self, case):
        """Ctrl+PgUp until the panel is at the image's root."""
        d = self.desk
        for _ in range(6):
            if self.at(self.image_path(case)):
                return
            d.key("ctrl+Prior")
        raise StepFailed("could not get back to the image's root")

    def leave(self, case):
        """Ctrl+PgUp from the image's root: the panel is back in the host folder, on the image."""
        d = self.desk
        self.leave_to_root(case)
        d.key("ctrl+Prior")
        self.expect_location(self.work)

    def recover(self):
        """After a failure: close dialogs and bring the left panel back to the images' folder."""
        d = self.desk
        for attempt in range(8):
            shown = d.dialogs()
            if not shown:
                break
            # Escape closes most; an error box with Skip/Abort takes its default button. A key
            # that closes nothing in a while is followed by the other one.
            d.key("Escape" if attempt % 2 == 0 else "Return")
            try:
                wait_until("a dialog to close", lambda: set(shown) - set(d.dialogs()), 10)
            except StepFailed:
                pass
        d.click(LEFT_PANEL_X, SCREEN[1] - 150)  # the left panel's empty area: it becomes active
        for _ in range(8):
            try:
                if self.at(self.work):
                    return True
            except StepFailed:
                pass
            d.key("ctrl+Prior")
        return False

    def main(self):
        """Everything; the process exit status."""
        missing = [t for t in TOOLS if not shutil.which(t)]
        if missing:
            print("missing programs: %s (Debian packages: %s)" % (
                ", ".join(missing), " ".join(sorted({TOOLS[t] for t in missing}))))
            print("0 passed, 1 failed")
            return 1
        try:
            self.cases = make_images(self.work, self.scratch)
            write_host_tree(self.host_dir, HOST_FILES)
        except (StepFailed, subprocess.TimeoutExpired, OSError) as e:
            print("FAIL making the images: %s" % e)
            print("0 passed, 1 failed")
            return 1
        self.desk = Desktop(self.args, self.log_dir, self.downloads, self.plugin_dir)
        try:
            try:
                self.desk.start()
                self.step("start Double Commander", lambda: None)
            except (StepFailed, subprocess.TimeoutExpired, OSError) as e:
                self.result("start Double Commander", False, str(e))
                self.report_evidence(None)
                # The images' steps and Configure were not run.
                print("%d passed, %d failed" % (self.passed, self.failed + 1 + sum(len(c.steps) for c in self.cases)))
                return 1
            try:
                # as a user installs the plug-in: from the zip, then a restart
                for name, fn in (("install from the zip", self.install_from_zip),
                                 ("register in Options", self.register),
                                 ("restart Double Commander", self.restart)):
                    self.step(name, fn)
            except StepFailed:
                print("the plug-in is not installed; the images are not tried")
                return self.finish(extra_failed=1 + sum(len(c.steps) for c in self.cases))
            try:
                self.step("Configure shows the about box", self.configure)
            except StepFailed:
                if not self.recover():
                    print("could not bring the panel back; the images are not tried")
                    return self.finish(extra_failed=sum(len(c.steps) for c in self.cases))
            actions = {"open": self.open_image, "browse folders": self.browse,
                       "copy out": self.copy_out, "copy in": self.copy_in, "delete": self.delete,
                       "leave": self.leave, "create with Alt+F5": self.create,
                       "copy in refused": self.copy_in_refused,
                       "as the tools read it": self.tools_read}
            for case in self.cases:
                steps = [(name, actions[name]) for name in case.steps]
                for i, (what, fn) in enumerate(steps):
                    try:
                        self.step("%s: %s" % (case.label, what), lambda: fn(case))
                    except StepFailed:
                        for rest, _ in steps[i + 1:]:
                            self.result("%s: %s" % (case.label, rest), False, "not run after the failure above")
                        if not self.recover():
                            print("could not bring the panel back; the remaining images are not tried")
                            rest = self.cases[self.cases.index(case) + 1:]
                            return self.finish(extra_failed=sum(len(c.steps) for c in rest))
                        break
            return self.finish()
        finally:
            self.desk.close()

    def finish(self, extra_failed=0):
        """The summary line; the exit status."""
        self.failed += extra_failed
        print("screenshots and logs: %s" % self.log_dir)
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 0 if self.failed == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plugin", required=True, help="the Linux plug-in library (tarnwick.wcx)")
    parser.add_argument("--zip", required=True, help="the Linux zip with the library and pluginst.inf")
    parser.add_argument("--host", required=True, help="the tarnwick command-line host")
    parser.add_argument("--log-dir", required=True, help="folder for screenshots, logs and scratch files")
    parser.add_argument("--docs-shot", help="also save the window with the floppy image open here")
    args = parser.parse_args()
    args.plugin = os.path.abspath(args.plugin)
    args.zip = os.path.abspath(args.zip)
    args.host = os.path.abspath(args.host)
    if args.docs_shot:
        args.docs_shot = os.path.abspath(args.docs_shot)
    return Run(args).main()


if __name__ == "__main__":
    sys.exit(main())
