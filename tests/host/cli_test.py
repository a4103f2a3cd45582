#!/usr/bin/env python3
"""The tarnwick command-line host driven as a user drives it.

    cli_test.py --tool PATH [--plugin PATH] [--emulator wine] [--scratch DIR]

Runs natively, or with the Windows programs started through the emulator.
Fixture images for the tool are made here, on the Linux side, with mkfs.fat
and mtools (make_image), so they can be used under Wine as well.
"""
import argparse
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


# PENDING: today's refusals of the unfinished exports through the tool. Replace
# each by the real behaviour when its export lands (the comment says what then).
class Pending(unittest.TestCase):
    # Later: exit 0, one JSON object per mtools item, same paths, sizes, dates.
    def test_list_refuses_an_mkfs_image(self):
        image = make_image("made.st", folders=["FOO"], files=[("FOO/BAR.TXT", b"hello\n")])
        rc, out, err = run_tool("list", image, "--json")
        self.assertEqual(rc, 1)
        self.assertIn("13 bad archive", err)

    # Later: exit 0 and a new image that mtools lists.
    def test_add_is_not_supported(self):
        src = scratch("ONE.TXT")
        with open(src, "wb") as f:
            f.write(b"one\n")
        image = scratch("new.st")
        rc, out, err = run_tool("add", image, src)
        self.assertEqual(rc, 1)
        self.assertIn("24 not supported", err)
        self.assertFalse(os.path.exists(image))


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
