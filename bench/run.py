#!/usr/bin/env python3
"""Build the Release plug-in, host tool and timer, make the cached images,
and run every benchmark: listing, extraction, adding and deleting, and
listing long names.

usage: bench/run.py [list] [extract] [change] [long_names]     (default: all four)

Environment: TARNWICK_BENCH_REPS (timed repetitions, default 7),
TARNWICK_BENCH_BUILD (build folder, default build/bench),
TARNWICK_BENCH_CACHE (image cache, default build/bench-cache),
TARNWICK_BENCH_NO_BUILD=1 (time the build folder as it is, without building).
"""
import os
import platform
import sys

import benchlib
import bench_change
import bench_extract
import bench_list
import bench_long_names
import images

SUITES = {"list": bench_list.main, "extract": bench_extract.main, "change": bench_change.main,
          "long_names": bench_long_names.main}


def main(argv):
    """Run the chosen suites and print the summary of ratios."""
    chosen = argv[1:] or list(SUITES)
    for name in chosen:
        if name not in SUITES:
            sys.stderr.write(__doc__)
            return 2
    print("Building (Release) in %s ..." % benchlib.BUILD_DIR, flush=True)
    benchlib.build()
    images.build_all()
    print("Machine: %s, %d cores, Python %s" % (platform.machine(), os.cpu_count(), platform.python_version()))
    for name in chosen:
        print()
        SUITES[name]()
    benchlib.summary()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
