#!/usr/bin/env python3
"""Extraction: every file of an image with `tarnwick extract` against
`mcopy -s -m` (one call per volume, times kept as Tarnwick keeps them), and
against the floor of any extractor: `cp -r` of the same tree from the page
cache for the many small files, `cat IMAGE > /dev/null` for the large ones.
Every destination is removed and the disk synced before each timed run."""
import os
import subprocess

import benchlib
import images


def clean(path):
    """Remove an extraction's destination and flush the writes of earlier runs."""
    def prepare():
        benchlib.remove(path)
        subprocess.run(["sync"])
    return prepare


def mcopy_out(image, dest):
    """Commands that copy every volume of an image into dest/<letter> (dest
    itself for a floppy), where Tarnwick puts them."""
    cmds = []
    for i, off in enumerate(images.volumes(image)):
        folder = dest if images.is_floppy(image) else os.path.join(dest, chr(ord("C") + i))
        cmds.append(["mkdir", "-p", folder])
        cmds.append(images.mtools("mcopy", image, off, "-s", "-m", "-n", "::*", folder + "/"))
    return cmds


def same_files(a, b):
    """Warn when two extracted trees differ in their files (names compared
    without case: mcopy writes the lower-case names that case flags ask for)."""
    def files(root):
        out = set()
        for folder, _, names in os.walk(root):
            for n in names:
                p = os.path.join(folder, n)
                out.add((os.path.relpath(p, root).lower(), os.path.getsize(p)))
        return out
    fa, fb = files(a), files(b)
    if fa != fb:
        print("    WARNING: the trees differ in %d files" % len(fa ^ fb))


def bench_image(name, floor, target=None):
    """Compare extracting one cached image; `floor` is "cp" or "cat", and
    `target` the highest ratio to mcopy aimed at."""
    image = os.path.join(benchlib.CACHE_DIR, name)
    work = os.path.join(benchlib.WORK_DIR, "extract")
    tw_dest, mc_dest = os.path.join(work, "tarnwick"), os.path.join(work, "mcopy")
    contenders = [
        ("tarnwick extract", [benchlib.tarnwick("extract", image, "-C", tw_dest, "--quiet")], clean(tw_dest)),
        ("mcopy -s", mcopy_out(image, mc_dest), clean(mc_dest)),
    ]
    source, copy = os.path.join(work, "source"), os.path.join(work, "copy")
    clean(source)()
    benchlib.run(benchlib.tarnwick("extract", image, "-C", source, "--quiet"))
    files, folders, size = benchlib.tree_stats(source)
    if floor == "cp":
        def prepare():
            clean(copy)()
            benchlib.warm(source)
        floor_name = "cp -r (floor)"
        contenders.append((floor_name, [["cp", "-r", source, copy]], prepare))
    else:
        floor_name = "cat image (floor)"
        contenders.append((floor_name, [["cat", image]], lambda: benchlib.warm(image)))
    results = benchlib.compare(contenders)
    same_files(tw_dest, mc_dest)
    benchlib.report("extract %s (%d files, %d folders, %.1f MB)" % (name, files, folders, size / 1e6), results,
                    [("tarnwick extract", "mcopy -s", target), ("tarnwick extract", floor_name)])
    benchlib.remove(work)


def main():
    """Run the extraction comparisons."""
    print("Extraction (%d repetitions, median)" % benchlib.REPS)
    bench_image("many.ahd", "cp", 0.9)
    bench_image("wide32.img", "cp", 1.5)
    bench_image("floppy.st", "cp")
    bench_image("large.ahd", "cat")


if __name__ == "__main__":
    benchlib.build()
    images.build_all()
    main()
    benchlib.summary()
