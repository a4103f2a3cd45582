#!/bin/sh
# Run one fuzz target for a while with the limits that make a finding.
# usage: run.sh TARGET SECONDS [PROCESSES] [BUILD_DIR]
# Runs in libFuzzer's fork mode: findings are kept and fuzzing goes on. The
# corpus grows in BUILD_DIR/corpus/NAME (seeded from BUILD_DIR/corpus_seed,
# which make_corpus.py fills); findings land in BUILD_DIR/findings/NAME, the
# log (whose last "#N" line counts the executions) in BUILD_DIR/logs/NAME.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
target=$1
seconds=$2
jobs=${3:-2}
out=${4:-$(cd "$here/../.." && pwd)/build/fuzz}
name=${target#fuzz_}
mkdir -p "$out/corpus/$name" "$out/findings/$name" "$out/logs/$name"
[ -d "$out/corpus_seed" ] || "$here/make_corpus.py" "$out/corpus_seed"
cd "$out/logs/$name"
log="$out/logs/$name/run-$(date +%Y%m%d-%H%M%S).log"
ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
"$out/$target" -timeout=2 -rss_limit_mb=512 -malloc_limit_mb=512 -max_len=700000 \
  -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
  -artifact_prefix="$out/findings/$name/" "$out/corpus/$name" "$out/corpus_seed" >"$log" 2>&1
