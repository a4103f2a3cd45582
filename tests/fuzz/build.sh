#!/bin/sh
# Build the libFuzzer targets with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer into a build folder (default build/fuzz).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/fuzz}
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
cmake -S "$here" -B "$out" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$out" --parallel 4
