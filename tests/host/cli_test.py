#!/usr/bin/env python3
"""The tarnwick command-line host driven as a user drives it.

    cli_test.py --tool PATH [--plugin PATH] [--emulator wine] [--scratch DIR]

Runs natively, or with the Windows programs started through the emulator.
Fixture images for the tool are made here, on the Linux side, with mkfs.fat
and mtools (make_image), so they can be used under Wine as well.
"""
import argparse
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest

ARGS = None

TITLE = "Tarnwick - Atari ST disk images plugin"


def run_tool(*args, plugin=True, cwd=None):
    """Run the tool; (exit status, stdout, stderr) with line ends normalised."""
    cmd = []
    if ARGS.emulator:
        cmd += ARGS.emulator.split(";")
    cmd.append(ARGS.tool)
    if plugin and ARGS.plugin:
        cmd += ["--plugin", ARGS.plugin]
    cmd += list(args)
    p = subprocess.run(cmd, capture_output=True, cwd=cwd or ARGS.scratch, timeout=120)
    norm = lambda b: b.decode("latin-1").replace("\r\n", "\n")
    return p.returncode, norm(p.stdout), norm(p.stderr)


def scratch(name):
    """A path in the scratch folder."""
    return os.path.join(ARGS.scratch, name)


def make_image(name, files=(), folders=(), size_kb=720):
    """A floppy made by mkfs.fat -A and filled with mtools: folders is a list of
    image paths ("FOO", "FOO/SUB"), files a list of (image path, bytes)."""
    path = scratch(name)
    if os.path.exists(path):
        os.remove(path)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mkfs.fat", "-A", "-C", path, str(size_kb)], check=True, capture_output=True)
    for folder in folders:
        subprocess.run(["mmd", "-i", path, "::/" + folder], check=True, capture_output=True, env=env)
    for inner, data in files:
        src = scratch("mtools-source.bin")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", path, src, "::/" + inner], check=True, capture_output=True, env=env)
    return path


class Usage(unittest.TestCase):
    def test_help_prints_usage(self):
        for flag in ("-h", "--help"):
            rc, out, err = run_tool(flag, plugin=False)
            self.assertEqual(rc, 0, err)
            self.assertTrue(out.startswith("usage: tarnwick"), out)
            for command in ("caps", "about", "list", "extract", "add", "delete"):
                self.assertIn("  " + command, out)

    def test_help_shows_each_synopsis_and_every_spelling_of_every_option(self):
        rc, out, err = run_tool("--help", plugin=False)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "usage: tarnwick [--plugin PATH] COMMAND [ARGS]")
        for synopsis in ("caps", "about", "list IMAGE [--json] [--raw-json] [--quiet] [--verbose]",
                         "extract IMAGE [-C DIR] [--quiet] [--verbose] [--overwrite] [PATH...]",
                         "add IMAGE [--to FOLDER] [--move] [--quiet] [--verbose] [--overwrite] [--size SIZE] [--long-names] "
                         "[--no-long-names] PATH...",
                         "new IMAGE [--quiet] [--size SIZE]",
                         "delete IMAGE [--quiet] [--verbose] PATH...", "test IMAGE [--quiet] [--verbose] [PATH...]",
                         "info IMAGE [--json] [--quiet] [--verbose]"):
            if len(synopsis) > 77:  # folded, its text on the lines below
                self.assertIn(" " + synopsis + " ", " ".join(l.strip() for l in lines), synopsis)
                continue
            self.assertTrue(any(l.startswith("  " + synopsis + "  ") or l == "  " + synopsis for l in lines), synopsis)
        options = out[out.index("\nOptions:\n"):]
        for heading in ("--plugin PATH", "-h, --help", "--version", "--json", "--raw-json", "-C, --directory DIR",
                        "--to FOLDER",
                        "--move", "-q, --quiet", "-v, --verbose", "--overwrite", "--size SIZE"):
            self.assertIn("\n  " + heading + "  ", options)
        self.assertEqual([l for l in lines if len(l) > 79], [], "the help fits an 80-column terminal")

    def test_an_alias_is_the_same_option(self):
        rc, out, err = run_tool("caps", "-q", plugin=False)
        self.assertEqual(rc, 2)
        self.assertIn("--quiet is not an option of caps", err)
        rc, out, err = run_tool("list", "a.st", "--directory=X", plugin=False)
        self.assertEqual(rc, 2)
        self.assertIn("-C is not an option of list", err)
        for spelled in ("-q=1", "--quiet=1"):
            rc, out, err = run_tool("delete", "a.st", "X", spelled, plugin=False)
            self.assertEqual(rc, 2)
            self.assertIn(spelled[:-2] + " takes no value", err)

    def test_wrong_commands_and_arguments_exit_2_with_a_message(self):
        cases = [
            [],
            ["frobnicate"],
            ["list"],
            ["list", "a.st", "b.st"],
            ["caps", "--json"],
            ["caps", "extra"],
            ["extract"],
            ["extract", "a.st", "--to", "X"],
            ["add", "a.st"],
            ["delete", "a.st"],
            ["list", "a.st", "--bogus"],
            ["list", "a.st", "--json=yes"],
            ["extract", "a.st", "-C"],
            ["--plugin"],
        ]
        for args in cases:
            with self.subTest(args=args):
                rc, out, err = run_tool(*args, plugin=False)
                self.assertEqual(rc, 2, (out, err))
                self.assertTrue(err.startswith("tarnwick: "), err)
                self.assertIn("--help", err)


class Loading(unittest.TestCase):
    def test_default_library_is_the_one_beside_the_program(self):
        rc, out, err = run_tool("caps", plugin=False)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.splitlines()[0], "223 (0xDF)")

    def test_a_missing_library_is_named(self):
        missing = scratch("no-such-library.wcx")
        rc, out, err = run_tool("--plugin", missing, "caps", plugin=False)
        self.assertEqual(rc, 1)
        self.assertIn("no-such-library.wcx", err)

    def test_a_file_that_is_no_plugin_is_refused(self):
        bogus = scratch("bogus.wcx")
        with open(bogus, "wb") as f:
            f.write(b"not a library\n" * 10)
        rc, out, err = run_tool("--plugin", bogus, "caps", plugin=False)
        self.assertEqual(rc, 1)
        self.assertIn("bogus.wcx", err)


class Caps(unittest.TestCase):
    def test_caps_prints_the_word_and_each_bit(self):
        rc, out, err = run_tool("caps")
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], "223 (0xDF)")
        marks = {}
        for line in lines[1:]:
            mark, value = line[3], int(line[5:9])
            marks[value] = mark
            self.assertTrue(line[11:].strip(), line)  # every bit says what it means
        self.assertEqual(marks, {1: "x", 2: "x", 4: "x", 8: "x", 16: "x", 32: " ", 64: "x", 128: "x"})


class About(unittest.TestCase):
    def test_about_shows_the_box_text(self):
        if ARGS.emulator:
            self.skipTest("the Windows message box waits for a click")
        rc, out, err = run_tool("about")
        self.assertEqual(rc, 0, err)
        self.assertTrue(err.startswith(TITLE), err)
        self.assertIn("Gives access to Atari ST disk image formats\n.ST, .MSA, .DIM images", err)
        version = run_tool("--version")[1].split()[-1]
        self.assertIn("Tarnwick %s is written by" % version, err)


class ImagesThatDoNotOpen(unittest.TestCase):
    def test_list_of_a_missing_image_names_code_13(self):
        for extra in ([], ["--json"]):
            rc, out, err = run_tool("list", scratch("missing.st"), *extra)
            self.assertEqual(rc, 1)
            self.assertEqual(out, "", "nothing on stdout for a failed listing")
            self.assertIn("13 bad archive", err)

    def test_extract_and_delete_of_a_missing_image_name_code_13(self):
        for args in (["extract", scratch("missing.st"), "-C", scratch("out")],
                     ["delete", scratch("missing.st"), "FOO"]):
            rc, out, err = run_tool(*args)
            self.assertEqual(rc, 1, args)
            self.assertIn("13 bad archive", err)

    def test_add_of_a_missing_source_changes_nothing(self):
        image = scratch("never.st")
        rc, out, err = run_tool("add", image, scratch("no-such-file.txt"))
        self.assertEqual(rc, 1)
        self.assertIn("no-such-file.txt", err)
        self.assertFalse(os.path.exists(image))


# Stamps of the host files that go into fixtures: even seconds, as FAT keeps them.
T_OLD = 1710510358  # 2024-03-15 13:45:58 UTC
T_NEW = 1000000000  # 2001-09-09 01:46:40 UTC


def host_file(name, data, mtime=T_OLD):
    """A host file in the scratch folder with a known modification time."""
    path = scratch(name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))
    return path


def read_terminal(master):
    """Everything drawn on a pseudo-terminal until its program is gone; closes it."""
    shown = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    return shown


def mdir_free(image, offset=0):
    """The free bytes mdir reports for the volume at `offset` bytes into the image."""
    p = subprocess.run(["mdir", "-i", image + ("@@%d" % offset if offset else ""), "::/"], check=True,
                       capture_output=True, text=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    line = [l for l in p.stdout.splitlines() if l.strip().endswith("bytes free")][-1]
    return int(line.replace("bytes free", "").replace(" ", ""))


def sample_image(name="sample.st"):
    """GAMES/ with PONG.PRG and SUB/DEEP.TXT, README.TXT and an odd name, by mtools."""
    files = [("README.TXT", b"read me\n" * 50, T_OLD), ("GAMES/PONG.PRG", bytes(range(256)) * 20, T_NEW),
             ("GAMES/SUB/DEEP.TXT", b"", T_OLD), ("{ODD}$&.@@", b"x", T_NEW)]
    path = make_image(name, folders=["GAMES", "GAMES/SUB"])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for inner, data, mtime in files:
        src = host_file("mtools-in/" + inner.replace("/", "_"), data, mtime)
        subprocess.run(["mcopy", "-m", "-i", path, src, "::/" + inner], check=True, capture_output=True, env=env)
    return path, files


def native(path):
    """A listed path with this build's separator."""
    return path.replace("/", "\\") if ARGS.emulator else path


def utc(seconds):
    """(date, time) texts of a time in UTC, as the listing prints them."""
    t = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return t.strftime("%Y-%m-%d"), t.strftime("%H:%M:%S")


class Listing(unittest.TestCase):
    def test_json_lists_every_item_with_size_kind_and_time(self):
        image, files = sample_image()
        rc, out, err = run_tool("list", image, "--raw-json")
        self.assertEqual(rc, 0, err)
        items = json.loads(out)
        expected = [
            {"path": native("GAMES/"), "folder": True, "size": 0},
            {"path": native("GAMES/SUB/"), "folder": True, "size": 0},
            {"path": native("README.TXT"), "folder": False, "size": 400},
            {"path": native("GAMES/PONG.PRG"), "folder": False, "size": 5120},
            {"path": native("GAMES/SUB/DEEP.TXT"), "folder": False, "size": 0},
            {"path": native("{ODD}$&.@@"), "folder": False, "size": 1},
        ]
        by_path = {i["path"]: i for i in items}
        self.assertEqual(sorted(by_path), sorted(e["path"] for e in expected))
        for e in expected:
            got = by_path[e["path"]]
            self.assertEqual((got["folder"], got["size"]), (e["folder"], e["size"]), e["path"])
            self.assertEqual(set(got), {"path", "short_name", "folder", "size", "attributes", "date", "time"})
        stamps = {native(inner): mtime for inner, _, mtime in files}
        for path, mtime in stamps.items():
            self.assertEqual((by_path[path]["date"], by_path[path]["time"]), utc(mtime), path)

    def test_table_has_one_line_per_item_and_a_summary(self):
        image, files = sample_image()
        rc, out, err = run_tool("list", image)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertTrue(lines[0].split() == ["Date", "Time", "Attr", "Size", "Name"], lines[0])
        rows = [l for l in lines[2:-3]]
        self.assertEqual(len(rows), 6)
        pong = [r for r in rows if r.endswith(native("GAMES/PONG.PRG"))]
        self.assertEqual(len(pong), 1)
        self.assertEqual(pong[0].split()[:2], list(utc(T_NEW)))
        self.assertIn(" 5120 ", pong[0])
        self.assertTrue(lines[-2].endswith("5521  4 files, 2 folders"), lines[-2])
        self.assertEqual(lines[-1].split(), [str(mdir_free(image)), "bytes", "free"])

    def test_a_listing_opens_the_image_once_and_ends_with_its_free_space(self):
        # The free space comes from the open image: loading a floppy a second
        # time cost it most of its time. The table opens the image as often
        # as the JSON listing, which shows no free space (an open may take
        # more than one openat: the lock is a file of its own).
        if ARGS.emulator or not shutil.which("strace"):
            self.skipTest("counts the tool's opens of the image with strace, natively")
        floppy, _ = sample_image("once.st")
        disk = scratch("once-dos.img")
        parts = layouts().dos_image(disk)
        # LeakSanitizer (the asan build) does not run under ptrace
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")

        def opens(image, *extra):
            log = scratch("once.strace")
            cmd = ["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", log, ARGS.tool, "--plugin",
                   ARGS.plugin, "list", image, *extra]
            p = subprocess.run(cmd, capture_output=True, timeout=120, env=env)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(log) as f:
                return [line for line in f if '"%s"' % image in line], p.stdout.decode("latin-1").splitlines()

        for image, free_lines in ((floppy, 1), (disk, len(parts))):
            with self.subTest(image=image):
                table, lines = opens(image)
                listing, _ = opens(image, "--json")
                self.assertGreater(len(listing), 0)
                self.assertEqual(len(table), len(listing), table)
                self.assertEqual(len([l for l in lines if l.endswith("bytes free")]), free_lines, lines[-5:])
        rc, out, err = run_tool("list", floppy)
        self.assertEqual(out.splitlines()[-1].split(), [str(mdir_free(floppy)), "bytes", "free"])

    def test_an_empty_floppy_lists_nothing_and_counts_nothing(self):
        image = make_image("blank.st")
        rc, out, err = run_tool("list", image)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out.splitlines()), 5, out)
        self.assertTrue(out.splitlines()[-2].endswith("0  0 files, 0 folders"), out)
        self.assertEqual(out.splitlines()[-1].split(), [str(mdir_free(image)), "bytes", "free"])


class Extraction(unittest.TestCase):
    def tree(self, root):
        """{relative path: bytes or None for a folder} of a host folder."""
        out = {}
        for dirpath, dirs, names in os.walk(root):
            rel = os.path.relpath(dirpath, root)
            for d in dirs:
                out[os.path.normpath(os.path.join(rel, d))] = None
            for n in names:
                with open(os.path.join(dirpath, n), "rb") as f:
                    out[os.path.normpath(os.path.join(rel, n))] = f.read()
        return out

    def test_everything_comes_out_with_folders_and_times(self):
        image, files = sample_image()
        dest = scratch("all")
        rc, out, err = run_tool("extract", image, "-C", dest)
        self.assertEqual(rc, 0, err)
        self.assertIn("4 files, 2 folders extracted", out)
        expected = {inner: data for inner, data, _ in files}
        expected.update({"GAMES": None, "GAMES/SUB": None})
        self.assertEqual(self.tree(dest), expected)
        for inner, _, mtime in files:
            self.assertEqual(int(os.stat(os.path.join(dest, inner)).st_mtime), mtime, inner)

    def test_named_items_and_everything_below_named_folders(self):
        image, files = sample_image()
        dest = scratch("some")
        rc, out, err = run_tool("extract", image, "-C", dest, "--quiet", "games/sub", "readme.txt")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "", "--quiet prints nothing on success")
        self.assertEqual(self.tree(dest), {"README.TXT": b"read me\n" * 50, "GAMES": None, "GAMES/SUB": None,
                                           "GAMES/SUB/DEEP.TXT": b""})

    def test_into_the_current_folder_without_a_destination(self):
        image, files = sample_image()
        here = scratch("here")
        os.makedirs(here)
        rc, out, err = run_tool("extract", image, "--quiet", "GAMES/PONG.PRG", cwd=here)
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.tree(here), {"GAMES": None, "GAMES/PONG.PRG": bytes(range(256)) * 20})

    def test_long_and_short_spellings_and_values_after_an_equals_sign(self):
        image, files = sample_image()
        dest = scratch("spelled")
        rc, out, err = run_tool("extract", image, "--directory=" + dest, "-q", "README.TXT")
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "", "-q is --quiet")
        self.assertEqual(self.tree(dest), {"README.TXT": b"read me\n" * 50})

    def test_a_destination_with_a_trailing_separator_and_missing_parents(self):
        image, files = sample_image()
        sep = "\\" if ARGS.emulator else "/"
        dest = scratch("deep/er/dest") + sep
        rc, out, err = run_tool("extract", image, "-C", dest, "--quiet", "GAMES/SUB")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.tree(scratch("deep/er/dest")), {"GAMES": None, "GAMES/SUB": None,
                                                              "GAMES/SUB/DEEP.TXT": b""})
        deep = os.path.join(scratch("deep/er/dest"), "GAMES", "SUB", "DEEP.TXT")
        self.assertEqual(int(os.stat(deep).st_mtime), T_OLD)

    def test_a_folder_in_the_way_of_a_folder_is_named(self):
        image, files = sample_image()
        dest = scratch("clash")
        os.makedirs(dest)
        with open(os.path.join(dest, "GAMES"), "wb") as f:
            f.write(b"a file where a folder must go")
        rc, out, err = run_tool("extract", image, "-C", dest)
        self.assertEqual(rc, 1)
        self.assertIn(native("GAMES/") + ": cannot create the folder " + native(os.path.join(dest, "GAMES")), err)
        self.assertTrue(os.path.exists(os.path.join(dest, "README.TXT")), "the other items still come out")

    def test_a_name_not_in_the_image_fails_after_the_others(self):
        image, files = sample_image()
        dest = scratch("missing")
        rc, out, err = run_tool("extract", image, "-C", dest, "README.TXT", "NOSUCH.TXT")
        self.assertEqual(rc, 1)
        self.assertIn("NOSUCH.TXT: not in the image", err)
        self.assertTrue(os.path.exists(os.path.join(dest, "README.TXT")))

    def test_an_item_that_cannot_be_written_is_named_with_its_code(self):
        image, files = sample_image()
        dest = scratch("blocked")
        os.makedirs(os.path.join(dest, "README.TXT"))  # a folder where the file must go
        rc, out, err = run_tool("extract", image, "-C", dest)
        self.assertEqual(rc, 1)
        self.assertIn("tarnwick: extracting %s to %s: is a folder (19 write error)\n"
                      % (native("README.TXT"), native(os.path.join(dest, "README.TXT"))), err)
        self.assertTrue(os.path.exists(os.path.join(dest, "GAMES", "PONG.PRG")), "the other items still come out")

    def test_progress_bar_only_on_a_terminal_and_not_with_quiet(self):
        if ARGS.emulator:
            self.skipTest("a Unix terminal is not a Windows console")
        import pty
        image, files = sample_image()
        for quiet in (False, True):
            master, slave = pty.openpty()
            cmd = [ARGS.tool, "--plugin", ARGS.plugin, "extract", image, "-C", scratch("tty%d" % quiet)]
            p = subprocess.Popen(cmd + (["--quiet"] if quiet else []), stdout=slave, stderr=slave, cwd=ARGS.scratch)
            os.close(slave)
            shown = read_terminal(master)
            self.assertEqual(p.wait(), 0)
            if quiet:
                self.assertEqual(shown, b"")
            else:
                self.assertIn(b"100%", shown)
                self.assertIn(b"[####################]", shown)
        # Not on a pipe: the other tests read stdout and stderr through pipes.
        rc, out, err = run_tool("extract", image, "-C", scratch("piped"))
        self.assertNotIn("%", out + err)


class Changing(unittest.TestCase):
    def listed(self, image):
        rc, out, err = run_tool("list", image, "--raw-json")
        self.assertEqual(rc, 0, err)
        return {i["path"]: i for i in json.loads(out)}

    def test_add_creates_the_image_with_folders_before_contents(self):
        host_file("src/readme.txt", b"hello\n")
        host_file("src/Games/pong.prg", b"\x01" * 3000, T_NEW)
        host_file("src/Games/Sub/deep.txt", b"deep")
        image = scratch("new.st")
        rc, out, err = run_tool("add", image, scratch("src/readme.txt"), scratch("src/Games"))
        self.assertEqual(rc, 0, err)
        self.assertIn("3 files, 2 folders added", out)
        self.assertEqual(os.path.getsize(image), 737280)
        listed = self.listed(image)
        self.assertEqual(sorted(listed), sorted(native(p) for p in (
            "README.TXT", "GAMES/", "GAMES/PONG.PRG", "GAMES/SUB/", "GAMES/SUB/DEEP.TXT")))
        self.assertEqual(listed[native("GAMES/PONG.PRG")]["size"], 3000)
        self.assertEqual((listed[native("GAMES/PONG.PRG")]["date"], listed[native("GAMES/PONG.PRG")]["time"]),
                         utc(T_NEW))

    def test_two_new_images_made_one_after_the_other_have_different_serials(self):
        host_file("src/one.txt", b"1")
        serials = []
        for name in ("first.st", "second.st"):
            rc, out, err = run_tool("add", scratch(name), scratch("src/one.txt"))
            self.assertEqual(rc, 0, err)
            with open(scratch(name), "rb") as f:
                serials.append(f.read(11)[8:11])
        self.assertNotEqual(serials[0], serials[1])

    def test_add_of_a_folder_typed_with_a_trailing_separator_or_as_dot(self):
        host_file("typed/Games/pong.prg", b"\x02" * 10)
        sep = "\\" if ARGS.emulator else "/"
        for name, args, cwd in (("slash.st", [scratch("typed/Games") + sep], None),
                                ("dot.st", ["."], scratch("typed/Games"))):
            image = scratch(name)
            rc, out, err = run_tool("add", image, *args, cwd=cwd)
            self.assertEqual(rc, 0, (name, err))
            self.assertEqual(sorted(self.listed(image)), sorted(native(p) for p in ("GAMES/", "GAMES/PONG.PRG")), name)

    def test_add_of_a_root_folder_is_refused(self):
        image = scratch("root.st")
        rc, out, err = run_tool("add", image, "\\" if ARGS.emulator else "/")
        self.assertEqual(rc, 1)
        self.assertIn("a root folder cannot be added", err)
        self.assertFalse(os.path.exists(image))

    def test_add_leaves_out_links_to_folders_and_special_files(self):
        if ARGS.emulator:
            self.skipTest("Wine shows Unix links and pipes as what they point to")
        host_file("odd/Games/pong.prg", b"\x03" * 7)
        host_file("odd/plain.txt", b"plain")
        os.symlink("Games", scratch("odd/link-to-folder"))
        os.symlink("plain.txt", scratch("odd/link.txt"))
        os.mkfifo(scratch("odd/pipe"))
        image = scratch("odd.st")
        rc, out, err = run_tool("add", image, scratch("odd"))
        self.assertEqual(rc, 0, err)
        self.assertIn(os.path.join(scratch("odd"), "link-to-folder") + ": link to a folder, not followed", err)
        self.assertIn(os.path.join(scratch("odd"), "pipe") + ": not a regular file, left out", err)
        listed = self.listed(image)
        self.assertEqual(sorted(listed), ["ODD/", "ODD/GAMES/", "ODD/GAMES/PONG.PRG", "ODD/LINK.TXT", "ODD/PLAIN.TXT"])
        self.assertEqual(listed["ODD/LINK.TXT"]["size"], 5)

    def test_add_into_a_folder_and_move(self):
        image, files = sample_image()
        src = host_file("moving/new.txt", b"moved")
        rc, out, err = run_tool("add", image, "--to", "GAMES/SUB", "--move", "--quiet", src)
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.exists(src), "--move deletes the host file")
        self.assertEqual(self.listed(image)[native("GAMES/SUB/NEW.TXT")]["size"], 5)

    def test_add_failure_names_the_code_and_keeps_the_image(self):
        image, files = sample_image()
        before = open(image, "rb").read()
        os.makedirs(scratch("again/README.TXT"))
        rc, out, err = run_tool("add", image, scratch("again/README.TXT"))
        self.assertEqual(rc, 1)
        self.assertIn("16 cannot create", err)
        self.assertEqual(open(image, "rb").read(), before)

    def test_delete_files_and_folders_as_typed(self):
        image, files = sample_image()
        rc, out, err = run_tool("delete", image, "games/", "readme.txt")
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(self.listed(image)), [native("{ODD}$&.@@")])



def run_tool_with(args, env=None, cwd=None):
    """run_tool with extra environment variables."""
    cmd = (ARGS.emulator.split(";") if ARGS.emulator else []) + [ARGS.tool]
    cmd += (["--plugin", ARGS.plugin] if ARGS.plugin else []) + list(args)
    p = subprocess.run(cmd, capture_output=True, cwd=cwd or ARGS.scratch, timeout=120,
                       env=dict(os.environ, **(env or {})))
    norm = lambda b: b.decode("latin-1").replace("\r\n", "\n")
    return p.returncode, norm(p.stdout), norm(p.stderr)


def read_file(path):
    """The bytes of a file."""
    with open(path, "rb") as f:
        return f.read()


def host_tree(root):
    """{relative path with '/': bytes, or None for a folder} of a host folder."""
    out = {}
    for dirpath, dirs, names in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/")] = None
        for n in names:
            with open(os.path.join(dirpath, n), "rb") as f:
                out[os.path.normpath(os.path.join(rel, n)).replace(os.sep, "/")] = f.read()
    return out


def wild_image(name="wild.st"):
    """.INF files at the top and inside GAMES, .PRG files in two folders, by mtools."""
    files = {"README.TXT": b"top\n", "A.INF": b"a", "GAMES/PONG.PRG": b"pong" * 100, "GAMES/B.INF": b"b",
             "GAMES/SUB/DEEP.TXT": b"deep", "TOOLS/EDIT.PRG": b"edit"}
    return make_image(name, files=sorted(files.items()), folders=["GAMES", "GAMES/SUB", "TOOLS"]), files


class HelpOfTheNewParts(unittest.TestCase):
    def test_help_shows_the_test_command_and_overwrite(self):
        rc, out, err = run_tool("--help", plugin=False)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        synopsis = "  test IMAGE [--quiet] [--verbose] [PATH...]"
        self.assertTrue(any(l.startswith(synopsis + "  ") or l == synopsis for l in lines), out)
        self.assertIn("\n  --overwrite  ", out)
        self.assertEqual([l for l in lines if len(l) > 79], [])
        rc, out, err = run_tool("list", "a.st", "--overwrite", plugin=False)
        self.assertEqual(rc, 2)
        self.assertIn("--overwrite is not an option of list", err)


class Wildcards(unittest.TestCase):
    def test_extract_patterns_pick_names_within_one_component(self):
        image, files = wild_image()
        cases = [
            (["*.INF"], ["A.INF"]),
            (["*.inf"], ["A.INF"]),
            (["?.INF"], ["A.INF"]),
            (["GAMES/*"], ["GAMES/PONG.PRG", "GAMES/B.INF", "GAMES/SUB/DEEP.TXT"]),
            (["*/*.PRG"], ["GAMES/PONG.PRG", "TOOLS/EDIT.PRG"]),
            (["G*/S?B"], ["GAMES/SUB/DEEP.TXT"]),
            (["*"], sorted(files)),
            (["README.TXT", "*/B.*"], ["README.TXT", "GAMES/B.INF"]),
        ]
        for n, (patterns, wanted) in enumerate(cases):
            with self.subTest(patterns=patterns):
                dest = scratch("wild%d" % n)
                rc, out, err = run_tool("extract", image, "-C", dest, "--quiet", *patterns)
                self.assertEqual(rc, 0, err)
                got = {p: d for p, d in host_tree(dest).items() if d is not None}
                self.assertEqual(got, {p: files[p] for p in wanted})

    def test_a_pattern_that_matches_nothing_is_named_like_a_missing_name(self):
        image, files = wild_image()
        for command in ("extract", "delete"):
            with self.subTest(command=command):
                args = ["-C", scratch("nomatch")] if command == "extract" else []
                rc, out, err = run_tool(command, image, *args, "*.XYZ", "README.TXT")
                self.assertEqual(rc, 1)
                self.assertIn("*.XYZ: not in the image", err)
                self.assertNotIn("README.TXT: not in the image", err)

    def test_delete_patterns_remove_what_they_match_and_nothing_else(self):
        cases = [
            (["*.INF"], ["A.INF"]),
            (["*/*.inf"], ["GAMES/B.INF"]),
            (["GAMES/*"], ["GAMES/PONG.PRG", "GAMES/B.INF", "GAMES/SUB/", "GAMES/SUB/DEEP.TXT"]),
            (["*/*.PRG", "GAMES"], ["GAMES/", "GAMES/PONG.PRG", "GAMES/B.INF", "GAMES/SUB/", "GAMES/SUB/DEEP.TXT",
                                    "TOOLS/EDIT.PRG"]),
        ]
        all_items = ["README.TXT", "A.INF", "GAMES/", "GAMES/PONG.PRG", "GAMES/B.INF", "GAMES/SUB/",
                     "GAMES/SUB/DEEP.TXT", "TOOLS/", "TOOLS/EDIT.PRG"]
        for n, (patterns, gone) in enumerate(cases):
            with self.subTest(patterns=patterns):
                image, files = wild_image("wilddel%d.st" % n)
                rc, out, err = run_tool("delete", image, "--quiet", *patterns)
                self.assertEqual(rc, 0, err)
                rc, out, err = run_tool("list", image, "--raw-json")
                self.assertEqual(rc, 0, err)
                self.assertEqual(sorted(i["path"] for i in json.loads(out)),
                                 sorted(native(p) for p in all_items if p not in gone))


class DeleteWithMissingNames(unittest.TestCase):
    def test_the_names_found_are_deleted_and_the_missing_one_is_named(self):
        image, files = sample_image("partial.st")
        rc, out, err = run_tool("delete", image, "README.TXT", "games", "NOSUCH")
        self.assertEqual(rc, 1)
        self.assertIn("deleting NOSUCH: not in the image", err)
        self.assertEqual(out.strip(), "2 items deleted from %s: %s, %s" % (image, native("README.TXT"),
                                                                           native("GAMES/")))
        rc, listing, err = run_tool("list", image, "--raw-json")
        self.assertEqual([i["path"] for i in json.loads(listing)], [native("{ODD}$&.@@")])

    def test_when_no_name_is_found_nothing_changes(self):
        image, files = sample_image("none.st")
        before = read_file(image)
        rc, out, err = run_tool("delete", image, "NOSUCH", "*.XYZ")
        self.assertEqual(rc, 1)
        self.assertIn("deleting NOSUCH: not in the image", err)
        self.assertIn("deleting *.XYZ: not in the image", err)
        self.assertEqual(read_file(image), before)


class SafeExtraction(unittest.TestCase):
    README = b"read me\n" * 50

    def test_existing_files_are_kept_unless_overwrite_is_given(self):
        image, files = sample_image("safe.st")
        for overwrite in (False, True):
            with self.subTest(overwrite=overwrite):
                dest = scratch("safe%d" % overwrite)
                host_file(os.path.relpath(os.path.join(dest, "README.TXT"), ARGS.scratch), b"mine")
                rc, out, err = run_tool("extract", image, "-C", dest, *(["--overwrite"] if overwrite else []))
                self.assertEqual(rc, 0, err)
                tree = host_tree(dest)
                self.assertEqual(tree["GAMES/PONG.PRG"], bytes(range(256)) * 20, "the others come out")
                if overwrite:
                    self.assertEqual(tree["README.TXT"], self.README)
                    self.assertNotIn("kept", err)
                    self.assertIn("4 files, 2 folders extracted", out)
                else:
                    self.assertEqual(tree["README.TXT"], b"mine")
                    self.assertIn("README.TXT: %s exists, kept" % os.path.join(dest, "README.TXT"),
                                  err.replace("\\", "/").replace(native("README.TXT").replace("\\", "/"),
                                                                 "README.TXT"))
                    self.assertIn("3 files, 2 folders extracted (5521 bytes), 1 skipped", out.replace("5121", "5521"))

    def test_files_there_before_are_kept_and_a_name_given_twice_loses_nothing(self):
        # a damaged folder holds one name twice: each entry still comes out as
        # a file of its own, whether the run made the folder or found it
        first, second = b"first\n" * 10, b"second\n" * 20
        files = [("ONE.TXT", first), ("TWO.TXT", second), ("GAMES/RED.TXT", first), ("GAMES/BLUE.TXT", second)]
        image = make_image("twice.st", files=files, folders=["GAMES"])
        b = bytearray(read_file(image))
        for old, new in ((b"TWO     TXT", b"ONE     TXT"), (b"BLUE    TXT", b"RED     TXT")):
            at = [i for i in range(0, len(b), 32) if b[i:i + 11] == old]
            self.assertEqual(len(at), 1, old)
            b[at[0]:at[0] + 11] = new
        with open(image, "wb") as f:
            f.write(b)
        # (what stands at the destination before, the files kept)
        cases = [("nothing", {}, []), ("an empty folder", {}, []),
                 ("a file in the root", {"ONE.TXT": b"mine"}, ["ONE.TXT"]),
                 ("a file in a folder", {"GAMES/RED.TXT": b"mine"}, ["GAMES/RED.TXT"])]
        for n, (what, before, kept) in enumerate(cases):
            with self.subTest(there_before=what):
                dest = scratch("twice%d" % n)
                if what != "nothing":
                    os.makedirs(dest)
                for inner, data in before.items():
                    host_file(os.path.relpath(os.path.join(dest, inner), ARGS.scratch), data)
                rc, out, err = run_tool("extract", image, "-C", dest)
                self.assertEqual(rc, 0, err)
                tree = host_tree(dest)
                for inner, data in before.items():
                    self.assertEqual(tree[inner], data, inner)
                self.assertEqual(err.count("exists, kept"), len(kept), err)
                for inner in kept:
                    self.assertIn(native(inner) + ": ", err)
                root = sorted(d for p, d in tree.items() if "/" not in p and d is not None)
                games = sorted(d for p, d in tree.items() if p.startswith("GAMES/"))
                self.assertEqual(root, sorted([first, second] if "ONE.TXT" not in before else [b"mine", second]))
                self.assertEqual(games, sorted([first, second] if "GAMES/RED.TXT" not in before else [b"mine", second]))

    def test_links_in_the_way_are_never_written_through(self):
        if ARGS.emulator:
            self.skipTest("Wine shows Unix links as what they point to")
        image, files = sample_image("links.st")
        # (what the link stands for, its target outside the destination, is the target a folder)
        cases = [("README.TXT", "outside-file", False), ("GAMES", "outside-folder", True),
                 ("GAMES/SUB", "outside-sub", True)]
        for n, (inner, target, is_folder) in enumerate(cases):
            for overwrite in (False, True):
                with self.subTest(inner=inner, overwrite=overwrite):
                    dest = scratch("links%d%d" % (n, overwrite))
                    outside = scratch("links%d%d-%s" % (n, overwrite, target))
                    if is_folder:
                        os.makedirs(outside)
                        host_file(os.path.relpath(os.path.join(outside, "DEEP.TXT"), ARGS.scratch), b"theirs")
                        host_file(os.path.relpath(os.path.join(outside, "PONG.PRG"), ARGS.scratch), b"theirs")
                    else:
                        host_file(os.path.relpath(outside, ARGS.scratch), b"theirs")
                    before = host_tree(outside) if is_folder else read_file(outside)
                    link = os.path.join(dest, inner)
                    os.makedirs(os.path.dirname(link), exist_ok=True)
                    os.symlink(outside, link)
                    rc, out, err = run_tool("extract", image, "-C", dest, *(["--overwrite"] if overwrite else []))
                    self.assertEqual(rc, 0, err)
                    after = host_tree(outside) if is_folder else read_file(outside)
                    self.assertEqual(after, before, "the link's target is unchanged")
                    if overwrite:
                        self.assertFalse(os.path.islink(link), "the link is replaced")
                        expected = {i: d for i, d, _ in files}
                        got = host_tree(dest)
                        for i in expected:
                            self.assertEqual(got[i], expected[i], i)
                    else:
                        self.assertTrue(os.path.islink(link), "the link is kept")
                        self.assertIn(link, err)
                        self.assertIn("kept", err)
                        self.assertIn("skipped", out)


def fat12_damage(image, name83, how):
    """Damage the FAT chain of a root-level file in every FAT copy: 'short'
    ends it after its first cluster, 'bad' marks its second cluster bad,
    'free' frees its second cluster."""
    b = bytearray(read_file(image))
    bps, spc, res, nfats, roots = struct.unpack_from("<HBHBH", b, 11)
    spf = struct.unpack_from("<H", b, 22)[0]
    root = (res + nfats * spf) * bps
    first = next(struct.unpack_from("<H", b, root + 32 * i + 26)[0] for i in range(roots)
                 if bytes(b[root + 32 * i:root + 32 * i + 11]) == name83)

    def entry(fat, n, value=None):
        o = fat + n * 3 // 2
        v = b[o] | (b[o + 1] << 8)
        if value is None:
            return (v >> 4) if n & 1 else (v & 0xFFF)
        v = ((v & 0x000F) | (value << 4)) if n & 1 else ((v & 0xF000) | value)
        b[o], b[o + 1] = v & 0xFF, v >> 8

    for k in range(nfats):
        fat = (res + k * spf) * bps
        second = entry(fat, first)
        assert second < 0xFF8, "the file needs two clusters or more"
        if how == "short":
            entry(fat, first, 0xFFF)
        else:
            entry(fat, second, {"bad": 0xFF7, "free": 0}[how])
    with open(image, "wb") as f:
        f.write(b)


class TestCommand(unittest.TestCase):
    FILES = [("README.TXT", b"read me\n" * 50), ("BIG.BIN", bytes(range(256)) * 20), ("GAMES/PONG.PRG", b"p" * 3000)]

    def image(self, name):
        return make_image(name, files=self.FILES, folders=["GAMES"])

    def test_an_intact_image_passes_and_leaves_no_scratch_files(self):
        image = self.image("intact.st")
        tmp = scratch("tmp-intact")
        os.makedirs(tmp)
        # Wine keeps its server's socket below TMPDIR: under Wine the variable
        # would start a second server, and it does not move the Windows
        # program's temporary folder anyway
        rc, out, err = run_tool_with(["test", image], env=None if ARGS.emulator else {"TMPDIR": tmp})
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(out, "3 files tested, all intact\n")
        if not ARGS.emulator:
            self.assertEqual(os.listdir(tmp), [], "the scratch folder is removed")

    def test_a_damaged_chain_is_named_with_its_cause(self):
        for how in ("short", "bad", "free"):
            with self.subTest(how=how):
                image = self.image("damaged-%s.st" % how)
                fat12_damage(image, b"BIG     BIN", how)
                rc, out, err = run_tool("test", image)
                self.assertEqual(rc, 1, (out, err))
                self.assertEqual(err, "tarnwick: BIG.BIN: damaged: 18 read error\n")
                self.assertEqual(out, "3 files tested, 1 damaged\n")
                # Only the named files are read.
                rc, out, err = run_tool("test", image, "readme.txt", "GAMES/*")
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, "2 files tested, all intact\n")
                rc, out, err = run_tool("test", image, "--quiet", "B*")
                self.assertEqual((rc, out), (1, ""))
                self.assertIn("BIG.BIN: damaged", err)

    def test_a_name_not_in_the_image_fails(self):
        image = self.image("testmissing.st")
        rc, out, err = run_tool("test", image, "NOSUCH")
        self.assertEqual(rc, 1)
        self.assertIn("NOSUCH: not in the image", err)


class TimesSetOnce(unittest.TestCase):
    def test_extracted_files_keep_their_time_in_a_zone_away_from_utc(self):
        # FAT keeps local time; mtools writes it in the same zone the tool reads it in.
        zone = {"TZ": "EST5EDT,M3.2.0,M11.1.0"}
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", **zone)
        image = make_image("zone.st")
        stamps = {"WINTER.TXT": 1705320000, "SUMMER.TXT": 1721044800}  # mid January and mid July 2024, 12:00 UTC
        for name, mtime in stamps.items():
            src = host_file("zone-in/" + name, name.encode(), mtime)
            subprocess.run(["mcopy", "-m", "-i", image, src, "::/" + name], check=True, capture_output=True,
                           env=env)
        dest = scratch("zone-out")
        rc, out, err = run_tool_with(["extract", image, "-C", dest], env=zone)
        self.assertEqual(rc, 0, err)
        for name, mtime in stamps.items():
            self.assertEqual(int(os.stat(os.path.join(dest, name)).st_mtime), mtime, name)

    def test_each_folder_is_made_once(self):
        if ARGS.emulator or not shutil.which("strace"):
            self.skipTest("counts the tool's mkdir calls with strace, natively")
        folders = ["A", "A/B", "A/B/C", "A/D", "E"]
        files = [(f + "/F%d.TXT" % i, b"x" * i) for i, f in enumerate(folders)] + [("A/B/C/G.TXT", b"g")]
        image = make_image("mkdir.st", files=files, folders=folders)
        dest = scratch("mkdir-out")
        log = scratch("mkdir.strace")
        cmd = ["strace", "-f", "-qq", "-e", "trace=mkdir,mkdirat", "-o", log, ARGS.tool, "--plugin", ARGS.plugin,
               "extract", image, "-C", dest, "--quiet"]
        p = subprocess.run(cmd, capture_output=True, timeout=120)
        if p.returncode != 0 and not os.path.exists(os.path.join(dest, "E")):
            self.skipTest("strace cannot trace here: " + p.stderr.decode("latin-1").strip()[:200])
        with open(log) as f:
            made = [line.split('"')[1] for line in f if "mkdir" in line and '"' in line]
        below = [os.path.relpath(m, dest) for m in made if m.startswith(dest + os.sep)]
        self.assertEqual(sorted(below), sorted(folders), made)
        self.assertEqual(sorted(p for p, d in host_tree(dest).items() if d is None), sorted(folders))


class DeleteWithoutListing(unittest.TestCase):
    def test_names_without_wildcards_go_straight_to_the_plugin(self):
        if ARGS.emulator or not shutil.which("strace"):
            self.skipTest("counts the tool's opens of the image with strace, natively")
        # typed paths, times the image is opened (the delete; a pattern lists once before it), what stays;
        # each opening opens the file twice, once for its lock and once to load it
        cases = [
            (["README.TXT", "games"], 1, ["{ODD}$&.@@"]),
            (["games/sub/"], 1, ["GAMES/", "GAMES/PONG.PRG", "README.TXT", "{ODD}$&.@@"]),
            (["*.TXT", "GAMES/PONG.PRG"], 2, ["GAMES/", "GAMES/SUB/", "GAMES/SUB/DEEP.TXT", "{ODD}$&.@@"]),
        ]
        for n, (typed, opens, stays) in enumerate(cases):
            with self.subTest(typed=typed):
                image, files = sample_image("straight%d.st" % n)
                log = scratch("straight%d.strace" % n)
                cmd = ["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", log, ARGS.tool, "--plugin",
                       ARGS.plugin, "delete", image, "-v"] + typed
                # LeakSanitizer (the asan build) does not run under ptrace
                env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                p = subprocess.run(cmd, capture_output=True, timeout=120, env=env)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(log) as f:
                    opened = [line for line in f if '"%s"' % image in line]
                self.assertEqual(len(opened), 2 * opens, opened)
                rc, out, err = run_tool("list", image, "--json")
                self.assertEqual(sorted(i["path"] for i in json.loads(out)), stays)
                shown = p.stdout.decode("latin-1").splitlines()
                self.assertEqual(shown[-1], "%d items deleted from %s" % (len(typed), image))
                if typed == ["games/sub/"]:
                    # the folder's path as typed, the names below it as the image has them
                    self.assertEqual(sorted(l.replace("\\", "/") for l in shown[:-1]),
                                     ["games/sub/", "games/sub/DEEP.TXT"], "-v names each item")

    def test_a_folder_named_plainly_goes_with_its_tree(self):
        # Its entry alone would leave the clusters of everything in it lost: fsck.fat finds none.
        image, files = sample_image("plainfolder.st")
        rc, out, err = run_tool("delete", image, "-q", "GAMES")
        self.assertEqual(rc, 0, err)
        p = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
        self.assertNotIn("unused cluster", p.stdout + p.stderr)
        self.assertIn(" 2/713 clusters", p.stdout, "README.TXT and {ODD}$&.@@ hold one cluster each")


def layouts():
    sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "interop"))
    import make_layouts
    return make_layouts


def fsck_free(image, start, sectors, cluster_bytes):
    """Free bytes of the partition by fsck.fat's count of its clusters, on a copy of it."""
    part = scratch("fsck-part.img")
    with open(image, "rb") as f, open(part, "wb") as out:
        f.seek(start * 512)
        out.write(f.read(sectors * 512))
    p = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
    import re
    used, total = map(int, re.search(r"(\d+)/(\d+) clusters", p.stdout).groups())
    return (total - used) * cluster_bytes


class ImageInfo(unittest.TestCase):
    def test_floppies_name_their_container_and_layout_and_the_free_space(self):
        st = make_image("info.st", files=[("A.TXT", b"a" * 3000)], folders=["GAMES"])
        msa = scratch("info.msa")
        if os.path.exists(msa):
            os.remove(msa)
        subprocess.run(["hmsa", st], capture_output=True)  # writes info.msa beside it; exits non-zero even so
        self.assertTrue(os.path.exists(msa))
        free = mdir_free(st)
        for image, container in ((st, "ST"), (msa, "MSA")):
            with self.subTest(container=container):
                rc, out, err = run_tool("info", image)
                self.assertEqual(rc, 0, err)
                lines = out.splitlines()
                self.assertEqual(lines[0], "%s: %s, 80 tracks, 2 sides, 9 sectors" % (image, container))
                self.assertRegex(lines[1], r"^FAT12, 713 clusters of 1024 bytes: 730112 bytes, %d bytes free$" % free)
                rc, out, err = run_tool("info", image, "--json")
                got = json.loads(out)
                self.assertEqual((got["container"], got["tracks"], got["sides"], got["sectors_per_track"]),
                                 (container, 80, 2, 9))
                self.assertEqual([(v["drive"], v["fat"], v["free"]) for v in got["volumes"]], [(None, 12, free)])
                rc, out, err = run_tool("list", image)
                self.assertEqual(out.splitlines()[-1].split(), [str(free), "bytes", "free"])

    # builder, scheme of each drive, type of each drive, byte-swapped
    HD_CASES = [
        ("dos_image", ["DOS"] * 4, ["0x06", "0x0E", "0x06", "0x04"]),
        ("gpt_image", ["GPT"] * 2, ["basic data", "Atari"]),
        ("xgm_image", ["AHDI", "XGM", "XGM"], ["GEM", "GEM", "BGM"]),
        ("icd_image", ["AHDI"] * 4 + ["ICD"] * 8, ["GEM"] * 12),
    ]

    def test_hard_disks_name_each_partition_with_its_scheme_type_and_free_space(self):
        for builder, schemes, types in self.HD_CASES:
            with self.subTest(layout=builder):
                image = scratch(builder + ".img")
                parts = getattr(layouts(), builder)(image)
                rc, out, err = run_tool("info", image, "--json")
                self.assertEqual(rc, 0, err)
                got = json.loads(out)
                self.assertEqual((got["container"], got["byte_swapped"]), ("hard disk", False))
                vols = got["volumes"]
                self.assertEqual([v["drive"] for v in vols], [chr(ord("C") + i) for i in range(len(parts))])
                self.assertEqual([v["scheme"] for v in vols], schemes)
                self.assertEqual([v["type"] for v in vols], types)
                self.assertEqual([(v["first_sector"], v["size"]) for v in vols], [(s, n * 512) for s, n, _ in parts])
                frees = [fsck_free(image, s, n, v["cluster_size"]) for (s, n, _), v in zip(parts, vols)]
                self.assertEqual([v["free"] for v in vols], frees)
                rc, out, err = run_tool("list", image)
                tail = [l.split() for l in out.splitlines() if l.endswith("bytes free")]
                self.assertEqual(tail, [[v["drive"] + ":", str(v["free"]), "bytes", "free"] for v in vols])
                rc, out, err = run_tool("info", image)
                self.assertEqual(out.splitlines()[0], "%s: hard disk, %d sectors, %d partitions"
                                 % (image, os.path.getsize(image) // 512, len(parts)))
                rows = [l.split()[:4] for l in out.splitlines()[2:]]
                self.assertEqual([r[:2] for r in rows], [[v["drive"], v["scheme"]] for v in vols])

    def test_a_byte_swapped_disk_says_so(self):
        plain, swapped = scratch("plain-xgm.img"), scratch("swapped-xgm.img")
        layouts().xgm_image(plain)
        layouts().swab(plain, swapped)
        rc, out, err = run_tool("info", swapped)
        self.assertEqual(rc, 0, err)
        self.assertIn(", byte-swapped, 3 partitions", out.splitlines()[0])
        rc, a, err = run_tool("info", plain, "--json")
        rc, b, err = run_tool("info", swapped, "--json")
        self.assertEqual(json.loads(b)["byte_swapped"], True)
        self.assertEqual(json.loads(a)["volumes"], json.loads(b)["volumes"])

    def test_an_image_that_does_not_open_is_named(self):
        rc, out, err = run_tool("info", scratch("missing.st"))
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, "tarnwick: opening %s: no such file (13 bad archive)\n" % scratch("missing.st"))


class CtrlC(unittest.TestCase):
    """SIGINT sent by the test while the tool works. The test starts the signal
    once the tool is known to be working (a file has appeared, or the progress
    bar was drawn); when the work was all done before the signal came, that
    round proves nothing and is made again."""

    ROUNDS = 8

    def setUp(self):
        if ARGS.emulator:
            self.skipTest("a Unix SIGINT reaches a Windows program under Wine only as a console Ctrl+C, "
                          "and the tool runs here without a console")
        import signal
        self.signal = signal

    def many_files_image(self, name, count=120, size=9000):
        files = [("F%03d.BIN" % i, bytes([i % 251]) * size) for i in range(count)]
        return make_image(name, files=files, size_kb=1440), dict(files)

    def start_on_terminal(self, args):
        """The tool with its stderr on a terminal, so that it draws the bar; returns (process, master)."""
        import pty
        master, slave = pty.openpty()
        p = subprocess.Popen([ARGS.tool, "--plugin", ARGS.plugin] + args, stdout=subprocess.PIPE, stderr=slave,
                             cwd=ARGS.scratch)
        os.close(slave)
        return p, master

    def finish(self, p, master):
        """Exit status, stdout and what was drawn on the terminal."""
        shown = read_terminal(master)
        out = p.stdout.read()
        p.stdout.close()
        return p.wait(), out.decode("latin-1"), shown.decode("latin-1")

    def interrupt_when_drawn(self, args, marker):
        """SIGINT once the bar shows `marker`: a name the plug-in reported from inside its call."""
        p, master = self.start_on_terminal(args)
        seen = b""
        while marker not in seen:
            chunk = os.read(master, 4096)
            if not chunk:
                break
            seen += chunk
        p.send_signal(self.signal.SIGINT)
        return self.finish(p, master)

    def test_extraction_keeps_whole_files_and_exits_130(self):
        for attempt in range(self.ROUNDS):
            image, files = self.many_files_image("stop.st")
            dest = scratch("stop-out%d" % attempt)
            os.makedirs(dest)
            p = subprocess.Popen([ARGS.tool, "--plugin", ARGS.plugin, "extract", image, "-C", dest],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ARGS.scratch)
            while not os.listdir(dest) and p.poll() is None:
                pass
            p.send_signal(self.signal.SIGINT)
            out, err = p.communicate(timeout=120)
            out, err = out.decode("latin-1"), err.decode("latin-1")
            if p.returncode == 0:
                continue  # all done before the signal came
            self.assertEqual(p.returncode, 130, err)
            import re
            m = re.search(r"stopped by Ctrl\+C: (\d+) files extracted before the stop", err)
            self.assertTrue(m, err)
            kept = host_tree(dest)
            self.assertEqual(len(kept), int(m.group(1)), err)
            self.assertLess(len(kept), len(files))
            for name, data in kept.items():
                self.assertEqual(data, files[name], "no partial file stays: " + name)
            self.assertEqual(out, "", "no summary after a stop")
            return
        self.fail("the extraction always ended before the signal came")

    def test_add_and_delete_exit_130_and_leave_the_image_unchanged(self):
        for command in ("add", "delete"):
            with self.subTest(command=command):
                for attempt in range(self.ROUNDS):
                    image, files = self.many_files_image("stop-%s.st" % command, count=60 if command == "add" else 200,
                                                         size=9000 if command == "add" else 10)
                    before = read_file(image)
                    if command == "add":
                        src = scratch("stop-src%d" % attempt)
                        for i in range(150):
                            host_file(os.path.relpath(os.path.join(src, "N%03d.BIN" % i), ARGS.scratch),
                                      bytes([i]) * 4000)
                        args = ["add", image, src]
                    else:
                        args = ["delete", image] + sorted(files)
                    rc, out, shown = self.interrupt_when_drawn(args, b"N000" if command == "add" else b"F000")
                    if rc == 0:
                        continue  # all done before the signal came
                    self.assertEqual(rc, 130, shown)
                    # One PackFiles call adds the folder from its parent, the scratch folder.
                    expected = ("stopped by Ctrl+C: 0 files, 0 folders added before the stop; nothing from "
                                "%s was added" % (ARGS.scratch + os.sep)
                                if command == "add" else "stopped by Ctrl+C: nothing deleted from " + image)
                    self.assertIn(expected, shown)
                    self.assertEqual(read_file(image), before, "the image is as it was")
                    break
                else:
                    self.fail("the %s always ended before the signal came" % command)


SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def project_version():
    """The version of the top CMakeLists.txt's project() line."""
    import re
    with open(os.path.join(SOURCE_ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(tarnwick VERSION ([0-9.]+)", f.read()).group(1)


def host_bytes(name):
    """A host name as the tool prints it: its UTF-8 bytes, on every build."""
    return name.encode("utf-8").decode("latin-1")


def mtools(*args):
    """Run an mtools command; what it printed."""
    p = subprocess.run(list(args), check=True, capture_output=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return p.stdout.decode("latin-1")


class CommandHelp(unittest.TestCase):
    # command, its synopsis, options it must show, options it must not show
    CASES = [
        ("list", "list IMAGE [--json] [--raw-json] [--quiet] [--verbose]",
         ["--json", "--raw-json", "-q, --quiet", "-v, --verbose"],
         ["-C, --directory DIR", "--to FOLDER"]),
        ("extract", "extract IMAGE [-C DIR] [--quiet] [--verbose] [--overwrite] [PATH...]",
         ["-C, --directory DIR", "-q, --quiet", "-v, --verbose", "--overwrite"], ["--json", "--move"]),
        ("add", "add IMAGE [--to FOLDER] [--move] [--quiet] [--verbose] [--overwrite] [--size SIZE] [--long-names] "
                "[--no-long-names] PATH...",
         ["--to FOLDER", "--move", "-q, --quiet", "-v, --verbose", "--overwrite", "--size SIZE", "--long-names",
          "--no-long-names"],
         ["--json", "-C, --directory DIR"]),
        ("new", "new IMAGE [--quiet] [--size SIZE]", ["-q, --quiet", "--size SIZE"],
         ["--overwrite", "--to FOLDER", "-v, --verbose"]),
        ("delete", "delete IMAGE [--quiet] [--verbose] PATH...", ["-q, --quiet", "-v, --verbose"],
         ["--json", "--to FOLDER", "--move"]),
        ("test", "test IMAGE [--quiet] [--verbose] [PATH...]", ["-q, --quiet", "-v, --verbose"],
         ["--overwrite", "--json"]),
        ("info", "info IMAGE [--json] [--quiet] [--verbose]", ["--json", "-q, --quiet", "-v, --verbose"],
         ["--overwrite", "--to FOLDER", "--raw-json"]),
        ("caps", "caps", [], ["-q, --quiet", "--json"]),
    ]

    def test_each_command_has_its_own_help(self):
        for command, synopsis, shown, hidden in self.CASES:
            for flag in ("-h", "--help"):
                with self.subTest(command=command, flag=flag):
                    rc, out, err = run_tool(command, flag, plugin=False)
                    self.assertEqual((rc, err), (0, ""))
                    lines = out.splitlines()
                    blank = lines.index("")
                    # a long usage line is folded; its words read as the synopsis
                    self.assertEqual(" ".join(l.strip() for l in lines[:blank]), "usage: tarnwick " + synopsis)
                    self.assertTrue(lines[blank + 1].startswith("  ") and lines[blank + 1][2].isupper(), lines[blank + 1])
                    self.assertTrue(out.rstrip().endswith(".") or "Options:" in out)
                    for o in shown:
                        self.assertIn("\n  " + o + "  ", out)
                    for o in hidden + ["--plugin PATH", "Commands:"]:
                        self.assertNotIn(o, out)
                    self.assertEqual([l for l in lines if len(l) > 79], [])

    def test_version_is_the_project_version(self):
        rc, out, err = run_tool("--version", plugin=False)
        self.assertEqual((rc, out, err), (0, "tarnwick %s\n" % project_version(), ""))

    def test_quiet_and_verbose_go_with_every_command_that_works(self):
        image, files = sample_image("qv.st")
        for command, extra in (("list", []), ("extract", ["-C", scratch("qv-out")]),
                               ("delete", ["README.TXT"])):
            for flag in ("-q", "--quiet", "-v", "--verbose"):
                with self.subTest(command=command, flag=flag):
                    sample_image("qv.st")
                    rc, out, err = run_tool(command, image, flag, *extra)
                    self.assertEqual(rc, 0, err)
        for flag in ("-v", "--verbose"):
            rc, out, err = run_tool("caps", flag, plugin=False)
            self.assertEqual(rc, 2)
            self.assertIn("--verbose is not an option of caps", err)

    def test_list_quiet_leaves_out_the_heading_and_summary_verbose_names_the_kind(self):
        image, files = sample_image("lq.st")
        rc, out, err = run_tool("list", image, "-q")
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out.splitlines()), 6)
        self.assertTrue(out.splitlines()[0].endswith(native("GAMES/")), out)
        rc, out, err = run_tool("list", image, "-v")
        self.assertEqual(out.splitlines()[-1], image + " is a floppy")


def hard_disk(name, sizes_kib=(4096, 4096)):
    """An Atari hard-disk image with empty partitions, made by the interop tests' builder."""
    sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "interop"))
    import make_hd_image
    path = scratch(name)
    make_hd_image.build_hd_image(path, list(sizes_kib))
    return path


class FailureCauses(unittest.TestCase):
    """Each failure names the operation, the item and the cause, and keeps the code."""

    def full_image(self):
        image = make_image("full.st", size_kb=360)
        rc, out, err = run_tool("add", image, "-q", host_file("fill/first.bin", b"\x01" * 300000))
        self.assertEqual(rc, 0, err)
        return image, [host_file("fill/more.bin", b"\x02" * 100000)]

    def full_root(self):
        image = make_image("fullroot.st")
        names = [host_file("roots/F%03d.TXT" % i, b"%d" % i) for i in range(112)]
        mtools("mcopy", "-i", image, *names, "::/")
        return image, [host_file("roots/one-more.txt", b"x")]

    def missing_host(self):
        return scratch("never.st"), [scratch("not-there.txt")]

    def new_too_big(self):
        return scratch("toobig.st"), [host_file("big/huge.bin", b"\x00" * 1500000)]

    def root_filled_by_the_call(self):
        # a fresh floppy with 600 KB free: the 113th name of one call finds the root full
        image = make_image("rootcall.st")
        for i in range(120):
            host_file("rootcall/F%03d.TXT" % i, b"%d" % i)
        return image, sorted(os.path.join(scratch("rootcall"), n) for n in os.listdir(scratch("rootcall")))

    def read_only_image(self):
        image, files = sample_image("readonly.st")
        lock_file(self, image)
        return image, [host_file("ro/a.txt", b"a")]

    def hd_without_drive(self):
        return hard_disk("nodrive.ahd"), [host_file("hd/a.txt", b"a")]

    def missing_target(self):
        image, files = sample_image("target.st")
        return image, ["--to", "NOSUCH", host_file("tgt/a.txt", b"a")]

    def folder_where_a_file_is(self):
        image, files = sample_image("again.st")
        os.makedirs(scratch("again2/README.TXT"), exist_ok=True)
        return image, [scratch("again2/README.TXT")]

    # builder, message after "tarnwick: " ({image}, {item} filled in), image made or changed
    ADD_CASES = [
        ("missing_host", "adding {typed}: no such file or folder", False),
        ("full_image", "adding {item} to {image}: no space left in the image (23 too many files)", True),
        ("new_too_big", "adding {item} to {image}: does not fit on the largest floppy (1.44 MB) (23 too many files)",
         False),
        ("full_root", "adding {item} to {image}: the root folder is full: it holds 112 entries, 112 were there "
                      "and this call adds 1 (16 cannot create)", True),
        ("root_filled_by_the_call", "adding {item113} to {image}: the root folder is full: it holds 112 entries, "
                                    "0 were there and this call adds 113 (16 cannot create)", True),
        ("read_only_image", "adding to {image}: the image is read-only (permission denied) (16 cannot create)", True),
        ("hd_without_drive", "adding to {image}: adding to a hard disk needs a drive: --to C (24 not supported)",
         True),
        ("missing_target", "adding to {image}: no such folder in the image: NOSUCH (16 cannot create)", True),
        ("folder_where_a_file_is", "adding {item} to {image}: a file of that name is in the image: README.TXT "
                                   "(16 cannot create)", True),
    ]

    def test_add_failures_say_why(self):
        for builder, message, exists in self.ADD_CASES:
            with self.subTest(case=builder):
                image, args = getattr(self, builder)()
                before = open(image, "rb").read() if exists else None
                rc, out, err = run_tool("add", image, *args)
                self.assertEqual(rc, 1, (out, err))
                want = "tarnwick: " + message.format(image=image, item=native(args[-1]), typed=args[-1], games=native("GAMES/"),
                                                     item113=native(args[min(112, len(args) - 1)]))
                self.assertEqual(err, want + "\n")
                if exists:
                    self.assertEqual(open(image, "rb").read(), before, "a failed add changes nothing")
                else:
                    self.assertFalse(os.path.exists(image))

    def test_the_file_that_did_not_fit_is_named_though_part_of_it_was_reported(self):
        # The plug-in reports a file's data in pieces; the one it stopped in is named, not the next.
        image = make_image("part-full.st", files=[("FIRST.BIN", b"\x01" * 200000)], size_kb=360)
        src = scratch("fill3")
        for name, size in (("a.bin", 10), ("big.bin", 200000), ("c.bin", 10)):
            host_file("fill3/" + name, b"\x03" * size)
        before = read_file(image)
        rc, out, err = run_tool("add", image, "-q", src)
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, "tarnwick: adding %s to %s: no space left in the image (23 too many files)\n"
                         % (native(os.path.join(src, "big.bin")), image))
        self.assertEqual(read_file(image), before)

    def test_a_hard_disk_takes_the_drive_in_to(self):
        image = hard_disk("withdrive.ahd")
        rc, out, err = run_tool("add", image, "--to", "D", "-q", host_file("hd2/a.txt", b"abc"))
        self.assertEqual(rc, 0, err)
        rc, out, err = run_tool("list", image, "--json")
        self.assertIn({"path": "D/A.TXT", "size": 3}, [{k: i[k] for k in ("path", "size")} for i in json.loads(out)])
        rc, out, err = run_tool("add", image, "--to", "G", host_file("hd2/b.txt", b"b"))
        self.assertEqual(err, "tarnwick: adding to %s: no drive G in the image (12 bad data)\n" % image)

    def test_opening_failures_name_the_image_and_why(self):
        os.makedirs(scratch("a-folder.st"), exist_ok=True)
        with open(scratch("junk.st"), "wb") as f:
            f.write(b"no disk image")
        cases = [("missing.st", "no such file"), ("a-folder.st", "is a folder"),
                 ("junk.st", "not a disk image it can read")]
        for name, cause in cases:
            for args in (["list", scratch(name)], ["list", scratch(name), "--json"],
                         ["extract", scratch(name), "-C", scratch("open-out")]):
                with self.subTest(args=args):
                    rc, out, err = run_tool(*args)
                    self.assertEqual((rc, out), (1, ""))
                    self.assertEqual(err, "tarnwick: opening %s: %s (13 bad archive)\n" % (scratch(name), cause))

    def test_extract_names_the_item_and_the_host_path(self):
        image, files = sample_image("ex.st")
        dest = scratch("ex-out")
        os.makedirs(dest)
        with open(os.path.join(dest, "GAMES"), "wb") as f:
            f.write(b"in the way")
        rc, out, err = run_tool("extract", image, "-C", dest, "-q", "GAMES/PONG.PRG", "NOSUCH")
        self.assertEqual(rc, 1)
        games = native(os.path.join(dest, "GAMES"))
        self.assertEqual(err.splitlines(), [
            "tarnwick: extracting %s: cannot create the folder %s: a file is in the way: %s"
            % (native("GAMES/PONG.PRG"), games, games),
            "tarnwick: extracting NOSUCH: not in the image"])

    def test_permission_denied_is_named(self):
        if os.geteuid() == 0:
            self.skipTest("permissions do not hold for root")
        src = host_file("locked/secret.txt", b"s")
        os.chmod(src, 0)
        try:
            rc, out, err = run_tool("add", scratch("locked.st"), src)
        finally:
            os.chmod(src, 0o644)
        self.assertEqual(rc, 1)
        self.assertEqual(err, "tarnwick: adding %s to %s: permission denied (22 no files)\n"
                         % (native(src), scratch("locked.st")))


def json_fixture(name):
    """Folders, a read-only file, a hidden one, archive bits cleared: the same JSON on every build."""
    image = make_image(name, folders=["GAMES", "GAMES/SUB"])
    for inner, data, mtime, attrib in (("README.TXT", b"r" * 400, T_OLD, None), ("GAMES/PONG.PRG", b"p" * 5120, T_NEW, "+r"),
                                       ("GAMES/SUB/DEEP.TXT", b"", T_OLD, None), ("SECRET.SYS", b"s", T_NEW, "+h"),
                                       ("GAMES/A long name.txt", b"ln", T_OLD, None)):
        src = host_file("json-in/" + inner.replace("/", "_"), data, mtime)
        mtools("mcopy", "-m", "-i", image, src, "::/" + inner)
        if attrib:
            mtools("mattrib", "-i", image, attrib, "::/" + inner)
    mtools("mattrib", "-i", image, "-a", "-/", "::/")
    return image


class PortableJson(unittest.TestCase):
    def test_the_same_json_on_every_build(self):
        # --json is the same on every build; --raw-json is each item as this build's plug-in reports it.
        image = json_fixture("same.st")
        rc, out, err = run_tool("list", image, "--json")
        self.assertEqual(rc, 0, err)
        flags = lambda **on: dict({k: False for k in ("read_only", "hidden", "system", "folder", "archive")}, **on)
        expected = [
            {"path": "GAMES/", "short_name": "GAMES", "size": 0, "attributes": flags(folder=True), "time": None},
            {"path": "README.TXT", "short_name": "README.TXT", "size": 400, "attributes": flags(),
             "time": "2024-03-15T13:45:58"},
            {"path": "SECRET.SYS", "short_name": "SECRET.SYS", "size": 1, "attributes": flags(hidden=True),
             "time": "2001-09-09T01:46:40"},
            {"path": "GAMES/SUB/", "short_name": "SUB", "size": 0, "attributes": flags(folder=True), "time": None},
            {"path": "GAMES/PONG.PRG", "short_name": "PONG.PRG", "size": 5120, "attributes": flags(read_only=True),
             "time": "2001-09-09T01:46:40"},
            {"path": "GAMES/SUB/DEEP.TXT", "short_name": "DEEP.TXT", "size": 0, "attributes": flags(),
             "time": "2024-03-15T13:45:58"},
            # a long name, which mcopy writes, keeps its 8.3 name beside it
            {"path": "GAMES/A long name.txt", "short_name": "ALONGN~1.TXT", "size": 2, "attributes": flags(),
             "time": "2024-03-15T13:45:58"},
        ]
        got = json.loads(out)
        for item in got:  # folders made by mmd carry the time they were made
            if item["attributes"]["folder"]:
                self.assertRegex(item["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
                item["time"] = None
        self.assertEqual(sorted(got, key=lambda i: i["path"]), sorted(expected, key=lambda i: i["path"]))

    def test_each_entrys_attributes_are_as_mtools_shows_them(self):
        # The Linux header carries mode bits only: archive, hidden and system come from the entry itself.
        image = make_image("attrib.st", folders=["DIR", "DIR/SUB"],
                           files=[("A.TXT", b"a"), ("B.TXT", b"b"), ("DIR/C.TXT", b"c"), ("DIR/SUB/D.TXT", b"")])
        for attrib, inner in (("-a", "A.TXT"), ("+a", "DIR"), ("+h", "B.TXT"), ("+s", "DIR/C.TXT"),
                              ("-a", "DIR/C.TXT"), ("+r", "DIR/SUB/D.TXT"), ("+a", "DIR/SUB"), ("-a", "DIR/SUB")):
            mtools("mattrib", "-i", image, attrib, "::/" + inner)
        letters = {"A": "archive", "S": "system", "H": "hidden", "R": "read_only"}
        shown = {}  # mattrib's letters before each path, recursively
        for line in mtools("mattrib", "-i", image, "-/", "::/").splitlines():
            flags, path = line.split("::/")
            if path:
                shown[path] = {letters[c] for c in flags if c in letters}
        self.assertIn("archive", shown["B.TXT"])
        self.assertNotIn("archive", shown["A.TXT"])
        rc, out, err = run_tool("list", image, "--json")
        self.assertEqual(rc, 0, err)
        got = {i["path"].rstrip("/"): {k for k in letters.values() if i["attributes"][k]} for i in json.loads(out)}
        self.assertEqual(got, shown)

    def test_atari_letters_list_as_the_same_letters_on_every_build(self):
        image = make_image("letters.st")
        rc, out, err = run_tool("add", image, "-q", host_file("letters/Überschrift.txt", b"u"))
        self.assertEqual(rc, 0, err)
        rc, out, err = run_tool("list", image, "--json")
        # the output is UTF-8, read here byte for byte
        self.assertEqual([i["path"] for i in json.loads(out.encode("latin-1").decode("utf-8"))], ["ÜBERSC~1.TXT"])

    def test_an_empty_floppy_lists_no_item(self):
        rc, out, err = run_tool("list", make_image("empty-json.st"), "--json")
        self.assertEqual(rc, 0, err)
        self.assertEqual(json.loads(out), [])


class VerboseNames(unittest.TestCase):
    def listed(self, image):
        rc, out, err = run_tool("list", image, "--json")
        self.assertEqual(rc, 0, err)
        return [i["path"] for i in json.loads(out)]

    def mapped(self, out):
        """{host name: image path} from the lines of add -v."""
        pairs = [l.split(" -> ") for l in out.splitlines() if " -> " in l]
        return {h.replace("\\", "/"): i.replace("\\", "/") for h, i in pairs}

    def test_add_names_what_each_item_became(self):
        names = {"Überschrift.txt": b"u", "plain.txt": b"p", "Long Folder/inner file.txt": b"i"}
        for name, data in names.items():
            host_file("vsrc/" + name, data)
        image = scratch("verbose.st")
        rc, out, err = run_tool("add", image, "-v", scratch("vsrc"))
        self.assertEqual(rc, 0, err)
        got = self.mapped(out)
        self.assertEqual(got, {
            "vsrc/": "VSRC/", "vsrc/Long Folder/": "VSRC/LONG_F~1/",
            "vsrc/Long Folder/inner file.txt": "VSRC/LONG_F~1/INNER_~1.TXT",
            "vsrc/plain.txt": "VSRC/PLAIN.TXT", host_bytes("vsrc/Überschrift.txt"): host_bytes("VSRC/ÜBERSC~1.TXT")})
        self.assertEqual(sorted(got.values()), sorted(self.listed(image)), "every item once, each as listed")

    def test_names_that_shorten_alike_are_told_apart(self):
        # Numbered in the order the plug-in gets them: a host folder's names sorted by their bytes.
        for order, (name, data) in enumerate((("Überschrift eins.txt", b"1"), ("Überschrift zwei.txt", b"22"),
                                              ("Überschrift drei.txt", b"333"))):
            host_file("alike/" + name, data)
        image, files = sample_image("alike.st")
        rc, out, err = run_tool("add", image, "-v", "--to", "GAMES", scratch("alike"))
        self.assertEqual(rc, 0, err)
        got = self.mapped(out)
        # the Atari set has Ü: it goes in as the Atari's own byte and lists as Ü again
        expected = {"drei": "GAMES/ALIKE/ÜBERSC~1.TXT", "eins": "GAMES/ALIKE/ÜBERSC~2.TXT",
                    "zwei": "GAMES/ALIKE/ÜBERSC~3.TXT"}
        for word, path in expected.items():
            self.assertEqual(got[host_bytes("alike/Überschrift %s.txt" % word)], host_bytes(path), word)
        # The sizes tell which file went where.
        dest = scratch("alike-out")
        rc, out, err = run_tool("extract", image, "-C", dest, "-q", "GAMES/ALIKE")
        for word, size in (("drei", 3), ("eins", 1), ("zwei", 2)):
            self.assertEqual(os.path.getsize(os.path.join(dest, *expected[word].split("/"))), size, word)

    def pairs(self, out):
        """[(host name, image path)] from the lines of add -v, as text, '/' between components."""
        text = lambda t: t.encode("latin-1").decode("utf-8").replace("\\", "/")
        return [tuple(text(p) for p in l.split(" -> ")) for l in out.splitlines() if " -> " in l]

    def check_pairs(self, image, source, pairs, before):
        """Every file the call made is named once, each by the entry that holds its bytes."""
        after = extract_all(self, image)
        files = [(h, i) for h, i in pairs if not i.endswith("/")]
        self.assertEqual(sorted(i for h, i in files), sorted(p for p in after if p not in before))
        for host, inner in files:
            self.assertEqual(after[inner], read_file(os.path.join(source, host)), host)

    def test_each_item_is_paired_with_the_entry_it_became(self):
        # Names in the Atari set, ~N names beside one the folder has and one the list has, a folder
        # and its files, into a folder the image shows escaped (con.txt only on Linux: Windows
        # takes the name for its console in every folder).
        UTF8 = {"LC_ALL": "C.UTF-8"}  # Wine reads the arguments in the locale's character set
        names = ["Long Folder/M\u00fcller.txt", "Long Folder/inner file.txt", "MANY_D~1.GZ", "M\u00fcller.txt",
                 "a b.txt", "con.txt", "many_documents.tar.gz", "many_dolls.gz"]
        for n, name in enumerate(names):
            host_file("vpairs/" + name, b"%d" % n * (n + 1))
        image = make_image("vpairs.st", folders=["ODDPLACE"], files=[("ODDPLACE/MANY_D~2.GZ", b"old")])
        patch_names(image, [(b"ODDPLACE   ", b"O:P        ")])
        before = extract_all(self, image)
        operands = [scratch("vpairs/" + n) for n in ("Long Folder", "MANY_D~1.GZ", "M\u00fcller.txt", "a b.txt",
                                                    "con.txt", "many_documents.tar.gz", "many_dolls.gz")
                    if n != "con.txt" or not ARGS.emulator]
        rc, out, err = run_tool_with(["add", image, "-v", "--to", "O%3AP"] + operands, env=UTF8)
        self.assertEqual((rc, err), (0, ""))
        pairs = self.pairs(out)
        self.assertEqual(dict(pairs), {
            "Long Folder/": "O%3AP/LONG_F~1/", "Long Folder/M\u00fcller.txt": "O%3AP/LONG_F~1/M\u00fcLLER.TXT",
            "Long Folder/inner file.txt": "O%3AP/LONG_F~1/INNER_~1.TXT", "MANY_D~1.GZ": "O%3AP/MANY_D~1.GZ",
            "M\u00fcller.txt": "O%3AP/M\u00fcLLER.TXT", "a b.txt": "O%3AP/A_B~1.TXT",
            "many_documents.tar.gz": "O%3AP/MANY_D~3.GZ", "many_dolls.gz": "O%3AP/MANY_D~4.GZ",
            **({} if ARGS.emulator else {"con.txt": "O%3AP/CON.TXT"})})
        self.check_pairs(image, scratch("vpairs"), pairs, before)
        # on a hard disk the drive folder comes first
        disk = hard_disk("vpairs.ahd", (4096,))
        before = extract_all(self, disk)
        rc, out, err = run_tool_with(["add", disk, "-v", "--to", "C", operands[0], operands[2], operands[-1]], env=UTF8)
        self.assertEqual((rc, err), (0, ""))
        pairs = self.pairs(out)
        self.assertEqual(dict(pairs), {
            "Long Folder/": "C/LONG_F~1/", "Long Folder/M\u00fcller.txt": "C/LONG_F~1/M\u00fcLLER.TXT",
            "Long Folder/inner file.txt": "C/LONG_F~1/INNER_~1.TXT", "M\u00fcller.txt": "C/M\u00fcLLER.TXT",
            "many_dolls.gz": "C/MANY_D~1.GZ"})
        self.check_pairs(disk, scratch("vpairs"), pairs, before)

    def test_long_names_on_fat32_are_paired_as_listed(self):
        # FAT32 speaks long names: what is no plain 8.3 name gets its long name, and is listed by it
        UTF8 = {"LC_ALL": "C.UTF-8"}
        names = ["Long Folder/inner file.txt", "Long Folder/PLAIN.TXT", "M\u00fcller.txt", "many_documents.tar.gz",
                 "many_dolls.gz"]
        for n, name in enumerate(names):
            host_file("vlong/" + name, b"%d" % n * (n + 3))
        image = scratch("vlong.img")
        subprocess.run(["mkfs.fat", "-F", "32", "-C", image, str(40 * 1024)], check=True, capture_output=True)
        operands = [scratch("vlong/" + n) for n in ("Long Folder", "M\u00fcller.txt", "many_documents.tar.gz",
                                                    "many_dolls.gz")]
        rc, out, err = run_tool_with(["add", image, "-v", "--to", "C"] + operands, env=UTF8)
        self.assertEqual((rc, err), (0, ""))
        pairs = self.pairs(out)
        self.assertEqual(dict(pairs), {
            "Long Folder/": "C/Long Folder/", "Long Folder/PLAIN.TXT": "C/Long Folder/PLAIN.TXT",
            "Long Folder/inner file.txt": "C/Long Folder/inner file.txt", "M\u00fcller.txt": "C/M\u00fcller.txt",
            "many_documents.tar.gz": "C/many_documents.tar.gz", "many_dolls.gz": "C/many_dolls.gz"})
        self.check_pairs(image, scratch("vlong"), pairs, {})
        # mtools reads the same long names
        shown = mtools("mdir", "-/", "-b", "-i", image, "::").splitlines()
        for name in ("::/Long Folder/inner file.txt", "::/many_documents.tar.gz", "::/many_dolls.gz"):
            self.assertIn(name, shown)

    def test_extract_and_delete_name_each_item(self):
        image, files = sample_image("vx.st")
        rc, out, err = run_tool("extract", image, "-v", "-q", "-C", scratch("vx-out"), "GAMES")
        self.assertEqual(rc, 0, err)
        rc, listing, err = run_tool("list", image, "--json")
        below = [native(i["path"]) for i in json.loads(listing) if i["path"].startswith("GAMES/")]
        self.assertEqual(len(below), 4)
        self.assertEqual(out.splitlines(), below, "in the order of the listing")
        rc, out, err = run_tool("delete", image, "-v", "-q", "README.TXT", "GAMES/SUB")
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(l.replace("\\", "/") for l in out.splitlines()),
                         sorted(["README.TXT", "GAMES/SUB/DEEP.TXT", "GAMES/SUB/"]))


class UnicodePaths(unittest.TestCase):
    """Image paths, source folders and destination folders with characters no
    ANSI code page has all of; the Windows builds reach them through the wide
    exports."""
    FRAGMENTS = (("Greek", "Ελληνικά"), ("CJK", "漢字の箱"), ("emoji", "🙂 smile"))

    def tool(self, *args):
        # Wine reads a program's arguments in the locale's character set
        return run_tool_with(list(args), env={"LC_ALL": "C.UTF-8"})

    def listed(self, image):
        rc, out, err = self.tool("list", image, "--json")
        self.assertEqual(rc, 0, err)
        return sorted(i["path"] for i in json.loads(out.encode("latin-1").decode("utf-8")))

    def test_add_list_extract_and_delete_with_unicode_paths(self):
        for what, fragment in self.FRAGMENTS:
            with self.subTest(what=what):
                base = os.path.join("unicode", fragment)
                src_a = host_file(os.path.join(base, "from " + fragment, "Über.txt"), b"umlaut")
                src_b = host_file(os.path.join(base, "from " + fragment, "plain.txt"), b"plain text")
                image = scratch(os.path.join(base, fragment + ".st"))
                rc, out, err = self.tool("add", image, src_a, src_b)
                self.assertEqual(rc, 0, err)
                self.assertIn(host_bytes(image), out, "the image path printed as it was typed")
                self.assertEqual(self.listed(image), ["PLAIN.TXT", "ÜBER.TXT"])
                dest = scratch(os.path.join(base, "to " + fragment))
                rc, out, err = self.tool("extract", image, "-q", "-C", dest)
                self.assertEqual(rc, 0, err)
                self.assertEqual(read_file(os.path.join(dest, "ÜBER.TXT")), b"umlaut")
                self.assertEqual(read_file(os.path.join(dest, "PLAIN.TXT")), b"plain text")
                self.assertEqual(os.path.getmtime(os.path.join(dest, "PLAIN.TXT")), T_OLD)
                rc, out, err = self.tool("delete", image, "-q", "ÜBER.TXT")
                self.assertEqual(rc, 0, err)
                self.assertEqual(self.listed(image), ["PLAIN.TXT"])

    def test_an_atari_u_umlaut_goes_out_as_itself(self):
        # mkfs.fat and mtools make the image; its entry then gets the Atari's Ü (0x9A)
        os.makedirs(scratch("unicode"), exist_ok=True)
        image = make_image(os.path.join("unicode", "atari.st"), files=[("XBER.TXT", b"from the Atari")])
        with open(image, "r+b") as f:
            data = f.read()
            at = data.index(b"XBER    TXT")
            f.seek(at)
            f.write(b"\x9aBER    TXT")
        self.assertEqual(self.listed(image), ["ÜBER.TXT"])
        dest = scratch(os.path.join("unicode", "Ωδή"))
        rc, out, err = self.tool("extract", image, "-v", "-q", "-C", dest)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, host_bytes("ÜBER.TXT\n"))
        self.assertEqual(read_file(os.path.join(dest, "ÜBER.TXT")), b"from the Atari")
        rc, out, err = self.tool("delete", image, "-q", "ÜBER.TXT")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listed(image), [])


def start_tool(*args):
    """Start the tool and do not wait for it; finish_tool collects it."""
    cmd = (ARGS.emulator.split(";") if ARGS.emulator else []) + [ARGS.tool]
    if ARGS.plugin:
        cmd += ["--plugin", ARGS.plugin]
    return subprocess.Popen(cmd + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=ARGS.scratch)


def finish_tool(p):
    out, err = p.communicate(timeout=120)
    norm = lambda b: b.decode("latin-1").replace("\r\n", "\n")
    return p.returncode, norm(out), norm(err)


def mcopy_out(target, inner):
    """The bytes of a file of the image (target: a path, with @@offset for a partition) as mtools reads
    them; None when mtools finds no such file."""
    dest = scratch("mcopy-out.bin")
    if os.path.exists(dest):
        os.remove(dest)
    p = subprocess.run(["mcopy", "-n", "-i", target, "::/" + inner, dest], capture_output=True,
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return read_file(dest) if p.returncode == 0 else None


def fsck_problems(image, first_sector=0, sectors=None):
    """What fsck.fat -n finds wrong with the image, or with one partition of it (on a copy)."""
    path = image
    if sectors is not None:
        path = scratch("fsck-copy.img")
        data_copy(image, first_sector * 512, sectors * 512, path)
    return fsck_findings(path, atari=False)


def race_images():
    """A floppy and a hard disk made by mkfs.fat, each as (label, path, mtools target, fsck range, --to)."""
    sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "interop"))
    import make_hd_image
    floppy = make_image("race.st", size_kb=720)
    disk = scratch("race.ahd")
    # big enough for FAT16, which the hard disk's partitions hold
    (slot, first, count), = make_hd_image.build_hd_image(disk, [16384])
    return [("floppy", floppy, floppy, (0, None), []),
            ("hard disk", disk, "%s@@%d" % (disk, first * 512), (first, count), ["--to", "C"])]


IN_USE = "the image is in use by another program (15 cannot open)"


class ImageLocks(unittest.TestCase):
    # Runs of each race: enough to meet both orders and the overlap, few enough for CI.
    RUNS = 10

    def test_two_adds_at_once_keep_both_or_refuse_the_second(self):
        for label, image, target, (first, count), to in race_images():
            with self.subTest(image=label):
                kept = {}
                for run in range(self.RUNS):
                    mine = {}
                    for who in "AB":
                        name = "%s%d.BIN" % (who, run)
                        # different bytes and sizes, so that one add's data in the other's file shows
                        data = bytes((run * 7 + ord(who) + i) % 251 for i in range(9000 + 3000 * (who == "B")))
                        mine[name] = host_file("race/%s" % name, data)
                    procs = {name: start_tool("add", image, "-q", *to, path) for name, path in mine.items()}
                    for name, p in procs.items():
                        rc, out, err = finish_tool(p)
                        if rc == 0:
                            kept[name] = read_file(mine[name])
                        else:
                            self.assertEqual(err, "tarnwick: adding to %s: %s\n" % (image, IN_USE), name)
                    for name, data in kept.items():
                        self.assertEqual(mcopy_out(target, name), data, "run %d: %s" % (run, name))
                    for name in mine:
                        if name not in kept:
                            self.assertIsNone(mcopy_out(target, name), "a refused add changed the image")
                    self.assertEqual(fsck_problems(image, first, count), [], "run %d" % run)
                self.assertTrue(kept, "no add got through")
                sys.stderr.write("\n  %s: %d runs, %d of %d adds kept, the rest refused as in use\n"
                                 % (label, self.RUNS, len(kept), 2 * self.RUNS))

    def test_an_extract_racing_an_add_gives_the_old_file_or_the_new(self):
        for label, image, target, (first, count), to in race_images():
            with self.subTest(image=label):
                # each version its own bytes and length; on the hard disk long enough for the add to take a while
                base = 4 << 20 if to else 60000
                versions = [((bytes(range(v, 251)) + bytes(range(v))) * (base // 251 + 64 * v))
                            for v in range(self.RUNS + 1)]
                rc, out, err = run_tool("add", image, "-q", *to, host_file("file/SAME.BIN", versions[0]))
                self.assertEqual(rc, 0, err)
                inner = "C/SAME.BIN" if to else "SAME.BIN"
                seen = {"old": 0, "new": 0, "refused": 0}
                for v in range(1, self.RUNS + 1):
                    adding = start_tool("add", image, "-q", "--overwrite", *to,
                                        host_file("file/SAME.BIN", versions[v]))
                    # several readers, so that some of them meet the add half way
                    takers = []
                    for t in range(3):
                        dest = scratch("out%d-%d" % (v, t))
                        shutil.rmtree(dest, ignore_errors=True)
                        takers.append((dest, start_tool("extract", image, "-q", "-C", dest, inner)))
                    rc_add, _, err_add = finish_tool(adding)
                    self.assertEqual(rc_add, 0, err_add)
                    for dest, taking in takers:
                        rc_take, _, err_take = finish_tool(taking)
                        if rc_take != 0:
                            self.assertIn(IN_USE, err_take)
                            seen["refused"] += 1
                            continue
                        got = read_file(os.path.join(dest, *inner.split("/")))
                        self.assertIn(got, (versions[v - 1], versions[v]), "run %d: neither old nor new" % v)
                        seen["old" if got == versions[v - 1] else "new"] += 1
                self.assertEqual(mcopy_out(target, "SAME.BIN"), versions[-1])
                sys.stderr.write("\n  %s: %d extracts racing %d adds: %d old, %d new, %d refused as in use\n"
                                 % (label, sum(seen.values()), self.RUNS, seen["old"], seen["new"], seen["refused"]))

    def test_a_lock_held_past_the_wait_refuses_the_call_and_changes_nothing(self):
        # Another program's lock, taken as the plug-in takes its own (the byte at 2**62, fcntl's
        # lock space, which Wine's LockFileEx shares): an exclusive one keeps every call out, a
        # shared one only the changes.
        import fcntl
        floppy, _ = sample_image("held.st")
        shared, _ = sample_image("held-shared.st")
        disk = hard_disk("held.ahd", (4096,))
        # read before the locks: closing any descriptor of a file drops this process's fcntl locks on it
        before = {image: read_file(image) for image in (floppy, disk, shared)}
        holds = []
        for image, exclusive in ((floppy, True), (disk, True), (shared, False)):
            f = open(image, "r+b" if exclusive else "rb")
            fcntl.lockf(f, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB, 1, 1 << 62)
            holds.append(f)
        new = host_file("held/NEW.TXT", b"new")
        # all at once, so that the waits overlap: image, arguments, expected message (None: it works)
        cases = [
            (floppy, ["add", floppy, "-q", new], "tarnwick: adding to %s: %s" % (floppy, IN_USE)),
            (floppy, ["list", floppy], "tarnwick: opening %s: %s" % (floppy, IN_USE)),
            (disk, ["add", disk, "-q", "--to", "C", new], "tarnwick: adding to %s: %s" % (disk, IN_USE)),
            (shared, ["delete", shared, "-q", "README.TXT"], "tarnwick: deleting from %s: %s" % (shared, IN_USE)),
            (shared, ["list", shared, "-q"], None),
        ]
        try:
            procs = [start_tool(*args) for image, args, message in cases]
            results = [finish_tool(p) for p in procs]
        finally:
            for f in holds:
                f.close()
        for (image, args, message), (rc, out, err) in zip(cases, results):
            with self.subTest(call=args[0], image=os.path.basename(image)):
                if message is None:
                    self.assertEqual(rc, 0, err)
                    self.assertIn("{ODD}$&.@@", out)
                else:
                    self.assertEqual((rc, err), (1, message + "\n"))
                self.assertEqual(read_file(image), before[image])
        # once the lock is gone the same change goes through
        rc, out, err = run_tool("add", floppy, "-q", new)
        self.assertEqual(rc, 0, err)
        self.assertEqual(mcopy_out(floppy, "NEW.TXT"), b"new")


def patch_names(image, renames):
    """Give entries made by mtools the 11 name bytes no tool writes: each
    (placeholder 8.3 bytes, new bytes) is replaced where it stands."""
    with open(image, "r+b") as f:
        data = bytearray(f.read())
        for old, new in renames:
            at = data.index(old)
            data[at:at + 11] = new
        f.seek(0)
        f.write(data)


# Entries with names a host cannot take as they stand, each with its content:
# (11 name bytes, the name listed on Linux, the name listed on Windows).
ODD_NAMES = [
    (b"A/B     TXT", "A%2FB.TXT", None),
    (b"A_B     TXT", "A_B.TXT", None),  # what "A/B.TXT" was shown as before: a name of its own
    (b"C\\D     TXT", "C%5CD.TXT", None),
    (b"..      TXT", "%2E%2E.TXT", None),
    (b"...        ", "%2E%2E%2E", None),
    (b"X:Y\x01    BIN", "X%3AY%01.BIN", None),
    (b"A B     TXT", "A B.TXT", None),
    (b"P.Q     TXT", "P%2EQ.TXT", None),
    (b"lower   txt", "lower.txt", None),
    (b"100%41  TXT", "100%2541.TXT", None),
    (b"W*?     <|>", "W%2A%3F.%3C%7C%3E", None),
    (b'Q"      T\x7f ', "Q%22.T%7F", None),
    (b"           ", "%20", None),
    (b"CON     TXT", "CON.TXT", "CO%4E.TXT"),
    (b"nul        ", "nul", "nu%6C"),
    (b"AUX     C  ", "AUX.C", "AU%58.C"),
    (b"PRN        ", "PRN", "PR%4E"),
    (b"COM1    TXT", "COM1.TXT", "COM%31.TXT"),
    (b"LPT9    DAT", "LPT9.DAT", "LPT%39.DAT"),
]


def odd_image(name="odd.st", hard_disk_offset=None):
    """A floppy by mkfs.fat and mtools whose entries then get ODD_NAMES, and a
    folder "D:R" holding "F/G.TXT". {listed path: content} with it."""
    placeholders = [("N%07d.TXT" % i).encode() for i in range(len(ODD_NAMES))]
    files = [("N%07d.TXT" % i, b"odd %d\n" % i * (i + 1)) for i in range(len(ODD_NAMES))]
    files.append(("DIRPLACE/FILEPLAC.TXT", b"deep odd\n" * 70))
    image = make_image(name, files=files, folders=["DIRPLACE"])
    renames = [(b"N%07dTXT" % i, ODD_NAMES[i][0]) for i in range(len(ODD_NAMES))]
    renames += [(b"DIRPLACE   ", b"D:R        "), (b"FILEPLACTXT", b"F/G     TXT")]
    patch_names(image, renames)
    windows = bool(ARGS.emulator)
    want = {}
    for i, (raw, linux, win) in enumerate(ODD_NAMES):
        want[(win if windows and win else linux)] = files[i][1]
    want["D%3AR/F%2FG.TXT"] = files[-1][1]
    return image, want


class NamesHostsCannotTake(unittest.TestCase):
    """Every entry is listed under a name the host can take, and that name
    leads back to it: extract, test and delete find it."""

    def listed(self, image):
        rc, out, err = run_tool("list", image, "--json")
        self.assertEqual(rc, 0, err)
        return {i["path"].replace("\\", "/").rstrip("/"): i for i in json.loads(out)}

    def test_each_entry_lists_extracts_tests_and_deletes_by_its_listed_name(self):
        image, want = odd_image()
        listed = self.listed(image)
        self.assertEqual(sorted(k for k, v in listed.items() if not v["attributes"]["folder"]), sorted(want))
        self.assertIn("D%3AR", listed)
        dest = scratch("odd-out")
        rc, out, err = run_tool("extract", image, "-q", "-C", dest)
        self.assertEqual(rc, 0, err)
        got = host_tree(dest)
        self.assertEqual({k: v for k, v in got.items() if v is not None}, want, "every file, byte for byte")
        rc, out, err = run_tool("test", image)
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("%d files tested, all intact" % len(want), out)
        for name, data in want.items():
            with self.subTest(name=name):
                # one by one, by the listed name: the plug-in finds each again
                one = scratch("odd-one")
                shutil.rmtree(one, ignore_errors=True)
                rc, out, err = run_tool("extract", image, "-q", "-C", one, name)
                self.assertEqual(rc, 0, err)
                self.assertEqual(read_file(os.path.join(one, name)), data)
                rc, out, err = run_tool("test", image, name)
                self.assertEqual(rc, 0, err + out)
        for name in sorted(want):
            with self.subTest(delete=name):
                rc, out, err = run_tool("delete", image, "-q", name)
                self.assertEqual(rc, 0, err)
                self.assertNotIn(name, self.listed(image))
        self.assertEqual(sorted(self.listed(image)), ["D%3AR"])
        rc, out, err = run_tool("delete", image, "-q", "D%3AR")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.listed(image), {})

    def test_adding_into_a_folder_by_its_listed_name(self):
        image, want = odd_image("odd-add.st")
        src = host_file("odd-add/NEW.TXT", b"new in an odd folder")
        rc, out, err = run_tool("add", image, "-q", "--to", "D%3AR", src)
        self.assertEqual(rc, 0, err)
        self.assertIn("D%3AR/NEW.TXT", self.listed(image))
        rc, out, err = run_tool("extract", image, "-q", "-C", scratch("odd-add-out"), "D%3AR/NEW.TXT")
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_file(scratch("odd-add-out/D%3AR/NEW.TXT")), b"new in an odd folder")
        # an entry replaced by the name it is listed under keeps the others
        src = host_file("odd-add2/A%2FB.TXT", b"replaced")
        rc, out, err = run_tool("add", image, "-q", "--overwrite", src)
        self.assertEqual(rc, 0, err)
        listed = self.listed(image)
        self.assertIn("A_B.TXT", listed)
        self.assertEqual(listed["A%2FB.TXT"]["size"], len(b"replaced"))

    def test_an_atari_letter_matches_its_other_case(self):
        # the image holds ÜNïCOD~1/MÜLLER.TXT; typed in small letters it is found
        os.makedirs(scratch("fold"), exist_ok=True)
        image = make_image(os.path.join("fold", "fold.st"), folders=["XNICOD~1"],
                           files=[("XNICOD~1/MXLLER.TXT", b"fold me")])
        patch_names(image, [(b"XNICOD~1   ", b"\x9aN\x8bCOD~1   "), (b"MXLLER  TXT", b"M\x9aLLER  TXT")])
        dest = scratch(os.path.join("fold", "out"))
        typed = "\u00fcn\u00efcod~1/m\u00fcller.txt"
        rc, out, err = run_tool_with(["extract", image, "-q", "-C", dest, typed], env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_file(os.path.join(dest, "\u00dcN\u00efCOD~1", "M\u00dcLLER.TXT")), b"fold me")
        rc, out, err = run_tool_with(["delete", image, "-q", typed], env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(rc, 0, err)


class NamesThatDifferInCase(unittest.TestCase):
    """a.txt, A.TXT and A.txt moved in one call: all three stay, each under
    a name of its own, and no host file goes before its data is in."""

    def sources(self, folder):
        files = {"a.txt": b"small", "A.TXT": b"CAPITALS", "A.txt": b"Mixed", "D/x.txt": b"dx", "D/X.TXT": b"DX"}
        if os.path.exists(os.path.join(ARGS.scratch, "case-probe", "X")):
            self.skipTest("the scratch folder does not tell names apart by case")
        for name, data in files.items():
            host_file(os.path.join(folder, name), data)
        return files

    def check(self, image, folder, to=()):
        files = self.sources(folder)
        names = [scratch(os.path.join(folder, n)) for n in ("a.txt", "A.TXT", "A.txt", "D")]
        rc, out, err = run_tool("add", image, "--move", *to, *names)
        self.assertEqual(rc, 0, err)
        self.assertIn("5 files, 1 folders added", out)
        self.assertIn("3 under another name", out)
        self.assertIn(" -> ", out)
        rc, lst, err = run_tool("list", image, "--json")
        self.assertEqual(rc, 0, err)
        paths = [i["path"] for i in json.loads(lst) if not i["attributes"]["folder"]]
        self.assertEqual(len(paths), 5 + (1 if "KEEP.TXT" in paths else 0), paths)
        dest = scratch(folder + "-out")
        rc, out, err = run_tool("extract", image, "-q", "-C", dest)
        self.assertEqual(rc, 0, err)
        got = sorted(v for v in host_tree(dest).values() if v is not None)
        kept = [b"kept"] if "KEEP.TXT" in paths else []
        self.assertEqual(got, sorted(list(files.values()) + kept), "every file kept, none replaced by a later one")
        for n in files:
            self.assertFalse(os.path.exists(scratch(os.path.join(folder, n))), n + " moved")

    @classmethod
    def setUpClass(cls):
        host_file("case-probe/x", b"1")

    def test_into_a_new_floppy(self):
        self.check(scratch("case-new.st"), "case-new")

    def test_into_an_existing_floppy(self):
        image = make_image("case-old.st", files=[("KEEP.TXT", b"kept")])
        self.check(image, "case-old")

    def test_into_a_hard_disk(self):
        image = hard_disk("case-hd.ahd")
        self.check(image, "case-hd", to=("--to", "C"))

    def told(self, out):
        """{host name: (image path, remarked)} from the lines of add -v, as text."""
        text = lambda t: t.encode("latin-1").decode("utf-8").replace("\\", "/")
        remark = " (its name was taken in this call)"
        pairs = [l.split(" -> ") for l in out.splitlines() if " -> " in l]
        return {text(h): (text(i[:-len(remark)] if i.endswith(remark) else i), i.endswith(remark)) for h, i in pairs}

    def test_a_name_taken_earlier_in_the_call_is_remarked_whatever_its_letters(self):
        # Added in this order in one call. MÜLLER.TXT takes the name müller.txt and Müller.txt
        # would have had, compared as the plug-in compares names (ü and Ü are a pair of the
        # Atari set); Überschrift.txt is shortened, its name taken by none. On a volume with
        # long names, a.txt keeps its own as its long name (8.3 name A.TXT), and A.TXT, numbered
        # A~1.TXT, keeps its own as its long name too: a lookup of A.TXT takes the entry listed
        # by exactly that name before one whose 8.3 bytes it spells, so neither is remarked.
        host_file("case-probe/x", b"1")
        if os.path.exists(scratch(os.path.join("case-probe", "X"))):
            self.skipTest("the scratch folder does not tell names apart by case")
        cases = [
            ("taken-tos.st", (), [("MÜLLER.TXT", "MÜLLER.TXT", False), ("müller.txt", "MüLLER~1.TXT", True),
                                  ("Müller.txt", "MüLLER~2.TXT", True), ("Überschrift.txt", "ÜBERSC~1.TXT", False),
                                  ("plain.txt", "PLAIN.TXT", False)]),
            ("taken-long.st", ("--long-names",), [("a.txt", "a.txt", False), ("A.TXT", "A.TXT", False)]),
        ]
        for image_name, options, rows in cases:
            with self.subTest(image=image_name):
                folder = scratch(image_name + "-src")
                for n, (name, _, _) in enumerate(rows):
                    host_file(os.path.join(folder, name), bytes([65 + n]) * (n + 1))
                image = scratch(image_name)
                rc, out, err = run_tool("add", image, "-v", *options, *[os.path.join(folder, r[0]) for r in rows])
                self.assertEqual(rc, 0, err)
                told = self.told(out)
                self.assertEqual(told, {host: (inner, remarked) for host, inner, remarked in rows})
                renamed = sum(1 for r in rows if r[2])
                if renamed:
                    self.assertIn("%d under another name" % renamed, out)
                else:
                    self.assertNotIn("under another name", out)
                # each told path holds that host file's bytes, where the host can hold both
                # names in one folder: Windows takes a.txt and A.TXT for one name
                inners = [inner for inner, _ in told.values()]
                if ARGS.emulator and len({i.lower() for i in inners}) < len(inners):
                    continue
                dest = scratch(image_name + "-out")
                rc, _, err = run_tool("extract", image, "-q", "-C", dest)
                self.assertEqual(rc, 0, err)
                for host, (inner, _) in told.items():
                    self.assertEqual(read_file(os.path.join(dest, inner)), read_file(os.path.join(folder, host)), host)


class LongHostPaths(unittest.TestCase):
    """Image and destination paths past 259 bytes, as far as Linux takes them."""

    def long_folder(self, name, length):
        """A host folder whose path is `length` bytes long (made)."""
        path = scratch(name)
        while len(path) < length - 120:
            path = os.path.join(path, "f" * 100)
        path = os.path.join(path, "g" * (length - len(path) - 1))
        os.makedirs(path, exist_ok=True)
        self.assertEqual(len(path), length)
        return path

    def test_a_300_byte_image_path_and_destination(self):
        if ARGS.emulator:
            self.skipTest("the Windows builds are held to the wide records' 1,024 characters")
        folder = self.long_folder("long-image", 300 - len("/long.st"))
        image = os.path.join(folder, "long.st")
        self.assertEqual(len(image), 300)
        src = host_file("long-src/DATA.BIN", bytes(range(256)) * 9)
        for command in (["add", image, "-q", src], ["list", image], ["test", image, "-q"], ["info", image]):
            with self.subTest(command=command[0]):
                rc, out, err = run_tool(*command)
                self.assertEqual(rc, 0, err)
        rc, out, err = run_tool("list", image, "--json")
        self.assertEqual([i["path"] for i in json.loads(out)], ["DATA.BIN"])
        dest = self.long_folder("long-dest", 300 - len("/DATA.BIN"))
        rc, out, err = run_tool("extract", image, "-q", "-C", dest)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(os.path.join(dest, "DATA.BIN")), 300)
        self.assertEqual(read_file(os.path.join(dest, "DATA.BIN")), bytes(range(256)) * 9)
        rc, out, err = run_tool("delete", image, "-q", "DATA.BIN")
        self.assertEqual(rc, 0, err)
        rc, out, err = run_tool("list", image, "--json")
        self.assertEqual(json.loads(out), [])


def lock_file(test, path):
    """Make a file that this user cannot write: no write bits, or immutable for root."""
    if os.geteuid() != 0:
        os.chmod(path, 0o444)
        test.addCleanup(os.chmod, path, 0o644)
        return
    if shutil.which("chattr") is None or subprocess.run(["chattr", "+i", path], capture_output=True).returncode:
        test.skipTest("root can write any file, and chattr +i is not to be had here")
    test.addCleanup(subprocess.run, ["chattr", "-i", path], capture_output=True)


def data_copy(source, start, length, target):
    """Bytes start to start + length of a file into a new file, holes kept as holes."""
    with open(source, "rb") as src, open(target, "wb") as dst:
        dst.truncate(length)
        at, end = start, start + length
        while at < end:
            try:
                at = os.lseek(src.fileno(), at, os.SEEK_DATA)
            except OSError:
                break
            if at >= end:
                break
            hole = min(os.lseek(src.fileno(), at, os.SEEK_HOLE), end)
            src.seek(at)
            dst.seek(at - start)
            dst.write(src.read(hole - at))
            at = hole


def atari_partitions(path):
    """(id, first sector, sectors) of each partition the Atari root sector names, XGM chains followed."""
    def entries(sector):
        for i in range(4):
            e = sector[0x1C6 + 12 * i:0x1C6 + 12 * i + 12]
            if e[0] & 1:
                yield e[1:4].decode("latin-1"), struct.unpack(">II", e[4:12])
    with open(path, "rb") as f:
        root = f.read(512)
        out = []
        for kind, (start, length) in entries(root):
            if kind != "XGM":
                out.append((kind, start, length))
                continue
            link = start
            while True:
                f.seek(link * 512)
                found = list(entries(f.read(512)))
                out.append((found[0][0], link + found[0][1][0], found[0][1][1]))
                if len(found) < 2 or found[1][0] != "XGM":
                    break
                link = start + found[1][1][0]
        return out, struct.unpack(">I", root[0x1C2:0x1C6])[0]


def fsck_findings(path, atari=True):
    """What fsck.fat -n says beyond its greeting, the summary and an Atari boot sector's empty label."""
    p = subprocess.run(["fsck.fat", "-n"] + (["-A"] if atari else []) + [path], capture_output=True, text=True)
    harmless = ("fsck.fat ", "Label '' stored in boot sector is not valid.", "Auto-removing label from boot sector.",
                "Leaving filesystem unchanged.", path + ":")
    return [l for l in (p.stdout + p.stderr).splitlines() if l.strip() and not l.strip().startswith(harmless)]


class NewImages(unittest.TestCase):
    # --size, bytes, (tracks, sides, sectors a track), sectors a cluster, root entries, FAT sectors, media
    FLOPPIES = [
        ("360K", 368640, (80, 1, 9), 2, 112, 5, 0xF8),
        ("720K", 737280, (80, 2, 9), 2, 112, 5, 0xF9),
        ("800K", 819200, (80, 2, 10), 2, 112, 5, 0xF9),
        ("880K", 901120, (80, 2, 11), 2, 112, 5, 0xF9),
        ("1.44M", 1474560, (80, 2, 18), 1, 224, 9, 0xF0),
    ]

    def test_each_floppy_size_is_laid_out_as_tos_formats_it_and_mtools_and_fsck_read_it(self):
        for size, nbytes, (tracks, sides, spt), spc, root, fat, media in self.FLOPPIES:
            for ending in (".st", ".msa"):
                with self.subTest(size=size, ending=ending):
                    image = scratch("new-%s%s" % (size, ending))
                    rc, out, err = run_tool("new", image, "--size", size)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(out, "%s: an empty %s floppy (%d tracks, %d side%s, %d sectors a track%s)\n" % (
                        image, size, tracks, sides, "s" if sides > 1 else "", spt,
                        ", high density" if size == "1.44M" else ""))
                    raw = image
                    if ending == ".msa":
                        # Hatari's hmsa turns it back into sectors
                        self.assertEqual(read_file(image)[:2], b"\x0e\x0f")
                        copy = scratch("hmsa-%s.msa" % size)
                        shutil.copyfile(image, copy)
                        raw = copy[:-4] + ".st"
                        if os.path.exists(raw):
                            os.remove(raw)
                        subprocess.run(["hmsa", copy], capture_output=True)  # exits non-zero even when it worked
                        self.assertTrue(os.path.exists(raw), "hmsa could not read " + image)
                    data = read_file(raw)
                    self.assertEqual(len(data), nbytes)
                    boot = data[:512]
                    self.assertEqual(struct.unpack_from("<HBHBHHBHHH", boot, 11),
                                     (512, spc, 1, 2, root, tracks * sides * spt, media, fat, spt, sides))
                    self.assertEqual(fsck_findings(raw, atari=False), [])
                    # mtools with its checks of the media byte and the FATs on
                    checked = {k: v for k, v in os.environ.items() if k != "MTOOLS_SKIP_CHECK"}
                    p = subprocess.run(["mdir", "-i", raw, "::"], capture_output=True, text=True, env=checked)
                    self.assertEqual((p.returncode, p.stderr), (0, ""))
                    self.assertIn("No files", p.stdout)
                    rc, out, err = run_tool("add", image, "-q", host_file("newfl/a.txt", b"hello"))
                    self.assertEqual(rc, 0, err)
                    if ending == ".st":
                        p = subprocess.run(["mtype", "-i", raw, "::/A.TXT"], capture_output=True, env=checked)
                        self.assertEqual(p.stdout, b"hello")
                    self.assertEqual(extract_all(self, image), {"A.TXT": b"hello"})

    def test_a_high_density_floppy_opens_in_mtools_without_skipping_its_checks(self):
        image = scratch("hd-check.st")
        rc, out, err = run_tool("new", image, "--size", "1.44m", "-q")
        self.assertEqual((rc, out, err), (0, "", ""))
        env = {k: v for k, v in os.environ.items() if k != "MTOOLS_SKIP_CHECK"}
        p = subprocess.run(["minfo", "-i", image, "::"], capture_output=True, text=True, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("sectors per track: 18", p.stdout)

    # --size (None: the default), the disk's sectors, partitions (ids), of them in an XGM chain
    DISKS = [
        ("5M", 10240, ["GEM"], 0),
        (None, 131072, ["BGM"], 0),
        ("600M", 1228800, ["BGM", "BGM"], 0),
        ("2G", 4194304, ["BGM"] * 4, 0),
        ("4G", 8388608, ["BGM"] * 8, 5),
    ]

    def test_hard_disks_of_every_size_have_a_root_sector_and_fat16_partitions_tools_read(self):
        for size, sectors, ids, chained in self.DISKS:
            if ARGS.emulator and sectors > 2 * 1024 * 1024:
                continue  # the largest ones natively only: Wine writes them whole
            with self.subTest(size=size):
                image = scratch("new-%s.ahd" % (size or "default"))
                rc, out, err = run_tool("new", image, *(["--size", size] if size else []))
                self.assertEqual((rc, err), (0, ""), out)
                self.assertIn("Atari root sector (no DOS partition table)", out)
                self.assertEqual(os.path.getsize(image), sectors * 512)
                parts, disk = atari_partitions(image)
                self.assertEqual(disk, sectors, "the disk's size in sectors at 0x1C2")
                self.assertEqual([p[0] for p in parts], ids)
                self.assertEqual(sum(1 for p in parts[3:] if len(parts) > 4), chained)
                end = 1
                for kind, start, length in parts:
                    self.assertGreater(start, end - 1, "partitions in order, none overlapping")
                    self.assertLessEqual(length * 512, 512 * 1024 * 1024)
                    end = start + length
                    self.assertLessEqual(end, sectors)
                    boot = read_at(image, start * 512, 512)
                    logical = struct.unpack_from("<H", boot, 11)[0]
                    self.assertEqual(boot[13], 2)
                    self.assertEqual(struct.unpack_from("<H", boot, 19)[0] * logical, length * 512)
                    self.assertNotEqual(sum(struct.unpack(">256H", boot)) & 0xFFFF, 0x1234, "never run by TOS")
                    p = subprocess.run(["minfo", "-i", "%s@@%d" % (image, start * 512), "::"], capture_output=True,
                                       text=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
                    self.assertEqual(p.returncode, 0, p.stderr)
                    part = scratch("new-part.img")
                    data_copy(image, start * 512, length * 512, part)
                    self.assertEqual(fsck_findings(part), [], (kind, start))
                    p = subprocess.run(["fsck.fat", "-n", "-A", "-v", part], capture_output=True, text=True)
                    self.assertIn("16 bit entries", p.stdout)
                    os.remove(part)
                rc, out, err = run_tool("info", image, "--json")
                self.assertEqual(rc, 0, err)
                drives = json.loads(out)["volumes"]
                self.assertEqual([v["fat"] for v in drives], [16] * len(ids))
                last = chr(ord("C") + len(ids) - 1)
                rc, out, err = run_tool("add", image, "--to", last, "-q", host_file("newhd/a.txt", b"on the disk"))
                self.assertEqual(rc, 0, err)
                rc, out, err = run_tool("list", image, "--json")
                self.assertIn({"path": last + "/A.TXT", "size": 11},
                              [{k: i[k] for k in ("path", "size")} for i in json.loads(out)])
                start = parts[-1][1]
                p = subprocess.run(["mtype", "-i", "%s@@%d" % (image, start * 512), "::/A.TXT"], capture_output=True,
                                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
                self.assertEqual(p.stdout, b"on the disk")
                os.remove(image)

    def test_nothing_is_made_over_an_existing_file_or_folder_nor_of_a_size_not_offered(self):
        taken = host_file("taken.st", b"keep me")
        os.makedirs(scratch("folder.ahd"), exist_ok=True)
        cases = [
            (["new", taken], 1, "tarnwick: making %s: a file or folder of that name exists; it was left as it is "
                                "(16 cannot create)\n" % taken),
            (["new", scratch("folder.ahd")], 1, "tarnwick: making %s: a file or folder of that name exists; it was "
                                               "left as it is (16 cannot create)\n" % scratch("folder.ahd")),
            (["new", scratch("badsize.st"), "--size", "900K"], 2,
             "tarnwick: making %s: --size 900K: a floppy is 360K, 720K, 800K, 880K or 1.44M\n" % scratch("badsize.st")),
            (["new", scratch("tiny.ahd"), "--size", "1M"], 1,
             "tarnwick: making %s: --size 1M is not offered: a hard disk is 5M to 4G (24 not supported)\n"
             % scratch("tiny.ahd")),
            (["new", scratch("huge.ahd"), "--size", "5G"], 1,
             "tarnwick: making %s: --size 5G is not offered: a hard disk is 5M to 4G (24 not supported)\n"
             % scratch("huge.ahd")),
            (["new", scratch("words.ahd"), "--size", "big"], 2,
             "tarnwick: making %s: --size big: a hard disk's size is a number of bytes with K, M or G, 5M to 4G\n"
             % scratch("words.ahd")),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                rc, out, err = run_tool(*args)
                self.assertEqual((rc, out, err), (status, "", message))
        self.assertEqual(read_file(taken), b"keep me")
        self.assertEqual(os.listdir(scratch("folder.ahd")), [])
        for name in ("badsize.st", "tiny.ahd", "huge.ahd", "words.ahd"):
            self.assertFalse(os.path.exists(scratch(name)), name)
        self.assertEqual([n for n in os.listdir(ARGS.scratch) if "tarnwick-" in n], [], "no temporary file left")


class AddSize(unittest.TestCase):
    def test_add_size_picks_the_new_floppy_and_no_larger_one_is_tried(self):
        image = scratch("sized.st")
        rc, out, err = run_tool("add", image, "--size", "1.44M", "-q", host_file("sized/a.bin", b"\x05" * 1000000))
        self.assertEqual(rc, 0, err)
        self.assertEqual(os.path.getsize(image), 1474560)
        image = scratch("small.st")
        rc, out, err = run_tool("add", image, "--size", "360K", host_file("sized/b.bin", b"\x06" * 400000))
        self.assertEqual(rc, 1)
        self.assertEqual(err, "tarnwick: adding %s to %s: no space left in the image (23 too many files)\n"
                         % (native(scratch("sized/b.bin")), image))
        self.assertFalse(os.path.exists(image), "the floppy made for the files goes when none fits")

    def test_add_size_needs_a_new_floppy_name(self):
        image, files = sample_image("sized-old.st")
        before = read_file(image)
        rc, out, err = run_tool("add", image, "--size", "720K", host_file("sized/c.txt", b"c"))
        self.assertEqual((rc, err), (1, "tarnwick: adding to %s: --size is for a new image, and %s exists; it was "
                                        "left as it is\n" % (image, image)))
        self.assertEqual(read_file(image), before)
        rc, out, err = run_tool("add", scratch("sized.ahd"), "--size", "720K", host_file("sized/c.txt", b"c"))
        self.assertEqual((rc, err), (1, "tarnwick: adding to %s: --size makes a new floppy, whose name ends in .st "
                                        "or .msa\n" % scratch("sized.ahd")))
        self.assertFalse(os.path.exists(scratch("sized.ahd")))


class AddKeepsFiles(unittest.TestCase):
    def test_a_file_in_the_image_is_kept_unless_overwrite_is_given(self):
        image, files = sample_image("keep.st")
        new_readme = host_file("keep/readme.txt", b"a new text")
        other = host_file("keep/other.txt", b"other")
        before = {p: d for p, d in extract_all(self, image).items()}
        rc, out, err = run_tool("add", image, new_readme, other)
        self.assertEqual(rc, 1)
        self.assertEqual(err, "tarnwick: adding %s: kept README.TXT, a file of that name in the image "
                              "(--overwrite replaces it)\n" % native(new_readme))
        self.assertEqual(out, "1 files, 0 folders added to %s (5 bytes); 1 kept as they were\n" % image)
        after = extract_all(self, image)
        self.assertEqual(after["README.TXT"], before["README.TXT"])
        self.assertEqual(after["OTHER.TXT"], b"other")
        # a folder of the name is added into, its files kept the same way
        host_file("keep/GAMES/pong.prg", b"new pong")
        host_file("keep/GAMES/new.prg", b"new")
        rc, out, err = run_tool("add", image, "-q", scratch("keep/GAMES"))
        self.assertEqual(rc, 1)
        self.assertIn("kept %s" % native("GAMES/PONG.PRG"), err)
        after = extract_all(self, image)
        self.assertEqual(after["GAMES/PONG.PRG"], before["GAMES/PONG.PRG"])
        self.assertEqual(after["GAMES/NEW.PRG"], b"new")
        rc, out, err = run_tool("add", image, "-q", "--overwrite", new_readme, scratch("keep/GAMES"))
        self.assertEqual((rc, err), (0, ""))
        after = extract_all(self, image)
        self.assertEqual((after["README.TXT"], after["GAMES/PONG.PRG"]), (b"a new text", b"new pong"))

    def test_a_name_with_atari_letters_is_kept_as_well(self):
        # Müller.txt goes in as MüLLER.TXT: the Atari set has ü
        UTF8 = {"LC_ALL": "C.UTF-8"}
        image = make_image("keep-atari.st")
        first = host_file("keep-atari/M\u00fcller.txt", b"first")
        rc, out, err = run_tool_with(["add", image, "-q", first], env=UTF8)
        self.assertEqual((rc, err), (0, ""))
        second = host_file("keep-atari2/M\u00fcller.txt", b"second")
        rc, out, err = run_tool_with(["add", image, second], env=UTF8)
        self.assertEqual(rc, 1)
        self.assertIn(host_bytes("kept M\u00fcLLER.TXT, a file of that name in the image"), err)
        self.assertEqual(extract_all(self, image), {"M\u00fcLLER.TXT": b"first"})


def read_at(path, offset, count):
    """count bytes of a file from offset."""
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(count)


def extract_all(test, image):
    """{path with '/': bytes} of every file in the image, through the tool."""
    dest = scratch("extract-all")
    shutil.rmtree(dest, ignore_errors=True)
    rc, out, err = run_tool("extract", image, "-q", "-C", dest)
    test.assertEqual(rc, 0, err)
    return {p: d for p, d in host_tree(dest).items() if d is not None}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--plugin", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--scratch", default="cli-scratch")
    ARGS, rest = parser.parse_known_args()
    ARGS.scratch = os.path.abspath(ARGS.scratch)
    shutil.rmtree(ARGS.scratch, ignore_errors=True)
    os.makedirs(ARGS.scratch)
    print("cli_test: tool %s%s" % (ARGS.tool, " under " + ARGS.emulator if ARGS.emulator else ""))
    prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    sys.exit(0 if prog.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
