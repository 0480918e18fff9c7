#!/usr/bin/env bash
# A picture of the Windows dialog under Wine: kelvane.exe in a Wine desktop on Xvfb, started on a
# temporary folder, Start pressed and a file created, the desktop saved (docs/dialog-windows.png).
#   scripts/screenshot-windows.sh [OUTPUT.png]
# Needs the windows-x64 build (make test-windows) and xvfb, xdotool, imagemagick.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/docs/dialog-windows.png}")
program="$top/build/windows-x64/ui/win32/kelvane.exe"
"$top/scripts/ensure-packages.sh" xvfb xauth xdotool imagemagick x11-utils
[ -f "$program" ] || { echo "build first: make test-windows" >&2; exit 1; }

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# A prefix of its own: the test prefix draws with the null driver.
export WINEPREFIX="$top/build/wine-screenshot"
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all WINEARCH=win64
xvfb=""
trap '"$wineserver" -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x240x24 -nolisten tcp &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
[ -d "$WINEPREFIX" ] || { mkdir -p "$WINEPREFIX"; "$wine" wineboot --init >/dev/null 2>&1; }
# Kept up for the run; on a fresh prefix the server that wineboot started is still up, and -p
# then fails, which is fine.
"$wineserver" -p >/dev/null 2>&1 || true

folder="$WINEPREFIX/drive_c/projects"
rm -rf "$folder"
mkdir -p "$folder/notes" "$folder/src"
(cd "$folder" && exec "$wine" explorer /desktop=shot,800x240 "$program" >/dev/null 2>&1) &

window=""
for _ in $(seq 150); do
  window=$(xdotool search --name '^Kelvane$' 2>/dev/null | tail -n 1) && [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "the dialog did not appear" >&2; exit 1; }
sleep 1
# Enter presses the default button, Start; then something to report.
xdotool key --window "$window" Return
sleep 1.5
echo "first notes" >"$folder/notes/plan.txt"
sleep 2
import -window root -crop 623x104+0+0 "$out"
echo "saved $out"
