#!/usr/bin/env bash
# Starts the dialog under Xvfb with a window manager on a temporary folder and saves a picture of
# the real window, frame included:
#   scripts/screenshot.sh [--picker | --history] [OUTPUT.png]
# By default it presses Start, creates a file in the folder and takes the dialog (the README's
# picture, docs/dialog.png). With --history it opens the history first and makes a few changes
# (docs/dialog-history.png). With --picker it opens the folder picker from the keyboard instead
# and takes that. QT_SCALE_FACTOR=2 with KELVANE_SCREEN=2048x1200 gives the pictures at 2x. The caller's environment reaches the program (QT_FONT_DPI=192 for a large font,
# say), and KELVANE_SCREEN=WxH sets the screen's size (default 1024x600).
# Needs: xvfb xauth xdotool imagemagick (scripts/ensure-packages.sh installs them).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=dialog
case "${1:-}" in
  --picker) mode=picker; shift ;;
  --history) mode=history; shift ;;
esac
out=$(realpath -m "${1:-$top/docs/dialog.png}")
program="$top/build/default/ui/kelvane"
"$top/scripts/ensure-packages.sh" xvfb xauth xdotool imagemagick openbox x11-utils fonts-dejavu-core
[ -x "$program" ] || { echo "build first: make build" >&2; exit 1; }

work=$(mktemp -d)
app="" wm="" xvfb=""
trap 'kill $app $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/projects/notes" "$work/projects/photos" "$work/projects/src"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 "${KELVANE_SCREEN:-1024x600}x24" -nolisten tcp &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A window manager, so that the picture shows the caption and frame as a desktop would.
openbox 2>/dev/null &
wm=$!
sleep 0.5

# The program's own home, so that nothing of the caller's settings changes what it shows.
(cd "$work/projects" && exec env HOME="$work" XDG_CONFIG_HOME="$work/.config" \
  QT_QPA_PLATFORM=xcb "$program") &
app=$!

# The id of the first visible window whose title is exactly $1.
wait_for_window() {
  local found=""
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || { echo "the window '$1' did not appear" >&2; return 1; }
  echo "$found"
}

window=$(wait_for_window Kelvane)
# Near the top left corner, as far in as the window's width leaves room for.
screen_width=$(xdpyinfo | awk '/dimensions:/ {split($2, size, "x"); print size[1]}')
window_width=$(xwininfo -id "$window" | awk '/Width:/ {print $NF}')
xdotool windowmove "$window" $(( screen_width - window_width - 10 < 40 ? 0 : 40 )) 40
sleep 0.5
xdotool windowactivate --sync "$window" 2>/dev/null || true
if [ "$mode" = dialog ]; then
  # Enter presses the default button, Start.
  xdotool key Return
  sleep 1
  echo "first draft" > "$work/projects/notes.txt"
  sleep 1.5
elif [ "$mode" = history ]; then
  # Alt+H opens the history, Alt+S starts; then a short session of work in the folder.
  xdotool key alt+h
  sleep 0.5
  xdotool key alt+s
  sleep 1
  echo "first draft" > "$work/projects/notes.txt"
  sleep 0.6
  touch "$work/projects/src/main.c" "$work/projects/src/main.h"
  sleep 0.6
  echo "second draft" >> "$work/projects/notes.txt"
  sleep 0.6
  mv "$work/projects/photos" "$work/projects/pictures"
  sleep 0.6
  echo "int main(void) { return 0; }" > "$work/projects/src/main.c"
  sleep 1.5
else
  # Tab from Start past the disabled Stop and the edit box to "...", and press it.
  xdotool key Tab Tab space
  window=$(wait_for_window ' Directory Location\.\.\.')
  sleep 1
  xdotool key Down
  sleep 1
fi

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
