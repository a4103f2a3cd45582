#!/bin/sh
# The short fuzz run of every test run: build the targets, make the seed
# corpus, and run each target for a bounded number of executions with the
# limits that make a finding. Any finding fails the run.
# usage: smoke.sh [BUILD_DIR] [RUNS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$(cd "$here/../.." && pwd)/build/fuzz-smoke}
runs=${2:-2000}
"$here/build.sh" "$out" >/dev/null
rm -rf "$out/corpus_seed"
"$here/make_corpus.py" "$out/corpus_seed" >/dev/null
status=0
for target in fuzz_open_list fuzz_change; do
  work=$(mktemp -d)
  mkdir -p "$out/findings"
  if ASAN_OPTIONS=quarantine_size_mb=32 UBSAN_OPTIONS=print_stacktrace=1 \
     "$out/$target" -runs="$runs" -seed=1 -timeout=2 -rss_limit_mb=512 -malloc_limit_mb=512 \
       -max_len=700000 -artifact_prefix="$out/findings/" "$work" "$out/corpus_seed" >"$out/$target.smoke.log" 2>&1; then
    echo "$target: $(grep -o 'Done [0-9]* runs' "$out/$target.smoke.log")"
  else
    echo "$target: FINDING (see $out/$target.smoke.log)"
    tail -40 "$out/$target.smoke.log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
