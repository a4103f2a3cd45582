#!/usr/bin/env bash
# Makes tarnwick-VERSION-linux-x86_64.zip for Double Commander on Linux: the
# library tarnwick.wcx and the pluginst.inf from which Double Commander (as
# Total Commander) installs a plug-in when the zip is opened.
#
#   tools/make_dc_zip.sh [LIBRARY [FOLDER]]   prints the zip's path
#
# LIBRARY defaults to dist/linux-x86_64/tarnwick.wcx, FOLDER to dist/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/pluginst.sh"
version=$(sed -n 's/^project(tarnwick VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no project() version in $root/CMakeLists.txt" >&2; exit 1; }
library=${1:-$root/dist/linux-x86_64/tarnwick.wcx}
folder=${2:-$root/dist}
[ -f "$library" ] || { echo "no library $library (build it first: ./build.sh)" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -p "$library" "$stage/tarnwick.wcx"
pluginst_write "$stage/pluginst.inf"

mkdir -p "$folder"
zip_path=$(cd "$folder" && pwd)/tarnwick-$version-linux-x86_64.zip
rm -f "$zip_path"
# -X: no extra fields; -j: names without folders; -D: no folder entries.
(cd "$stage" && zip -q -X -j -D "$zip_path" pluginst.inf tarnwick.wcx)
echo "$zip_path"
