#!/usr/bin/env python3
"""Long names: listing a FAT32 volume of 20,000 files whose names mtools
wrote as VFAT long names (three slots each) against the same volume with
plain 8.3 names, side by side in one run.

Both volumes are made by mkfs.fat -F 32 and filled by mcopy from host trees of
the same shape: 100 folders of 200 empty files each.  The ratio long / short
is the cost of the long names; the aim is at most 1.2.  Timed three times: the
whole `tarnwick list` process, and the listing through the exports alone
(OpenArchive, every header, CloseArchive, in the handle timer) with the narrow
ReadHeader and with the wide ReadHeaderExW, which Double Commander and Total
Commander call where a plug-in has it.
"""
import os
import subprocess

import benchlib

FOLDERS = 100
FILES_PER_FOLDER = 200
VOLUME_MB = 128
CACHE_VERSION = "1"


def names(long_names):
    """The folder and file names of one tree: long ones beyond 8.3 in mixed
    case, or plain upper-case 8.3 names, which get no long name."""
    for d in range(FOLDERS):
        folder = "Folder of reports %03d" % d if long_names else "D%03d" % d
        files = [("Quarterly report number %05d.txt" % (d * FILES_PER_FOLDER + f)) if long_names
                 else ("F%05d.TXT" % (d * FILES_PER_FOLDER + f)) for f in range(FILES_PER_FOLDER)]
        yield folder, files


def make_image(path, tree, long_names):
    """A FAT32 volume of the tree's files, made by mkfs.fat and mcopy."""
    benchlib.fresh_dir(tree)
    for folder, files in names(long_names):
        os.makedirs(os.path.join(tree, folder))
        for f in files:
            open(os.path.join(tree, folder, f), "wb").close()
    benchlib.remove(path)
    with open(path, "wb") as f:
        f.truncate(VOLUME_MB * 1024 * 1024)
    benchlib.run(["mkfs.fat", "-F", "32", "-s", "1", path])
    items = sorted(os.listdir(tree))
    benchlib.run(["mcopy", "-s", "-m", "-i", path] + [os.path.join(tree, n) for n in items] + ["::/"])
    benchlib.remove(tree)


def images():
    """The two volumes, made once into the cache."""
    folder = os.path.join(benchlib.CACHE_DIR, "long_names")
    stamp = os.path.join(folder, "version")
    paths = {k: os.path.join(folder, "%s20k.img" % k) for k in ("long", "short")}
    if os.path.exists(stamp) and open(stamp).read().strip() == CACHE_VERSION:
        return paths
    print("Making the long-name volumes in %s (once) ..." % folder, flush=True)
    benchlib.fresh_dir(folder)
    for kind, path in paths.items():
        make_image(path, os.path.join(folder, "tree"), kind == "long")
    with open(stamp, "w") as f:
        f.write(CACHE_VERSION + "\n")
    return paths


def exports_listing(image, export):
    """Median wall-clock and processor seconds of one listing through the
    exports with the header export named, and its items."""
    out = benchlib.run([benchlib.handle_timer(), benchlib.plugin_path(), image, str(benchlib.REPS), export],
                       stdout=subprocess.PIPE).stdout.decode()
    values = dict(line.split(None, 1) for line in out.splitlines())
    return float(values["listing_seconds"]), float(values["listing_cpu_seconds"]), int(values["listing_items"])


def main():
    """Time both listings and print the ratios."""
    print("Long names (%d repetitions, median)" % benchlib.REPS)
    paths = images()
    for path in paths.values():
        benchlib.warm(path)
    results = benchlib.compare([
        ("tarnwick list (long names)", [benchlib.tarnwick("list", paths["long"])], None),
        ("tarnwick list (8.3 names)", [benchlib.tarnwick("list", paths["short"])], None),
    ])
    benchlib.report("list 20,000 files on FAT32", results,
                    [("tarnwick list (long names)", "tarnwick list (8.3 names)")])

    # the exports alone, alternating the two images
    for export in ("ReadHeader", "ReadHeaderExW"):
        times = {"long": [], "short": []}
        cpu_times = {"long": [], "short": []}
        items = {}
        for rnd in range(7):
            for kind in (("long", "short") if rnd % 2 == 0 else ("short", "long")):
                t, cpu, items[kind] = exports_listing(paths[kind], export)
                times[kind].append(t)
                cpu_times[kind].append(cpu)
        title = "listing through the exports (%s), 20,000 files on FAT32" % export
        print("  %s" % title)
        for kind in ("long", "short"):
            print("    %-34s median %s (%d items)" % (
                "%s names" % ("long" if kind == "long" else "8.3"), benchlib.fmt_time(benchlib.median(times[kind])),
                items[kind]))
        if items["long"] != items["short"]:
            raise SystemExit("the two volumes list %d and %d items" % (items["long"], items["short"]))
        ratio = benchlib.median(times["long"]) / benchlib.median(times["short"])
        print("    ratio long names / 8.3 names = %.2f%s" % (ratio, benchlib.target_text(ratio, 1.2)))
        # the listing thread's own processor time: what the names cost, less
        # disturbed by whatever else the machine runs
        cpu_ratio = benchlib.median(cpu_times["long"]) / benchlib.median(cpu_times["short"])
        print("    processor time: ratio %.2f (%s / %s)" % (
            cpu_ratio, benchlib.fmt_time(benchlib.median(cpu_times["long"])),
            benchlib.fmt_time(benchlib.median(cpu_times["short"]))))
        benchlib.RATIOS.append((title, "long names", "8.3 names", ratio, 1.2))

if __name__ == "__main__":
    benchlib.build()
    main()
    benchlib.summary()
