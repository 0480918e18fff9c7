#!/usr/bin/env bash
# check-deb.sh PACKAGE.deb: lintian finds no error in the package and it holds what it must;
# installed with apt-get, both programs start from /usr/bin and kelvane-watch reports a change;
# then the package is removed again. Needs root (or sudo) to install.
set -euo pipefail
deb=$(realpath "$1")
run=(env DEBIAN_FRONTEND=noninteractive)
[ "$(id -u)" -eq 0 ] || run=(sudo "${run[@]}")

lintian --fail-on error "$deb"

work=$(mktemp -d)
cleanup() {
  [ -z "${watch:-}" ] || kill "$watch" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' kelvane 2>/dev/null | grep -q 'ok installed'; then
    "${run[@]}" apt-get -o DPkg::Lock::Timeout=300 purge -y -qq kelvane >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$work/tree"
"$(dirname "$0")/check-install-tree.sh" "$work/tree"

"${run[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq "$deb"

/usr/bin/kelvane-watch --version
/usr/bin/kelvane --version
# The installed dialog on Qt's offscreen platform: if its libraries and plugins are all there it
# is still showing its window when the time-out ends it.
status=0
mkdir -m 700 "$work/home" "$work/run"
HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
  timeout 5 /usr/bin/kelvane "$work" || status=$?
[ $status -eq 124 ] || { echo "the installed kelvane ended by itself (status $status)" >&2; exit 1; }
mkdir "$work/watched"
timeout 30 /usr/bin/kelvane-watch --count 1 "$work/watched" >"$work/out" &
watch=$!
# The program cannot say when its first snapshot is taken, so new files are made until one is
# reported; --count 1 ends it then.
for ((i = 0; i < 100; i++)); do
  kill -0 "$watch" 2>/dev/null || break
  : >"$work/watched/file$i"
  sleep 0.2
done
wait "$watch" || { echo "kelvane-watch failed (status $?)" >&2; exit 1; }
watch=
cat "$work/out"
grep -qE "^Created $work/watched/file[0-9]+\$" "$work/out"

"${run[@]}" apt-get -o DPkg::Lock::Timeout=300 purge -y -qq kelvane
[ ! -e /usr/bin/kelvane-watch ] || { echo "/usr/bin/kelvane-watch is left after removal" >&2; exit 1; }
echo "$deb: installed, ran and removed cleanly"
