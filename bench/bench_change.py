#!/usr/bin/env python3
"""Adding and deleting: about 200 small files in folders into a new .st image
(`tarnwick add`, which creates it, against `mformat -C -f 720` + `mcopy -s`);
a tree of 3,000 files into the empty FAT16 partition of a hard-disk image
(`tarnwick add --to C` against `mcopy -s` on that partition); and deleting
that tree again (`tarnwick delete` against `mdeltree`).  Every run starts from
a fresh copy of the image, made untimed and synced.  The plug-in makes its
change durable before it returns and mtools does not, so each mtools run is
followed by a `sync` of its image, timed with it.  For the hard disk the
write system calls of one run of each are counted too (strace)."""
import os
import shutil
import subprocess

import benchlib
import images


def fresh_copy(source, target):
    """Preparation: `target` becomes a copy of `source` (or is removed when
    `source` is None), with the disk synced."""
    def prepare():
        benchlib.remove(target)
        if source:
            shutil.copyfile(source, target)
        subprocess.run(["sync"])
    return prepare


def bench_new_floppy(work):
    """Compare making a new 720 KB floppy image holding the small tree."""
    tree = os.path.join(benchlib.CACHE_DIR, "trees", "small")
    tw, mt = os.path.join(work, "tarnwick.st"), os.path.join(work, "mtools.st")
    benchlib.warm(tree)
    results = benchlib.compare([
        ("tarnwick add (new .st)", [benchlib.tarnwick("add", tw, "--quiet", tree)], fresh_copy(None, tw)),
        ("mformat + mcopy -s", [["mformat", "-C", "-i", mt, "-f", "720", "::"],
                                ["mcopy", "-s", "-m", "-i", mt, tree, "::/"], ["sync", mt]], fresh_copy(None, mt)),
    ])
    files, folders, size = benchlib.tree_stats(tree)
    benchlib.report("add to new .st (%d files, %d folders, %.2f MB)" % (files, folders + 1, size / 1e6),
                    results, [("tarnwick add (new .st)", "mformat + mcopy -s")])
    if os.path.getsize(tw) != os.path.getsize(mt):
        print("    note: the images differ in size (%d and %d bytes)" % (os.path.getsize(tw), os.path.getsize(mt)))


def bench_hard_disk(work):
    """Compare adding the bulk tree to an empty partition, and deleting it."""
    tree = os.path.join(benchlib.CACHE_DIR, "trees", "bulk")
    empty, filled = os.path.join(benchlib.CACHE_DIR, "empty.ahd"), os.path.join(benchlib.CACHE_DIR, "filled.ahd")
    off = images.partition_offsets(empty)[0]
    tw, mt = os.path.join(work, "tarnwick.ahd"), os.path.join(work, "mtools.ahd")
    benchlib.warm(tree)
    files, folders, size = benchlib.tree_stats(tree)
    adding = [
        ("tarnwick add --to C", [benchlib.tarnwick("add", tw, "--to", "C", "--quiet", tree)], fresh_copy(empty, tw)),
        ("mcopy -s + sync", [images.mtools("mcopy", mt, off, "-s", "-m", tree, "::/"), ["sync", mt]],
         fresh_copy(empty, mt)),
    ]
    results = benchlib.compare(adding)
    benchlib.report("add to FAT16 partition (%d files, %d folders, %.1f MB)" % (files, folders + 1, size / 1e6),
                    results, [("tarnwick add --to C", "mcopy -s + sync", 0.8)])
    report_write_calls(adding)
    deleting = [
        ("tarnwick delete", [benchlib.tarnwick("delete", tw, "--quiet", "C/BULK")], fresh_copy(filled, tw)),
        ("mdeltree + sync", [images.mtools("mdeltree", mt, off, "::/bulk"), ["sync", mt]], fresh_copy(filled, mt)),
    ]
    results = benchlib.compare(deleting)
    benchlib.report("delete tree from FAT16 partition", results, [("tarnwick delete", "mdeltree + sync", 0.8)])
    report_write_calls(deleting)


def report_write_calls(contenders):
    """Print the write system calls of one run of each contender."""
    counts = [(name, benchlib.write_calls(commands, prepare)) for name, commands, prepare in contenders]
    if any(c is None for _, c in counts):
        print("    (no strace: write calls not counted)")
        return
    print("    write calls: " + ", ".join("%s %d" % (name, c) for name, c in counts))


def main():
    """Run the adding and deleting comparisons."""
    print("Adding and deleting (%d repetitions, median)" % benchlib.REPS)
    work = os.path.join(benchlib.WORK_DIR, "change")
    benchlib.fresh_dir(work)
    bench_new_floppy(work)
    bench_hard_disk(work)
    benchlib.remove(work)


if __name__ == "__main__":
    benchlib.build()
    images.build_all()
    main()
    benchlib.summary()
