#!/bin/sh
# check-options.sh PROGRAM PAGE.scd: the options that PROGRAM --help lists and the options that
# the man page describes must be the same set, so neither goes stale when the other changes.
set -eu
program=$1
page=$2

# Options as they are written: -x or --long-name, at the start of a word.
options() {
    grep -oE -- '(^|[^A-Za-z0-9_-])--?[A-Za-z0-9][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --help | options >"$work/help"
# In the page, an option is set in bold (*--name*); other dashes are prose.
grep -oE -- '\*--?[A-Za-z0-9][A-Za-z0-9-]*[*=]' "$page" | options >"$work/page" || true

missing=$(grep -vxF -f "$work/page" "$work/help" || true)
stale=$(grep -vxF -f "$work/help" "$work/page" || true)
status=0
if [ -n "$missing" ]; then
    echo "$page does not describe these options of $program --help:" $missing
    status=1
fi
if [ -n "$stale" ]; then
    echo "$page describes options that $program --help does not list:" $stale
    status=1
fi
[ -s "$work/help" ] || { echo "$program --help lists no options"; status=1; }
exit $status
