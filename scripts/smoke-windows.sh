#!/usr/bin/env bash
# A smoke run of kelvane-watch.exe under Wine: its version, and one file created two levels down
# in a watched folder reported as created. Usage: smoke-windows.sh BUILD_DIR WINE
set -euo pipefail
build=$1
wine=$2
exe="$build/cli/kelvane-watch.exe"

version=$("$wine" "$exe" --version | tr -d '\r')
[ "$version" = "kelvane-watch $(sed -n 's/^project(Kelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] || {
  echo "smoke: unexpected version line '$version'" >&2
  exit 1
}

root="$WINEPREFIX/drive_c/kelvane-smoke"
rm -rf "$root"
mkdir -p "$root"
out=$(mktemp)
err=$(mktemp)
stage="$WINEPREFIX/drive_c/kelvane-smoke-stage"
rm -rf "$stage"
mkdir -p "$stage"
# Each try moves a whole tree in at once: one pass reports its folder, sub-folder and file.
"$wine" "$exe" --every --count 3 'C:\kelvane-smoke' >"$out" 2>"$err" &
watcher=$!
# Armed once it says so on stderr; under Wine a change is not always signalled even then, so
# each try makes a fresh name until one is reported.
for i in $(seq 1 100); do
  grep -q '^Watching' "$err" && break
  sleep 0.1
done
for i in $(seq 1 40); do
  mkdir -p "$stage/a$i/b"
  : >"$stage/a$i/b/f.txt"
  mv "$stage/a$i" "$root/a$i"
  sleep 0.8
  if ! kill -0 "$watcher" 2>/dev/null; then
    break
  fi
done
status=0
wait "$watcher" || status=$?
line=$(tr -d '\r' <"$out" | grep 'f\.txt$' || true)
ready=$(tr -d '\r' <"$err" | grep '^Watching' || true)  # Wine may say things of its own
rm -f "$out" "$err"
rm -rf "$root" "$stage"
# The separator is written as it is.
case "$ready" in
  'Watching C:\kelvane-smoke (0 entries)') ;;
  *) echo "smoke: no ready line from kelvane-watch.exe: $ready" >&2; exit 1 ;;
esac
case "$line" in
  'Created C:\kelvane-smoke\a'*'\b\f.txt') echo "smoke: $version; $ready; $line" ;;
  *) echo "smoke: no report from kelvane-watch.exe (exit $status): $line" >&2; exit 1 ;;
esac
