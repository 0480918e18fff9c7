#!/usr/bin/env python3
"""relist_summary.py OUT: the table of bench/run-relist.sh's figures, from OUT/*.json, each with
the load average (1, 5, 15 minutes) before and after it was taken (OUT/load.txt)."""
import json
import os
import sys


def main():
    out = sys.argv[1]
    loads = {}
    with open(os.path.join(out, "load.txt")) as f:
        for line in f:
            name, *values = line.split()
            loads[name] = " ".join(values[:1] + ["->"] + values[3:4])

    def get(name):
        with open(os.path.join(out, name + ".json")) as f:
            return json.load(f)

    def ms(figure):
        return f"{figure['median']:.2f} ms ({figure['min']:.2f} to {figure['max']:.2f})"

    print("| figure | kelvane-watch | inotifywait | ratio | load |")
    print("|---|---|---|---|---|")
    for tree in ("k1m", "k10k"):
        base = get(f"lat-{tree}-inotifywait")["latency_ms"]
        for suffix, what in (("s0", "all CPUs"), ("s0-2cpu", "taskset -c 0,1")):
            mine = get(f"lat-{tree}-{suffix}")["latency_ms"]
            print(f"| latency {tree}, --settle 0, {what} | {ms(mine)} | {ms(base)} | "
                  f"{mine['median'] / base['median']:.1f}x | {loads.get(f'lat-{tree}-{suffix}')} |")
    mine = get("lat-k1m-default")
    print(f"| latency k1m, default settle | {ms(mine['latency_ms'])} | | | "
          f"{loads.get('lat-k1m-default')} |")
    base = get("lat-k1m-inotifywait")
    print(f"| memory waiting k1m | {mine['rss_kib'] / 1024:.0f} MiB | "
          f"{base['rss_kib'] / 1024:.0f} MiB | {mine['rss_kib'] / base['rss_kib']:.1f}x | |")
    for case in ("k100k-2000", "k1m-2000", "k1m-200"):
        every = get(f"churn-{case}-every")
        base = get(f"churn-{case}-inotifywait")
        print(f"| CPU per change {case}/s, --every | {every['cpu_ms_per_change']:.4f} ms "
              f"({every['changes_per_s']:.0f}/s) | {base['cpu_ms_per_change']:.4f} ms | "
              f"{every['cpu_ms_per_change'] / base['cpu_ms_per_change']:.2f}x | "
              f"{loads.get(f'churn-{case}-every')} |")
    idle = get("idle-k1m")
    verify = get("idle-k1m-verify60")
    look = verify["cpu_ms_schedstat"] - idle["cpu_ms_schedstat"] * verify["seconds"] / idle["seconds"]
    per_minute = idle["cpu_ms_schedstat"] * 60 / idle["seconds"]
    print(f"| idle CPU k1m, per minute, no verify look | {per_minute:.0f} ms | | | "
          f"{loads.get('idle-k1m')} |")
    print(f"| one verify look k1m (CPU) | {look:.0f} ms | | | {loads.get('idle-k1m-verify60')} |")
    print(f"| idle CPU k1m per minute, a verify look every 1200 s | "
          f"{per_minute + look / 20:.0f} ms | | | |")


if __name__ == "__main__":
    main()
