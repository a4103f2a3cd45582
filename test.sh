#!/usr/bin/env bash
# Builds everything (as build.sh does, plus the ASan+UBSan build and the
# ThreadSanitizer build) and runs every test: ctest in build/linux,
# build/asan, build/win64 and build/win32, and the host suite in build/tsan.
# The Windows builds run under Wine in the project's own prefix; a missing
# Wine is a failure, not a skip. The last line is "N passed, M failed".
set -uo pipefail
source "$(dirname "$0")/tools/rig.sh"

passed=0
failed=0
summary=()

# Add one build's ctest counts to the totals.
count_ctest() {
  local name=$1 log=$2 status=$3
  local line total bad
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    summary+=("$(printf '%-6s ctest did not finish (status %s), see %s' "$name" "$status" "$log")")
    return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  summary+=("$(printf '%-6s %3d passed, %3d failed' "$name" "$((total - bad))" "$bad")")
}

rig_deps || exit 1
builds=(linux asan tsan win64 win32)
built=()
for b in "${builds[@]}"; do
  rig_say "building $b"
  # shellcheck disable=SC2046 # the target names are words
  if rig_build "$b" $(rig_targets "$b"); then
    built+=("$b")
  else
    failed=$((failed + 1))
    summary+=("$(printf '%-6s BUILD FAILED' "$b")")
  fi
done
if [[ " ${built[*]} " == *" linux "* && " ${built[*]} " == *" win64 "* && " ${built[*]} " == *" win32 "* ]]; then
  rig_dist
  rig_say "checking the install packages (Total Commander, Double Commander)"
  if python3 "$RIG_ROOT/tests/checks/check_tc_zip.py" --x64 "$(rig_dir win64)/tarnwick.wcx64" \
       --x86 "$(rig_dir win32)/tarnwick.wcx" &&
     python3 "$RIG_ROOT/tests/checks/check_tc_zip.py" --linux --elf "$(rig_dir linux)/tarnwick.wcx" &&
     python3 "$RIG_ROOT/tests/checks/check_tc_zip.py" --self-test "$(rig_dir linux)/tc-zip-self-test" >/dev/null; then
    passed=$((passed + 1))
    summary+=("$(printf '%-6s %3d passed, %3d failed' zip 1 0)")
  else
    failed=$((failed + 1))
    summary+=("$(printf '%-6s %3d passed, %3d failed' zip 0 1)")
  fi
fi

trap rig_wine_stop EXIT
if ! rig_wine_start; then
  failed=$((failed + 1))
  summary+=("wine   cannot be started: the Windows builds were not tested")
  built=("${built[@]/win64/}")
  built=("${built[@]/win32/}")
fi

for b in "${built[@]}"; do
  [ -n "$b" ] || continue
  rig_say "testing $b"
  log="$(rig_dir "$b")/ctest.log"
  rig_test "$b" --output-on-failure --timeout 900 2>&1 | tee "$log"
  count_ctest "$b" "$log" "${PIPESTATUS[0]}"
done
rig_wine_stop

rig_say "summary"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
