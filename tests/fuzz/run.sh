#!/bin/sh
# Run one fuzz target for a while with the limits that make a finding.
# usage: run.sh TARGET SECONDS [JOBS] [BUILD_DIR]
# The corpus grows in BUILD_DIR/corpus/NAME (seeded from BUILD_DIR/corpus_seed,
# which make_corpus.py fills); findings land in BUILD_DIR/findings/NAME, the
# logs (with the exact executions of each job) in BUILD_DIR/logs/NAME.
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
ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=32:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
"$out/$target" -timeout=2 -rss_limit_mb=512 -malloc_limit_mb=512 -max_len=700000 \
  -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -artifact_prefix="$out/findings/$name/" "$out/corpus/$name" "$out/corpus_seed"
