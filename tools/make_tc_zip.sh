#!/usr/bin/env bash
# Makes dist/tarnwick-VERSION.zip for Total Commander's automatic plug-in
# installation: tarnwick.wcx (32-bit), tarnwick.wcx64 (64-bit, picked by the
# 64-bit Total Commander beside the .wcx of the same name) and pluginst.inf.
# The libraries are taken from dist/windows-x86 and dist/windows-x64; when
# dist/ has none yet they are built first with the mingw toolchain files.
#
#   tools/make_tc_zip.sh     prints the zip's path
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/pluginst.sh"
dist=$root/dist
version=$(sed -n 's/^project(tarnwick VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no project() version in $root/CMakeLists.txt" >&2; exit 1; }

# Build one Windows library with its toolchain file and copy it into dist/.
build_library() {
  local width=$1 toolchain=$2 file=$3 target_dir=$4
  local dir=$root/build/tc-$width
  mkdir -p "$root/build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" -DTARNWICK_TESTS=OFF >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log" >&2
    return 1
  }
  ninja -C "$dir" tarnwick_plugin >&2
  mkdir -p "$target_dir"
  cp "$dir/$file" "$target_dir/$file"
}

lib64=$dist/windows-x64/tarnwick.wcx64
lib32=$dist/windows-x86/tarnwick.wcx
[ -f "$lib64" ] || build_library win64 mingw64.cmake tarnwick.wcx64 "$dist/windows-x64"
[ -f "$lib32" ] || build_library win32 mingw32.cmake tarnwick.wcx "$dist/windows-x86"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -p "$lib32" "$lib64" "$stage/"
pluginst_write "$stage/pluginst.inf"

zip_path=$dist/tarnwick-$version.zip
rm -f "$zip_path"
# -X: no extra Unix fields; -j: names without folders; -D: no folder entries.
(cd "$stage" && zip -q -X -j -D "$zip_path" pluginst.inf tarnwick.wcx tarnwick.wcx64)
echo "$zip_path"
