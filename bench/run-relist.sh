#!/bin/sh
# run-relist.sh OUT: the figures of re-listing looks, each side by side with inotifywait in one
# run, into OUT/*.json, and the table of them on stdout (bench/relist_summary.py). Trees by
# make-tree.sh: /var/tmp/k1m (1M entries), /var/tmp/k100k, /var/tmp/k10k.
set -eu
out=${1:?usage: $0 OUT}
bin=${KELVANE_WATCH:-build/default/cli/kelvane-watch}
e2e="python3 bench/watch_e2e.py"
mkdir -p "$out"
for n in 10000:k10k 100000:k100k 1000000:k1m; do
    sh bench/make-tree.sh "${n%%:*}" "/var/tmp/${n#*:}" >/dev/null
done
load() { cut -d' ' -f1-3 /proc/loadavg; }
run() {  # run NAME COMMAND...: the command's JSON into OUT/NAME.json, the load beside it
    name=$1
    shift
    before=$(load)
    "$@" --json "$out/$name.json" >/dev/null
    echo "$name $before $(load)" >>"$out/load.txt"
}
: >"$out/load.txt"
for tree in k1m k10k; do
    run "lat-$tree-inotifywait" $e2e inotifywait --tree /var/tmp/$tree --probes 15
    run "lat-$tree-s0" $e2e kelvane --bin "$bin" --tree /var/tmp/$tree --scan-ms 5 --probes 15 \
        --option=--settle --option=0
    run "lat-$tree-s0-2cpu" $e2e kelvane --bin "$bin" --tree /var/tmp/$tree --scan-ms 5 \
        --probes 15 --option=--settle --option=0 --cpus 0,1
done
run lat-k1m-default $e2e kelvane --bin "$bin" --tree /var/tmp/k1m --scan-ms 150 --probes 15
for case in k100k:2000:0.5 k1m:2000:0.5 k1m:200:5; do
    tree=${case%%:*}
    rest=${case#*:}
    rate=${rest%%:*}
    gap=${rest#*:}
    run "churn-$tree-$rate-inotifywait" $e2e churn --program inotifywait --tree /var/tmp/$tree \
        --changes 4000 --gap-ms "$gap"
    run "churn-$tree-$rate-every" $e2e churn --program kelvane-every --bin "$bin" \
        --tree /var/tmp/$tree --changes 4000 --gap-ms "$gap"
done
run idle-k1m $e2e idle --bin "$bin" --tree /var/tmp/k1m --seconds 60
run idle-k1m-verify60 $e2e idle --bin "$bin" --tree /var/tmp/k1m --seconds 90 \
    --option=--verify --option=60
python3 bench/relist_summary.py "$out"
