# Shared steps of build.sh and test.sh (sourced, not run).
# TARNWICK_BUILD_PREFIX puts every build folder and the Wine prefix under
# another name (default "build/": build/linux, build/win64, build/win32,
# build/asan, build/tsan, build/wineprefix). RIG_JOBS sets how many jobs ninja
# and ctest run (default: one per processor).

RIG_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RIG_PREFIX=${TARNWICK_BUILD_PREFIX:-build/}
RIG_JOBS=${RIG_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Folder of one build: linux, win64, win32, asan or tsan.
rig_dir() { echo "$RIG_ROOT/${RIG_PREFIX}$1"; }

# Print a section heading.
rig_say() { printf '\n== %s\n' "$*"; }

# Install missing Debian packages (as root), or explain what is missing.
rig_deps() {
  "$RIG_ROOT/tools/install-deps.sh" --if-missing
}

# Configure one build folder if needed. Extra arguments go to cmake.
rig_configure() {
  local name=$1
  shift
  local dir
  dir=$(rig_dir "$name")
  local args=(-S "$RIG_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case "$name" in
    win64) args+=(-DCMAKE_TOOLCHAIN_FILE="$RIG_ROOT/cmake/mingw64.cmake") ;;
    win32) args+=(-DCMAKE_TOOLCHAIN_FILE="$RIG_ROOT/cmake/mingw32.cmake") ;;
    asan) args+=(-DTARNWICK_SANITIZE=ON) ;;
    tsan) args+=(-DCMAKE_CXX_COMPILER=clang++-14 -DTARNWICK_SANITIZE_THREAD=ON) ;;
  esac
  cmake "${args[@]}" "$@" >"$dir.configure.log" 2>&1 || {
    mkdir -p "$(dirname "$dir")"
    cat "$dir.configure.log" >&2
    return 1
  }
}

# Configure and build one folder; the targets given, or everything.
rig_build() {
  local name=$1
  shift
  mkdir -p "$(dirname "$(rig_dir "$name")")"
  rig_configure "$name" || return 1
  ninja -C "$(rig_dir "$name")" -j "$RIG_JOBS" "$@"
}

# The ThreadSanitizer build holds only what runs in threads: the library
# (which flushes a hard disk's writes in a thread of its own) and the host
# suite (whose thread cases drive several archives at once), and runs the
# host suite's cases.
rig_targets() {
  case "$1" in
    tsan) echo tarnwick_plugin host_tests ;;
  esac
}

# Run one build's tests (ctest; extra arguments go to it). The
# ThreadSanitizer runtime of clang 14 cannot place its shadow memory in an
# address space randomized as widely as newer kernels do ("unexpected memory
# mapping"), so that build runs with address randomization off where setarch
# can turn it off.
rig_test() {
  local name=$1
  shift
  local run=()
  if [ "$name" = tsan ]; then
    set -- -R '^host\.' "$@"
    if setarch "$(uname -m)" -R true 2>/dev/null; then
      run=(setarch "$(uname -m)" -R)
    fi
  fi
  (cd "$(rig_dir "$name")" && "${run[@]}" ctest -j "$RIG_JOBS" "$@")
}

# Copy the deliverables into dist/.
rig_dist() {
  local d="$RIG_ROOT/dist"
  mkdir -p "$d/windows-x64" "$d/windows-x86" "$d/linux-x86_64"
  cp "$(rig_dir win64)/tarnwick.wcx64" "$(rig_dir win64)/tarnwick.exe" "$d/windows-x64/"
  cp "$(rig_dir win32)/tarnwick.wcx" "$(rig_dir win32)/tarnwick.exe" "$d/windows-x86/"
  cp "$(rig_dir linux)/tarnwick.wcx" "$(rig_dir linux)/tarnwick" "$d/linux-x86_64/"
  # Total Commander's installer package: both libraries and pluginst.inf;
  # Double Commander's: the Linux library and pluginst.inf.
  rm -f "$d/tarnwick-totalcmd.zip"
  "$RIG_ROOT/tools/make_tc_zip.sh" >/dev/null
  "$RIG_ROOT/tools/make_dc_zip.sh" "$d/linux-x86_64/tarnwick.wcx" "$d" >/dev/null
}

# Start a persistent wineserver in the project's own Wine prefix. The first
# Wine program starts Wine's background services; starting them here, with
# their output going nowhere, keeps them from holding a test runner's pipes.
rig_wine_start() {
  export WINEPREFIX
  WINEPREFIX="$RIG_ROOT/${RIG_PREFIX}wineprefix"
  export WINEDEBUG=-all
  # No Mono or Gecko installer prompts: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d"
  command -v wine >/dev/null || { echo "wine is not installed (tools/install-deps.sh)" >&2; return 1; }
  command -v wineserver >/dev/null || { echo "wineserver is not installed" >&2; return 1; }
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
  fi
  [ -f "$WINEPREFIX/system.reg" ] || { echo "cannot create the Wine prefix $WINEPREFIX" >&2; return 1; }
  wineserver -p
  wine wineboot </dev/null >/dev/null 2>&1 || true
  RIG_WINE_STARTED=1
}

# Stop the wineserver started by rig_wine_start (and Wine's services with it).
rig_wine_stop() {
  if [ -n "${RIG_WINE_STARTED:-}" ]; then
    wineserver -k 2>/dev/null || true
    RIG_WINE_STARTED=
  fi
}

# Run a Windows program under Wine, or a Linux one directly.
rig_exec() {
  case "$1" in
    *.exe) wine "$@" ;;
    *) "$@" ;;
  esac
}

# The demo: caps through every build; "image" also makes an image with add,
# lists it and extracts it again. Steps come from TARNWICK_DEMO (default caps).
rig_demo() {
  local steps=${TARNWICK_DEMO:-caps image}
  local tool
  for tool in "$RIG_ROOT/dist/linux-x86_64/tarnwick" "$RIG_ROOT/dist/windows-x64/tarnwick.exe" \
              "$RIG_ROOT/dist/windows-x86/tarnwick.exe"; do
    local step
    for step in $steps; do
      case "$step" in
        caps) rig_say "${tool#"$RIG_ROOT"/} caps"; rig_exec "$tool" caps | tr -d '\r' ;;
        image) rig_demo_image "$tool" ;;
      esac
    done
  done
}

# Make a sample image through the plug-in, list it and extract it again.
rig_demo_image() {
  local tool=$1
  local work
  work="$RIG_ROOT/${RIG_PREFIX}demo/$(basename "$(dirname "$tool")")"
  rm -rf "$work" && mkdir -p "$work/sample/GAMES"
  printf 'Made by the Tarnwick demo.\n' >"$work/sample/README.TXT"
  printf 'high scores\n' >"$work/sample/GAMES/SCORES.DAT"
  rig_say "${tool#"$RIG_ROOT"/} add / list / extract"
  (cd "$work" && rig_exec "$tool" add sample.st sample/README.TXT sample/GAMES) &&
    (cd "$work" && rig_exec "$tool" list sample.st | tr -d '\r') &&
    (cd "$work" && rig_exec "$tool" extract sample.st -C out | tr -d '\r') &&
    diff -r "$work/sample" "$work/out" && echo "extracted files match the originals"
}
