#!/usr/bin/env bash
# Runs every benchmark script in this folder (bench/run-*.sh), one after another.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for script in "$here"/run-*.sh; do
    [ "$script" = "$here/run-all.sh" ] && continue
    echo "== $(basename "$script")"
    "$script" "$@"
done
