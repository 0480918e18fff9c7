#!/usr/bin/env bash
# Produces every watching figure quoted in docs/PERFORMANCE.md ("## Watching"), in one run, on
# cached trees of 1,000, 100,000 and 1,000,000 entries:
#   1. the scan time of each tree (kelvane-scan), which sets the latency floor and the pause
#      between probes,
#   2. kelvane-watch-bench: time to arm, creation-to-handler latency, peak RSS, in one process,
#   3. kelvane-watch as a process: time to arm, creation-to-stdout latency, peak RSS,
#   4. inotifywait -m -r on the same tree: time to arm, latency, peak RSS; then both programs
#      started several times more, for the median time to arm,
#   5. kelvane-watch left alone for a minute: CPU time, wake-ups, resident size,
#   6. a churn of 200 changes 10 ms apart: reports and CPU per change in the default and the
#      every-change mode (kelvane-watch-bench --churn, and kelvane-watch --every when it has the
#      option), and inotifywait -m -r on the same churn.
# The programs run one after another, never two at once: the 1M tree needs 70,000 of the
# machine's inotify watches for each. Probe files are made in TREE/bench-probes and removed
# afterwards. Raw results go to build/bench/results/watcher/; the summary with the ratios is
# printed at the end and saved there as watcher-summary.md.
#
# usage: bench/run-watcher.sh [--quick]
#   --quick  5 probes instead of 20, 2 starts instead of 5 for the time to arm, 10 s idle
#            instead of 60 s
# Trees are made once under $KELVANE_TREES (default: a "trees" folder beside the checkout);
# $KELVANE_WATCH_SIZES picks the trees (default "1000 100000 1000000").
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/bench
bin=$build/bench
results=$build/results/watcher
trees=${KELVANE_TREES:-$(dirname "$repo")/trees}
quick=0
[ "${1:-}" = "--quick" ] && quick=1

probes=20
idle=60
arm_runs=5
if [ $quick -eq 1 ]; then
    probes=5
    idle=10
    arm_runs=2
fi

if ! command -v inotifywait >/dev/null; then
    echo "run-watcher.sh: inotifywait is missing: apt-get install inotify-tools" >&2
    exit 1
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=ON \
    -DKELVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target kelvane-scan kelvane-watch kelvane-watch-bench
mkdir -p "$results" "$trees"

{
    git -C "$repo" rev-parse --short HEAD
    git -C "$repo" status --short -- snapshot platform watcher cli | sed 's/^/  uncommitted: /'
} >"$results/commit.txt"
{
    echo "nproc: $(nproc)"
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "kernel: $(uname -r)"
    echo "file system: $(df -T "$trees" | awk 'NR==2 {print $2 " on " $1}')"
    echo "compiler: $(c++ --version | head -n1)"
    echo "inotifywait: $(inotifywait --help 2>&1 | head -n1)"
    echo "fs.inotify.max_user_watches: $(cat /proc/sys/fs/inotify/max_user_watches)"
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$results/machine.txt"

e2e() { python3 "$repo/bench/watch_e2e.py" "$@"; }

# Probe files a run cut short may have left; rmdir refuses when anything else is in there.
clear_probes() {
    [ -d "$1/bench-probes" ] || return 0
    rm -f "$1/bench-probes"/probe-* "$1/bench-probes/ready"
    rmdir "$1/bench-probes"
}

failed=0
for n in ${KELVANE_WATCH_SIZES:-1000 100000 1000000}; do
    case $n in
    1000) tree=$trees/t1k ;;
    100000) tree=$trees/t100k ;;
    1000000) tree=$trees/t1m ;;
    esac
    "$repo/bench/make-tree.sh" "$n" "$tree"
    clear_probes "$tree"
    echo "== $tree"

    # 1. The warm-up runs also fill the caches for everything after.
    e2e scan --bin "$bin/kelvane-scan" --tree "$tree" --json "$results/scan-$n.json" >/dev/null
    scan_ms=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["scan_ms"]["median"])' \
        "$results/scan-$n.json")
    echo "scan $scan_ms ms"

    # 2. In one process.
    "$bin/kelvane-watch-bench" --probes "$probes" "$tree" | tee "$results/bench-$n.txt" ||
        failed=1
    clear_probes "$tree"

    # 3. kelvane-watch as a process; 4. inotifywait, right after it.
    e2e kelvane --bin "$build/cli/kelvane-watch" --tree "$tree" --scan-ms "$scan_ms" \
        --probes "$probes" --json "$results/kelvane-$n.json" >/dev/null || failed=1
    clear_probes "$tree"
    e2e inotifywait --tree "$tree" --probes "$probes" --json "$results/inotifywait-$n.json" \
        >/dev/null || failed=1

    # Time to arm again, several starts of each program one after another, for a median.
    e2e arm --bin "$build/cli/kelvane-watch" --tree "$tree" --runs "$arm_runs" \
        --json "$results/arm-$n.json" >/dev/null || failed=1

    # 5. Idle.
    e2e idle --bin "$build/cli/kelvane-watch" --tree "$tree" --seconds "$idle" \
        --json "$results/idle-$n.json" >/dev/null || failed=1

    # 6. Churn.
    "$bin/kelvane-watch-bench" --churn 200 "$tree" | tee "$results/churn-$n.txt" || failed=1
    clear_probes "$tree"
    programs="kelvane inotifywait"
    if "$build/cli/kelvane-watch" --help | grep -q -- --every; then
        programs="kelvane kelvane-every inotifywait"
    fi
    for program in $programs; do
        e2e churn --program "$program" --bin "$build/cli/kelvane-watch" --tree "$tree" \
            --changes 200 --gap-ms 10 --json "$results/churn-$program-$n.json" >/dev/null ||
            failed=1
        clear_probes "$tree"
    done
done

echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/machine.txt"
python3 "$repo/bench/watcher_summary.py" "$results" | tee "$results/watcher-summary.md"
if [ $failed -ne 0 ]; then
    echo "run-watcher.sh: a probe was missed or a program misbehaved; see $results" >&2
    exit 1
fi
