"""Shared pieces of the benchmarks: paths, the Release build, running and
timing commands, medians and the printed ratio lines.

Timings are wall-clock times of whole processes (start-up included), taken
alternately for Tarnwick and its peer inside one run, so that both see the same
machine state.  Nothing here passes or fails on a time.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(BENCH_DIR)
BUILD_DIR = os.environ.get("TARNWICK_BENCH_BUILD", os.path.join(SOURCE_DIR, "build", "bench"))
CACHE_DIR = os.environ.get("TARNWICK_BENCH_CACHE", os.path.join(SOURCE_DIR, "build", "bench-cache"))
WORK_DIR = os.path.join(CACHE_DIR, "work")

TOOL_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")

MB = 1024 * 1024

REPS = int(os.environ.get("TARNWICK_BENCH_REPS", "7"))


def host_tool():
    """The command-line host built in the bench build folder."""
    return os.path.join(BUILD_DIR, "tarnwick")


def plugin_path():
    """The plug-in library built in the bench build folder."""
    return os.path.join(BUILD_DIR, "tarnwick.wcx")


def handle_timer():
    """The in-process timer of CanYouHandleThisFile and the listing exports."""
    return os.path.join(BUILD_DIR, "bench", "tarnwick_handle_timer")


def tarnwick(*args):
    """The argument vector of one host-tool call with the bench plug-in."""
    return [host_tool(), "--plugin", plugin_path(), *args]


def build():
    """Configure (Release) and build the plug-in, the host tool and the timer;
    TARNWICK_BENCH_NO_BUILD=1 takes the build folder as it is."""
    if os.environ.get("TARNWICK_BENCH_NO_BUILD") == "1":
        return
    if not os.path.exists(os.path.join(BUILD_DIR, "build.ninja")):
        subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", BUILD_DIR, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DTARNWICK_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD_DIR, "tarnwick_plugin", "tarnwick_host", "tarnwick_handle_timer",
                    "tarnwick_peak_memory"],
                   check=True, stdout=subprocess.DEVNULL)


def run(argv, cwd=None, stdout=subprocess.DEVNULL):
    """Run one command; a failure stops the benchmark with its message."""
    r = subprocess.run(argv, cwd=cwd, env=TOOL_ENV, stdout=stdout, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.stderr.write("command failed (%d): %s\n%s" % (r.returncode, " ".join(argv),
                                                         r.stderr.decode(errors="replace")))
        raise SystemExit(1)
    return r


def timed(commands, prepare=None):
    """Seconds taken by a list of commands run one after the other;
    `prepare` runs first, untimed."""
    if prepare:
        prepare()
    start = time.perf_counter()
    for argv in commands:
        run(argv)
    return time.perf_counter() - start


def compare(contenders, reps=REPS):
    """Time each contender (name, commands, prepare) `reps` times, rotating
    the order every round; one warm-up round is run first and dropped.
    Returns {name: [seconds...]}."""
    results = {name: [] for name, _, _ in contenders}
    for rnd in range(reps + 1):
        order = contenders[rnd % len(contenders):] + contenders[:rnd % len(contenders)]
        for name, commands, prepare in order:
            t = timed(commands, prepare)
            if rnd > 0:
                results[name].append(t)
    return results


def write_calls(commands, prepare=None):
    """How many write system calls (write, pwrite64, writev, pwritev) a list
    of commands makes, counted by strace after `prepare`; None without strace."""
    if not shutil.which("strace"):
        return None
    if prepare:
        prepare()
    total = 0
    out = os.path.join(WORK_DIR, "strace.txt")
    for argv in commands:
        run(["strace", "-f", "-c", "-o", out, "-e", "trace=write,pwrite64,writev,pwritev", *argv])
        with open(out) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 4 and parts[-1] in ("write", "pwrite64", "writev", "pwritev"):
                    total += int(parts[3])
    remove(out)
    return total


def median(values):
    """The median of a list of timings."""
    return statistics.median(values)


def fmt_time(seconds):
    """A time in milliseconds with three significant figures."""
    ms = seconds * 1000.0
    return "%.3g ms" % ms if ms < 100 else "%.0f ms" % ms


def report(title, results, pairs):
    """Print the medians of one comparison and the ratio of each pair
    (numerator, denominator[, target]): below 1 means the numerator is
    faster. The spread is the lowest and highest ratio of one round's two
    runs; a target is the highest ratio aimed at."""
    print("  %s" % title)
    for name, times in results.items():
        print("    %-34s median %-10s (min %s, max %s, n=%d)" % (
            name, fmt_time(median(times)), fmt_time(min(times)), fmt_time(max(times)), len(times)))
    for pair in pairs:
        num, den = pair[0], pair[1]
        target = pair[2] if len(pair) > 2 else None
        ratio = median(results[num]) / median(results[den])
        rounds = [a / b for a, b in zip(results[num], results[den])]
        print("    ratio %s / %s = %.2f (rounds %.2f to %.2f)%s" % (
            num, den, ratio, min(rounds), max(rounds), target_text(ratio, target)))
        RATIOS.append((title, num, den, ratio, target))


def target_text(value, target, unit=""):
    """", target <= T: met" (or missed) when there is a target."""
    if target is None:
        return ""
    return ", target <= %g%s: %s" % (target, unit, "met" if value <= target else "MISSED")


RATIOS = []
FIGURES = []


def summary():
    """Print every ratio measured in this run, one line each, then the other figures."""
    print("\nSummary of ratios (time of the first / time of the second; %d cores):" % os.cpu_count())
    for title, num, den, ratio, target in RATIOS:
        print("  %6.2f  %s: %s / %s%s" % (ratio, title, num, den, target_text(ratio, target)))
    if FIGURES:
        print("Other figures:")
        for line in FIGURES:
            print("  " + line)


def peak_memory(argv):
    """(seconds, peak resident memory in bytes) of one run of a command, its
    output thrown away; a failure stops the benchmark. The command is started
    by the bench's small peak_memory program (see peak_memory.cpp)."""
    start = time.perf_counter()
    r = run([os.path.join(BUILD_DIR, "bench", "tarnwick_peak_memory"), *argv], stdout=subprocess.PIPE)
    return time.perf_counter() - start, int(r.stdout.decode().split()[-1])


def fresh_dir(path):
    """Remove `path` with everything below it and make it again, empty."""
    if os.path.lexists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def remove(path):
    """Remove a file or a tree if it exists."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def warm(path):
    """Read a file or every file of a tree once so that it sits in the page cache."""
    if os.path.isdir(path):
        for root, _, files in os.walk(path):
            for f in files:
                warm(os.path.join(root, f))
        return
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def tree_stats(path):
    """(files, folders, bytes) of a host tree."""
    files = folders = size = 0
    for root, dirs, names in os.walk(path):
        folders += len(dirs)
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(root, n))
    return files, folders, size
