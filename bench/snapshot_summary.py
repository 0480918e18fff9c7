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

print("\n### Scan of a cached tree\n")
print("| tree | find | kelvane-scan | bare walk | scan / find | scan / bare walk |")
print("|---|---|---|---|---|---|")
for n in (100000, 1000000):
    path = os.path.join(results, f"scan-{n}.json")
    if not os.path.exists(path):
        continue
    with open(path) as f:
        runs = {r["command"]: r for r in json.load(f)["results"]}
    find, scan, bare = runs["find"], runs["kelvane-scan"], runs["bare-walk"]

    def cell(r):
        return f"{r['mean'] * 1000:.0f} ± {r['stddev'] * 1000:.0f} ms"

    print(f"| {size_label(n)} entries | {cell(find)} | {cell(scan)} | {cell(bare)} | "
          f"{scan['mean'] / find['mean']:.2f} | {scan['mean'] / bare['mean']:.2f} |")

print("\n### Memory of a 1,000,000-entry snapshot\n")
memory = read("memory-1000000.txt")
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
