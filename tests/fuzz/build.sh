#!/bin/sh
# Build the libFuzzer targets with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer into a build folder (default build/fuzz).
# usage: build.sh [BUILD_DIR] [BITS]
# BITS=32 builds 32-bit targets: the 32-bit Windows plug-in has a 32-bit
# size_t, where a size a hostile image asks for can wrap that fits in 64 bits.
# File offsets stay 64-bit there, as on Windows.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/build/fuzz}
bits=${2:-64}
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
compile_flags=
link_flags=
if [ "$bits" = 32 ]; then
  compile_flags="-m32 -D_FILE_OFFSET_BITS=64"
  link_flags=-m32
fi
cmake -S "$here" -B "$out" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 "-DCMAKE_CXX_FLAGS=$compile_flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$link_flags" >/dev/null
cmake --build "$out" --parallel 4
