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
"$wine" "$exe" --count 1 'C:\kelvane-smoke' >"$out" 2>&1 &
watcher=$!
# The program cannot say when it watches; each try makes a fresh name until one is reported.
for i in $(seq 1 40); do
  mkdir -p "$root/a$i/b"
  sleep 0.3
  : >"$root/a$i/b/f.txt"
  sleep 0.5
  if ! kill -0 "$watcher" 2>/dev/null; then
    break
  fi
done
status=0
wait "$watcher" || status=$?
line=$(tr -d '\r' <"$out")
rm -f "$out"
rm -rf "$root"
# The separator is written as it is.
case "$line" in
  'Created C:\kelvane-smoke\a'*'\b\f.txt') echo "smoke: $version; $line" ;;
  *) echo "smoke: no report from kelvane-watch.exe (exit $status): $line" >&2; exit 1 ;;
esac
