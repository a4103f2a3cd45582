#!/usr/bin/env bash
# Builds the three plug-in libraries and their host tools, copies them to
# dist/, and shows the plug-in at work through each build (the Windows ones
# under Wine). Missing Debian packages are installed when run as root.
set -euo pipefail
source "$(dirname "$0")/tools/rig.sh"

rig_deps
for b in linux win64 win32; do
  rig_say "building $b"
  rig_build "$b" tarnwick_plugin tarnwick_host
done
rig_dist
rig_say "deliverables"
(cd "$RIG_ROOT" && ls -l dist/windows-x64 dist/windows-x86 dist/linux-x86_64 dist/tarnwick-*.zip)

trap rig_wine_stop EXIT
rig_wine_start
rig_demo
