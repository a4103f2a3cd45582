#!/bin/sh
# The short fuzz run of every test run: build the targets, make the seed
# corpus, and run each target for a bounded number of executions with the
# limits that make a finding, in 64-bit and 32-bit builds (BUILD_DIR and
# BUILD_DIR-32). Any finding fails the run.
# usage: smoke.sh [BUILD_DIR] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(cd "$here/../.." && pwd)/build/fuzz-smoke}
runs=${2:-2000}
status=0
mkdir -p "$out"
rm -rf "$out/corpus_seed"
"$here/make_corpus.py" "$out/corpus_seed" >/dev/null
for bits in 64 32; do
  dir=$out
  [ "$bits" = 32 ] && dir=$out-32
  "$here/build.sh" "$dir" "$bits" >/dev/null
  mkdir -p "$dir/findings"
  for target in fuzz_open_list fuzz_change fuzz_stx; do
    work=$(mktemp -d)
    if ASAN_OPTIONS=quarantine_size_mb=32 UBSAN_OPTIONS=print_stacktrace=1 \
       "$dir/$target" -runs="$runs" -seed=1 -timeout=2 -rss_limit_mb=512 -malloc_limit_mb=512 \
         -max_len=700000 -artifact_prefix="$dir/findings/" "$work" "$out/corpus_seed" >"$dir/$target.smoke.log" 2>&1; then
      echo "$target ($bits-bit): $(grep -o 'Done [0-9]* runs' "$dir/$target.smoke.log")"
    else
      echo "$target ($bits-bit): FINDING (see $dir/$target.smoke.log)"
      tail -40 "$dir/$target.smoke.log"
      status=1
    fi
    rm -rf "$work"
  done
done
exit $status
