#!/usr/bin/env python3
"""Listing: `tarnwick list` against `mdir -/ -a` over the same volumes (every
partition of the hard-disk image, one mdir call each), and the cost of
CanYouHandleThisFile against a whole listing through the exports."""
import os
import subprocess

import benchlib
import images


def bench_image(name):
    """Compare the listing of one cached image."""
    image = os.path.join(benchlib.CACHE_DIR, name)
    mdir = [images.mtools("mdir", image, off, "-/", "-a", "::") for off in images.volumes(image)]
    results = benchlib.compare([
        ("tarnwick list", [benchlib.tarnwick("list", image)], None),
        ("tarnwick list --json", [benchlib.tarnwick("list", image, "--json")], None),
        ("mdir -/ -a (%d volume%s)" % (len(mdir), "s" if len(mdir) > 1 else ""), mdir, None),
    ])
    peer = [k for k in results if k.startswith("mdir")][0]
    benchlib.report("list %s" % name, results, [("tarnwick list", peer), ("tarnwick list --json", peer)])


def bench_can_handle(name):
    """CanYouHandleThisFile against one listing (open, every header, close), in one process."""
    image = os.path.join(benchlib.CACHE_DIR, name)
    out = benchlib.run([benchlib.handle_timer(), benchlib.plugin_path(), image, str(benchlib.REPS)],
                       stdout=subprocess.PIPE).stdout.decode()
    values = dict(line.split(None, 1) for line in out.splitlines())
    handle, listing = float(values["can_handle_seconds"]), float(values["listing_seconds"])
    title = "CanYouHandleThisFile %s" % name
    print("  %s" % title)
    print("    CanYouHandleThisFile               median %s (answer %s)" % (
        benchlib.fmt_time(handle), values["can_handle_answer"].strip()))
    print("    listing through the exports        median %s (%s items)" % (
        benchlib.fmt_time(listing), values["listing_items"].strip()))
    ratio = handle / listing
    print("    ratio CanYouHandleThisFile / listing = %.4f" % ratio)
    benchlib.RATIOS.append((title, "CanYouHandleThisFile", "listing (exports)", ratio))


def main():
    """Run the listing comparisons."""
    print("Listing (%d repetitions, median)" % benchlib.REPS)
    bench_image("many.ahd")
    bench_image("floppy.st")
    bench_can_handle("many.ahd")


if __name__ == "__main__":
    benchlib.build()
    images.build_all()
    main()
    benchlib.summary()
