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


def bench_image(name, target=None):
    """Compare the listing of one cached image; `target` is the highest
    ratio to mdir aimed at for the table."""
    image = os.path.join(benchlib.CACHE_DIR, name)
    mdir = [images.mtools("mdir", image, off, "-/", "-a", "::") for off in images.volumes(image)]
    results = benchlib.compare([
        ("tarnwick list", [benchlib.tarnwick("list", image)], None),
        ("tarnwick list --json", [benchlib.tarnwick("list", image, "--json")], None),
        ("mdir -/ -a (%d volume%s)" % (len(mdir), "s" if len(mdir) > 1 else ""), mdir, None),
    ])
    peer = [k for k in results if k.startswith("mdir")][0]
    benchlib.report("list %s" % name, results, [("tarnwick list", peer, target), ("tarnwick list --json", peer)])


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
    benchlib.RATIOS.append((title, "CanYouHandleThisFile", "listing (exports)", ratio, None))


# The most a listing may hold, and the most it may hold beyond an empty
# volume's listing: a listing that streams needs no memory per entry.
MEMORY_LIMIT = 20 * benchlib.MB
MEMORY_ABOVE_EMPTY = 4 * benchlib.MB


def bench_memory(name, empty):
    """Peak resident memory of `tarnwick list` of a volume with many entries,
    beside its listing of the same volume empty and mdir's of the full one."""
    image, blank = os.path.join(benchlib.CACHE_DIR, name), os.path.join(benchlib.CACHE_DIR, empty)
    runs = [("tarnwick list", benchlib.tarnwick("list", image)),
            ("tarnwick list --json", benchlib.tarnwick("list", image, "--json")),
            ("tarnwick list (empty)", benchlib.tarnwick("list", blank)),
            ("mdir -/ -a", images.mtools("mdir", image, 0, "-/", "-a", "::"))]
    peaks = {label: [] for label, _ in runs}
    times = {label: [] for label, _ in runs}
    for rnd in range(benchlib.REPS):
        for label, argv in runs[rnd % len(runs):] + runs[:rnd % len(runs)]:
            seconds, peak = benchlib.peak_memory(argv)
            peaks[label].append(peak)
            times[label].append(seconds)
    print("  peak memory, list %s (%s empty)" % (name, empty))
    for label, _ in runs:
        print("    %-34s peak %-9s (min %s, max %s, n=%d), median %s" % (
            label, mb(benchlib.median(peaks[label])), mb(min(peaks[label])), mb(max(peaks[label])),
            len(peaks[label]), benchlib.fmt_time(benchlib.median(times[label]))))
    for label in ("tarnwick list", "tarnwick list --json"):
        full, base = max(peaks[label]), benchlib.median(peaks["tarnwick list (empty)"])
        line = "%s %s: peak %s%s; %s above the empty volume's%s" % (
            label, name, mb(full), benchlib.target_text(full / benchlib.MB, MEMORY_LIMIT / benchlib.MB, " MB"),
            mb(full - base), benchlib.target_text((full - base) / benchlib.MB, MEMORY_ABOVE_EMPTY / benchlib.MB, " MB"))
        print("    " + line)
        benchlib.FIGURES.append(line + "; mdir %s" % mb(benchlib.median(peaks["mdir -/ -a"])))


def mb(n):
    """Bytes as megabytes (2^20) with one decimal."""
    return "%.1f MB" % (n / benchlib.MB)


def main():
    """Run the listing comparisons."""
    print("Listing (%d repetitions, median)" % benchlib.REPS)
    bench_image("many.ahd", 0.25)
    bench_image("floppy.st", 1.0)
    bench_image("entries32.img")
    bench_memory("entries32.img", "empty32.img")
    bench_stx("floppy.st")
    bench_can_handle("many.ahd")


if __name__ == "__main__":
    benchlib.build()
    images.build_all()
    main()
    benchlib.summary()
