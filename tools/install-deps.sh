#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tarnwick need.
#   tools/install-deps.sh              install them (as root; runs apt-get update)
#   tools/install-deps.sh --if-missing install only when something is missing
#   tools/install-deps.sh --check      list what is missing; status 1 if anything is
set -euo pipefail

packages=(
  cmake ninja-build g++ python3 zip
  googletest libgtest-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 wine32:i386
  mtools dosfstools hatari fdisk gdisk
  doublecmd-gtk xvfb xdotool imagemagick xclip tesseract-ocr
  clang-14 libclang-rt-14-dev g++-multilib
  strace
)

# The packages of the list that are not installed.
missing() {
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

mode=${1:-}
todo=$(missing || true)
case "$mode" in
  --check)
    if [ -n "$todo" ]; then echo "missing packages:" $todo; exit 1; fi
    exit 0 ;;
  --if-missing)
    [ -z "$todo" ] && exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--if-missing|--check]" >&2; exit 2 ;;
esac

if [ "$(id -u)" != 0 ]; then
  echo "tools/install-deps.sh: these packages are missing and installing them needs root:" >&2
  echo "  $todo" >&2
  echo "Run as root: tools/install-deps.sh" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# wine32 comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update
apt-get install -y "${packages[@]}"
