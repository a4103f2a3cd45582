#!/usr/bin/env python3
"""Listing: `tarnwick list` against `mdir -/ -a` over the same volumes (every
partition of the hard-disk image, one mdir call each), STX recordings of the
floppy against the floppy itself, and the cost of CanYouHandleThisFile
against a whole listing through the exports."""
import os
import struct
import subprocess
import sys

import benchlib
import images

sys.path.insert(0, os.path.join(benchlib.SOURCE_DIR, "tests", "tools"))
import make_stx  # noqa: E402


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


def stx_recordings(name):
    """STX files of a cached floppy, made by the tests' writer: every track
    plain, and every track protected (descriptors in a shuffled order, a
    track image holding some sectors, the rest after it, and decoys)."""
    image = os.path.join(benchlib.CACHE_DIR, name)
    with open(image, "rb") as f:
        raw = f.read()
    per_track, sides = struct.unpack_from("<HH", raw, 24)
    sectors = make_stx.floppy_sectors(raw, sides, per_track)
    order = list(range(per_track, 0, -1))
    decoy = bytes(512)

    def protected(t, s):
        extra = [(0, make_stx.Sector(t + 1, s, 1, decoy)), (99, make_stx.Sector(t, s, per_track + 1, decoy))]
        return make_stx.described_track(sectors, t, s, order=order, extra=extra, track_image=True, in_image=(2, 5))
    out = {}
    for kind, track in (("plain", lambda t, s: make_stx.plain_track(sectors, t, s)), ("protected", protected)):
        path = os.path.join(benchlib.CACHE_DIR, "%s_%s.stx" % (os.path.splitext(name)[0], kind))
        with open(path, "wb") as f:
            f.write(make_stx.write_stx([track(t, s) for t, s in sorted(sectors)]))
        out[kind] = path
    return image, out


def bench_stx(name):
    """Listing STX recordings of a floppy against listing the floppy."""
    image, stx = stx_recordings(name)
    results = benchlib.compare([
        ("tarnwick list (plain .stx)", [benchlib.tarnwick("list", stx["plain"])], None),
        ("tarnwick list (protected .stx)", [benchlib.tarnwick("list", stx["protected"])], None),
        ("tarnwick list (.st)", [benchlib.tarnwick("list", image)], None),
    ])
    benchlib.report("list STX recordings of %s" % name, results,
                    [("tarnwick list (plain .stx)", "tarnwick list (.st)"),
                     ("tarnwick list (protected .stx)", "tarnwick list (.st)")])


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
    bench_stx("floppy.st")
    bench_can_handle("many.ahd")


if __name__ == "__main__":
    benchlib.build()
    images.build_all()
    main()
    benchlib.summary()
