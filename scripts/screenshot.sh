#!/usr/bin/env bash
# Starts the dialog under Xvfb on a temporary folder, presses Start, creates a file in the folder
# and saves a picture of the real window: scripts/screenshot.sh [OUTPUT.png]
# Needs: xvfb xauth xdotool imagemagick (scripts/ensure-packages.sh installs them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$top/docs/dialog.png}")
program="$top/build/default/ui/kelvane"
"$top/scripts/ensure-packages.sh" xvfb xauth xdotool imagemagick openbox x11-utils fonts-dejavu-core
[ -x "$program" ] || { echo "build first: make build" >&2; exit 1; }

work=$(mktemp -d)
trap 'kill $app $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/projects"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A window manager, so that the picture shows the caption and frame as a desktop would.
openbox &
wm=$!
sleep 0.5

(cd "$work/projects" && exec env QT_QPA_PLATFORM=xcb "$program") &
app=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Kelvane$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the dialog did not appear" >&2; exit 1; }
xdotool windowmove "$window" 40 40
sleep 0.5
# Enter presses the default button, Start.
xdotool windowactivate --sync "$window" key Return 2>/dev/null || xdotool key --window "$window" Return
sleep 1
echo "first draft" > "$work/projects/notes.txt"
sleep 1.5
# The window with the frame the window manager put around it.
geometry=$(xwininfo -id "$window" | awk '
  /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
  /Width:/ {w=$NF} /Height:/ {h=$NF}
  END {print w "x" h "+" x "+" y}')
frame=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ',')
read -r left right top bottom <<<"${frame:-0 0 0 0}"
read -r w h x y <<<"$(echo "$geometry" | tr 'x+' '  ')"
import -window root -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage "$out"
echo "saved $out"
