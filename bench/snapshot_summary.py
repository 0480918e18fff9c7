#!/usr/bin/env python3
"""Summarises the results of bench/run-snapshot.sh as Markdown: the scan races with their
ratios, the memory per record, and the comparison per branch and size."""
import json
import os
import re
import sys

results = sys.argv[1]


def read(name):
    with open(os.path.join(results, name)) as f:
        return f.read()


def size_label(n):
    return f"{n // 1000000}M" if n >= 1000000 else f"{n // 1000}k"


print("### Machine\n")
for line in read("machine.txt").splitlines():
    print(f"- {line}")

def runs_of(name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def cell(r):
    return f"{r['mean'] * 1000:.0f} ± {r['stddev'] * 1000:.0f} ms"


print("\n### Scan of a cached tree\n")
print("| tree | find | scan, all CPUs | scan, 1 thread | bare walk, 1 thread | bare walk, all CPUs "
      "| scan / find | scan, 1 thread / find | scan / bare walk, all CPUs |")
print("|---|---|---|---|---|---|---|---|---|")
for n in (100000, 1000000):
    runs = runs_of(f"scan-{n}.json")
    if runs is None:
        continue
    find, scan, one = runs["find"], runs["kelvane-scan"], runs["kelvane-scan-1"]
    bare, bare_all = runs["bare-walk"], runs["bare-walk-all"]
    print(f"| {size_label(n)} entries | {cell(find)} | {cell(scan)} | {cell(one)} | {cell(bare)} | "
          f"{cell(bare_all)} | {scan['mean'] / find['mean']:.2f} | {one['mean'] / find['mean']:.2f} | "
          f"{scan['mean'] / bare_all['mean']:.2f} |")

runs = runs_of("scan-2cpu-1000000.json")
if runs is not None:
    find, scan, bare_all = runs["find"], runs["kelvane-scan"], runs["bare-walk-all"]
    print("\nOn two CPUs (`taskset -c 0,1`), 1M entries:\n")
    print("| find | scan | bare walk, 2 threads | scan / find | scan / bare walk |")
    print("|---|---|---|---|---|")
    print(f"| {cell(find)} | {cell(scan)} | {cell(bare_all)} | {scan['mean'] / find['mean']:.2f} | "
          f"{scan['mean'] / bare_all['mean']:.2f} |")

runs = runs_of("scan-curve-1000000.json")
if runs is not None:
    print("\nSpeed-up by thread count (`KELVANE_SCAN_THREADS`), 1M entries:\n")
    print("| threads | scan | speed-up |")
    print("|---|---|---|")
    base = runs["threads 1"]["mean"]
    for name, r in runs.items():
        print(f"| {name.split()[1]} | {cell(r)} | {base / r['mean']:.1f}x |")

small = {}
for label in ("all", "1"):
    path = os.path.join(results, f"scan-1000-{label}.txt")
    if os.path.exists(path):
        small[label] = float(re.search(r"median ([0-9.]+) ms", read(f"scan-1000-{label}.txt")).group(1))
if len(small) == 2:
    print(f"\n1,000 entries, median of 2,000 scans in one process: {small['all']:.3f} ms on all CPUs, "
          f"{small['1']:.3f} ms on one thread: **{small['all'] / small['1']:.2f}**.")

for name, what in (("memory-1000000.txt", "all CPUs"), ("memory-1000000-1.txt", "one thread")):
    if not os.path.exists(os.path.join(results, name)):
        continue
    print(f"\n### Memory of a 1,000,000-entry snapshot, {what}\n")
    memory = read(name)
    records = re.search(r"records (\d+)", memory).group(1)
    peak = re.search(r"peak RSS (\d+) KiB \((\d+) KiB before", memory)
    per_peak = re.search(r"(\d+) bytes/record \(peak\)", memory).group(1)
    per_growth = re.search(r"(\d+) bytes/record \(growth\)", memory).group(1)
    print(f"{records} records, peak RSS {int(peak.group(1)) / 1024:.0f} MiB "
          f"({int(peak.group(2)) / 1024:.1f} MiB before the scan): **{per_peak} bytes/record** "
          f"(peak / records), {per_growth} bytes/record counting only what the scan added.")

print("\n### CompareFileLists\n")
with open(os.path.join(results, "compare.json")) as f:
    report = json.load(f)
to_us = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
times = {}  # (version, case) -> {n: microseconds}
for b in report["benchmarks"]:
    if b.get("run_type") != "iteration" or b.get("error_occurred"):
        continue
    version, case, n = b["name"].split("/")[:3]  # a trailing "/min_time:..." is dropped
    times.setdefault((version, case), {})[int(n)] = b["real_time"] * to_us[b["time_unit"]]

cases = [c for v, c in times if v == "BM_CompareFileLists"]
sizes = sorted({n for t in times.values() for n in t})
fast_sizes = sorted({n for (v, _), t in times.items() if v == "BM_CompareFileLists" for n in t})


def fmt(us):
    if us >= 1e6:
        return f"{us / 1e6:.1f} s"
    if us >= 1e3:
        return f"{us / 1e3:.1f} ms"
    return f"{us:.0f} µs"


print("Time per comparison (ns per record in brackets):\n")
first, last = fast_sizes[0], fast_sizes[-1]
print("| branch | " + " | ".join(size_label(n) for n in fast_sizes) +
      f" | per record, {size_label(last)} / {size_label(first)} |")
print("|---|" + "---|" * (len(fast_sizes) + 1))
for case in cases:
    fast = times[("BM_CompareFileLists", case)]
    cells = [f"{fmt(fast[n])} ({fast[n] * 1000 / n:.0f})" if n in fast else "" for n in fast_sizes]
    growth = (fast[last] / last) / (fast[first] / first)
    print(f"| {case} | " + " | ".join(cells) + f" | {growth:.1f} |")

plain_cases = [c for v, c in times if v == "BM_PlainCompareFileLists"]
if plain_cases:
    print("\nThe plain position-and-search version, and how many times slower it is:\n")
    print("| branch | " + " | ".join(size_label(n) for n in sizes) + " |")
    print("|---|" + "---|" * len(sizes))
    for case in plain_cases:
        plain = times[("BM_PlainCompareFileLists", case)]
        fast = times.get(("BM_CompareFileLists", case), {})
        cells = []
        for n in sizes:
            if n not in plain:
                cells.append("")
            elif n in fast:
                cells.append(f"{fmt(plain[n])} (×{plain[n] / fast[n]:.0f})")
            else:
                cells.append(fmt(plain[n]))
        print(f"| {case} | " + " | ".join(cells) + " |")
