#!/usr/bin/env bash
# Produces every snapshot figure quoted in docs/PERFORMANCE.md ("## Snapshots"), in one run:
#   1. the scan on all CPUs and on one thread raced against find and against a bare fstatat walk
#      on one thread and on all CPUs (hyperfine, cached trees of 100,000 and 1,000,000 entries),
#   2. the same on two CPUs (taskset -c 0,1) at 1M, and the scan's speed-up curve by thread count,
#   3. a 1,000-entry scan repeated in one process on all CPUs and on one thread,
#   4. the memory of a 1,000,000-entry snapshot (peak RSS / records) on all CPUs and on one,
#   5. CompareFileLists at 1k to 1M records per branch, beside the plain quadratic version.
# Raw results go to build/bench/results/; a summary with the ratios is printed at the end and
# saved there as snapshot-summary.md.
#
# usage: bench/run-snapshot.sh [--quick]
#   --quick  fewer timed runs and no plain quadratic comparison (it takes about three minutes)
# Trees are made once under $KELVANE_TREES (default: a "trees" folder beside the checkout).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/bench
bin=$build/bench
results=$build/results
trees=${KELVANE_TREES:-$(dirname "$repo")/trees}
quick=0
[ "${1:-}" = "--quick" ] && quick=1

runs=10
[ $quick -eq 1 ] && runs=3

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_TESTS=ON \
    -DKELVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target kelvane-scan kelvane-bare-walk compare_bench
mkdir -p "$results" "$trees"

{
    echo "nproc: $(nproc)"
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "kernel: $(uname -r)"
    echo "file system: $(df -T "$trees" | awk 'NR==2 {print $2 " on " $1}')"
    echo "compiler: $(c++ --version | head -n1)"
    echo "hyperfine: $(hyperfine --version)"
} >"$results/machine.txt"

unset KELVANE_SCAN_THREADS  # "all CPUs" means the default
cpus=$(nproc)
echo "cpus: $cpus" >>"$results/machine.txt"

# 1. Scan races. Warm-up runs fill the page and inode caches, so every timed run is cached.
for n in 100000 1000000; do
    case $n in
    100000) tree=$trees/t100k ;;
    1000000) tree=$trees/t1m ;;
    esac
    "$repo/bench/make-tree.sh" "$n" "$tree"
    hyperfine -N --warmup 3 --runs "$runs" --output=null \
        --export-json "$results/scan-$n.json" \
        -n find "find $tree -printf '%y %s %T@ %m\n'" \
        -n kelvane-scan "$bin/kelvane-scan $tree" \
        -n kelvane-scan-1 "env KELVANE_SCAN_THREADS=1 $bin/kelvane-scan $tree" \
        -n bare-walk "$bin/kelvane-bare-walk $tree" \
        -n bare-walk-all "$bin/kelvane-bare-walk --threads $cpus $tree"
done

# 2. Two CPUs, and the speed-up by thread count, at 1M.
tree=$trees/t1m
hyperfine -N --warmup 2 --runs "$runs" --output=null \
    --export-json "$results/scan-2cpu-1000000.json" \
    -n find "taskset -c 0,1 find $tree -printf '%y %s %T@ %m\n'" \
    -n kelvane-scan "taskset -c 0,1 $bin/kelvane-scan $tree" \
    -n bare-walk-all "taskset -c 0,1 $bin/kelvane-bare-walk --threads 2 $tree"
curve=()
for t in 1 2 4 8 "$cpus"; do
    curve+=(-n "threads $t" "env KELVANE_SCAN_THREADS=$t $bin/kelvane-scan $tree")
done
hyperfine -N --warmup 2 --runs "$runs" --output=null \
    --export-json "$results/scan-curve-1000000.json" "${curve[@]}"

# 3. A small tree, scanned again and again as a watcher does (the pool's threads made once).
"$repo/bench/make-tree.sh" 1000 "$trees/t1k"
"$bin/kelvane-scan" --repeat 2000 "$trees/t1k" | tee "$results/scan-1000-all.txt"
KELVANE_SCAN_THREADS=1 "$bin/kelvane-scan" --repeat 2000 "$trees/t1k" |
    tee "$results/scan-1000-1.txt"

# 4. Memory of a 1,000,000-entry snapshot; the tree is still cached from the races above.
"$bin/kelvane-scan" --rss "$trees/t1m" | tee "$results/memory-1000000.txt"
KELVANE_SCAN_THREADS=1 "$bin/kelvane-scan" --rss "$trees/t1m" | tee "$results/memory-1000000-1.txt"

# 5. The comparison. The plain version's cases with unequal counts are quadratic.
filter=.
[ $quick -eq 1 ] && filter=BM_CompareFileLists
"$bin/compare_bench" --benchmark_filter="$filter" \
    --benchmark_out="$results/compare.json" --benchmark_out_format=json \
    | tee "$results/compare.txt"

python3 "$repo/bench/snapshot_summary.py" "$results" | tee "$results/snapshot-summary.md"
