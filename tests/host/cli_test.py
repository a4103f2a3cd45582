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
        for synopsis in ("caps", "about", "list IMAGE [--json] [--quiet] [--verbose]",
                         "extract IMAGE [-C DIR] [--quiet] [--verbose] [PATH...]",
                         "add IMAGE [--to FOLDER] [--move] [--quiet] [--verbose] PATH...",
                         "delete IMAGE [--quiet] [--verbose] PATH..."):
            self.assertTrue(any(l.startswith("  " + synopsis + "  ") or l == "  " + synopsis for l in lines), synopsis)
        options = out[out.index("\nOptions:\n"):]
        for heading in ("--plugin PATH", "-h, --help", "--version", "--json", "-C, --directory DIR", "--to FOLDER",
                        "--move", "-q, --quiet", "-v, --verbose"):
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
        self.assertIn("Gives access to Atari ST disk image formats\n.ST, .MSA. DIM images", err)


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
        rc, out, err = run_tool("list", image, "--json")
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
            self.assertEqual(set(got), {"path", "folder", "size", "attributes", "date", "time"})
        stamps = {native(inner): mtime for inner, _, mtime in files}
        for path, mtime in stamps.items():
            self.assertEqual((by_path[path]["date"], by_path[path]["time"]), utc(mtime), path)

    def test_table_has_one_line_per_item_and_a_summary(self):
        image, files = sample_image()
        rc, out, err = run_tool("list", image)
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertTrue(lines[0].split() == ["Date", "Time", "Attr", "Size", "Name"], lines[0])
        rows = [l for l in lines[2:-2]]
        self.assertEqual(len(rows), 6)
        pong = [r for r in rows if r.endswith(native("GAMES/PONG.PRG"))]
        self.assertEqual(len(pong), 1)
        self.assertEqual(pong[0].split()[:2], list(utc(T_NEW)))
        self.assertIn(" 5120 ", pong[0])
        self.assertTrue(lines[-1].endswith("5521  4 files, 2 folders"), lines[-1])

    def test_an_empty_floppy_lists_its_placeholder_and_counts_nothing(self):
        image = make_image("blank.st")
        rc, out, err = run_tool("list", image)
        self.assertEqual(rc, 0, err)
        self.assertTrue(out.splitlines()[2].endswith("  EMPTY"), out)
        self.assertTrue(out.splitlines()[-1].endswith("0  0 files, 0 folders"), out)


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
        self.assertIn("README.TXT: 19 write error", err)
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
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
            os.close(master)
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
        rc, out, err = run_tool("list", image, "--json")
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
        os.makedirs(scratch("again/GAMES"))
        rc, out, err = run_tool("add", image, scratch("again/GAMES"))
        self.assertEqual(rc, 1)
        self.assertIn("16 cannot create", err)
        self.assertEqual(open(image, "rb").read(), before)

    def test_delete_files_and_folders_as_typed(self):
        image, files = sample_image()
        rc, out, err = run_tool("delete", image, "games/", "readme.txt")
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(self.listed(image)), [native("{ODD}$&.@@")])

    def test_delete_of_a_name_not_in_the_image_changes_nothing(self):
        image, files = sample_image()
        before = open(image, "rb").read()
        rc, out, err = run_tool("delete", image, "README.TXT", "NOSUCH")
        self.assertEqual(rc, 1)
        self.assertIn("NOSUCH: not in the image", err)
        self.assertEqual(open(image, "rb").read(), before)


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
