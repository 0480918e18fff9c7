#!/usr/bin/env bash
# Cross-builds Kelvane for Windows with mingw-w64 and runs its tests under Wine, in a fresh Wine
# prefix under build/ with one Wine server kept up for the whole run. Presets: windows-x64 and
# windows-x86, both by default; pass them as arguments to choose. The 32-bit programs run under
# wine32, which needs the i386 architecture: it is added and installed when missing (waiting for
# another install to finish), and when that cannot be done the 32-bit build is only built, or,
# with KELVANE_REQUIRE_WINE32=1 (CI as root), the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(windows-x64 windows-x86)

scripts/ensure-packages.sh cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix \
  g++-mingw-w64-i686-posix wine wine64 googletest nlohmann-json3-dev

have_wine32() { dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; }
# apt waits up to ten minutes for the package lock that another install holds; a step that still
# fails (the lists' lock, a mirror that hiccups) is tried again a few times.
apt_lock=(-o DPkg::Lock::Timeout=600)
retry() {
  local try
  for try in 1 2 3 4 5; do
    "$@" && return 0
    [ "$try" -lt 5 ] && { echo "retrying in 10 s: $*" >&2; sleep 10; }
  done
  return 1
}
if [[ " ${presets[*]} " == *" windows-x86 "* ]] && ! have_wine32 && [ "$(id -u)" -eq 0 ]; then
  echo "Installing wine32 for the 32-bit programs"
  { retry dpkg --add-architecture i386 && retry apt-get "${apt_lock[@]}" update -qq &&
    retry env DEBIAN_FRONTEND=noninteractive apt-get "${apt_lock[@]}" install -y -qq \
      --no-install-recommends wine32:i386; } || true
fi
if [[ " ${presets[*]} " == *" windows-x86 "* ]] && ! have_wine32; then
  if [ "${KELVANE_REQUIRE_WINE32:-0}" = 1 ]; then
    echo "wine32 could not be installed, and the 32-bit suite must run (KELVANE_REQUIRE_WINE32=1)" >&2
    exit 1
  fi
  echo "wine32 is not installed: the 32-bit programs are built but not run" >&2
fi

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$PWD/build/wine-prefix"
# No Mono or Gecko: nothing here needs them, and their install prompts would wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
export WINEARCH=win64
export DISPLAY=

stop_server() { WINEPREFIX="$WINEPREFIX" "$wineserver" -k 2>/dev/null || true; }
trap stop_server EXIT

rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One persistent server for every test process: without it each process starts its own, which
# costs seconds apiece and makes test discovery time out.
"$wineserver" -p >/dev/null 2>&1
"$wine" wineboot --init >/dev/null 2>&1
# Windows under the null graphics driver: dialogs are real but need no display.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# N:, a folder under build/, as a drive of the network type: folders there are polled too.
mkdir -p "$PWD/build/wine-network-drive"
ln -sfn "$PWD/build/wine-network-drive" "$WINEPREFIX/dosdevices/n:"
"$wine" reg add 'HKLM\Software\Wine\Drives' /v n: /d network /f >/dev/null 2>&1
# The desktop process that wineboot started knows no driver yet, the mount manager no drive
# type: start the server afresh.
"$wineserver" -k
"$wineserver" -p >/dev/null 2>&1
"$wine" cmd /c exit >/dev/null 2>&1  # warm-up: the prefix's first process starts its services

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if [ "$preset" = windows-x86 ]; then
    have_wine32 || { echo "windows-x86: built; not run (no wine32)"; continue; }
    run=/usr/lib/wine/wine
  else
    run=$wine
  fi
  ctest --preset "$preset"
  scripts/smoke-windows.sh "build/$preset" "$run"
done
