#!/usr/bin/env bash
# check-install-tree.sh TREE: TREE (a DESTDIR, or an unpacked package, with /usr inside) holds what
# an install of both programs must hold, and its desktop entry and metainfo pass their validators.
# check-install-tree.sh --install BUILD_DIR: installs BUILD_DIR into a fresh temporary DESTDIR
# with --strip first, and checks that.
set -euo pipefail
if [ "$1" = --install ]; then
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  DESTDIR="$tree" "${CMAKE:-cmake}" --install "$2" --prefix /usr --strip >/dev/null
else
  tree=$1
fi

status=0
for path in bin/kelvane bin/kelvane-watch share/applications/kelvane.desktop \
  share/icons/hicolor/scalable/apps/kelvane.svg share/icons/hicolor/32x32/apps/kelvane.png \
  share/man/man1/kelvane.1.gz share/man/man1/kelvane-watch.1.gz \
  share/metainfo/org.kelvane.Kelvane.metainfo.xml share/doc/kelvane/copyright \
  share/doc/kelvane/changelog.gz; do
  [ -s "$tree/usr/$path" ] || { echo "missing: /usr/$path" >&2; status=1; }
done
for program in kelvane kelvane-watch; do
  [ -x "$tree/usr/bin/$program" ] || { echo "not executable: /usr/bin/$program" >&2; status=1; }
done
[ $status -eq 0 ] || exit 1

desktop-file-validate "$tree/usr/share/applications/kelvane.desktop"
# The metainfo as a software centre sees it: under its id, beside the desktop entry it launches.
appstreamcli validate-tree --no-net "$tree"
