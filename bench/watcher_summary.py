#!/usr/bin/env python3
"""watcher_summary.py RESULTS: the tables of docs/PERFORMANCE.md ("## Watching") from the raw
results bench/run-watcher.sh left in RESULTS (scan-N.json, bench-N.txt, kelvane-N.json,
inotifywait-N.json, arm-N.json, idle-N.json)."""
import json
import os
import re
import sys

TREES = [(1000, "1k"), (100000, "100k"), (1000000, "1M")]
SLICE_MS = 258


def load_json(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def load_bench(path):
    """The key figures of a kelvane-watch-bench report."""
    if not os.path.exists(path):
        return None
    text = open(path).read()
    out = {"text": text}
    patterns = {
        "arm_ms": r"^arm_ms ([\d.]+)",
        "watches": r"^watches (\d+)",
        "median": r"^latency_ms median ([\d.]+)",
        "min": r"^latency_ms median [\d.]+ min ([\d.]+)",
        "max": r"^latency_ms .* max ([\d.]+)",
        "reported": r"reported (\d+ of \d+)",
        "missed": r"^missed (\d+)",
        "unexpected": r"^missed \d+ unexpected (\d+)",
        "peak_kib": r"^rss_kib peak (\d+)",
        "current_kib": r"^rss_kib peak \d+ current (\d+)",
        "records": r"^records (\d+)",
        "watch_all_ms": r"watch_all_ms ([\d.-]+)",
        "scan_ms": r" scan_ms ([\d.]+)",
        "compare_ms": r"compare_created_ms ([\d.]+)",
        "clear_ms": r"clear_ms ([\d.]+)",
        "walk_then_scan_ms": r"^arming walk_then_scan_ms ([\d.]+)",
        "fed_by_scan_ms": r"^arming .* fed_by_scan_ms ([\d.]+)",
        "plain_pass_ms": r"^pass plain_scan_ms ([\d.]+)",
        "fed_pass_ms": r"^pass .* fed_scan_and_reconcile_ms ([\d.]+)",
        "reconcile_ms": r"^pass .* reconcile_alone_ms ([\d.]+)",
    }
    for key, pattern in patterns.items():
        match = re.search(pattern, text, re.M)
        if match:
            value = match.group(1)
            out[key] = value if key == "reported" else float(value)
    return out


def ms(value):
    if value is None:
        return "n/a"
    if value >= 100:
        return f"{value:,.0f} ms"
    if value >= 10:
        return f"{value:.1f} ms"
    return f"{value:.2f} ms"


def mib(kib):
    return "n/a" if kib is None else f"{kib / 1024:.1f} MiB"


def ratio(a, b):
    return "n/a" if a is None or b in (None, 0) else f"**{a / b:.2f}**"


def main():
    results = sys.argv[1]
    rows = []
    for n, label in TREES:
        row = {
            "label": label,
            "scan": load_json(f"{results}/scan-{n}.json"),
            "bench": load_bench(f"{results}/bench-{n}.txt"),
            "kelvane": load_json(f"{results}/kelvane-{n}.json"),
            "inotifywait": load_json(f"{results}/inotifywait-{n}.json"),
            "idle": load_json(f"{results}/idle-{n}.json"),
            "arm": load_json(f"{results}/arm-{n}.json"),
        }
        if row["scan"]:
            rows.append(row)

    commit = open(f"{results}/commit.txt").read().strip() if os.path.exists(
        f"{results}/commit.txt") else "?"
    print(f"Commit {commit}.\n")

    print("### Time to arm\n")
    print("| tree | folders | scan | watch every folder | bench | kelvane-watch, median "
          "(min to max) | inotifywait, median (min to max) | kelvane-watch / inotifywait "
          "| kelvane-watch / (watches + scan) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        b, k, a = r["bench"] or {}, r["kelvane"] or {}, r["arm"] or {}
        scan = r["scan"]["scan_ms"]["median"]
        parts = b["watch_all_ms"] + scan if b.get("watch_all_ms") else None
        ka = a.get("kelvane_arm_ms") or {}
        ia = a.get("inotifywait_arm_ms") or {}
        folders = f"{k['watches']:,}" if "watches" in k else "n/a"
        print(f"| {r['label']} | {folders} | {ms(scan)} | {ms(b.get('watch_all_ms'))} "
              f"| {ms(b.get('arm_ms'))} "
              f"| {ms(ka.get('median'))} ({ms(ka.get('min'))} to {ms(ka.get('max'))}) "
              f"| {ms(ia.get('median'))} ({ms(ia.get('min'))} to {ms(ia.get('max'))}) "
              f"| {ratio(ka.get('median'), ia.get('median'))} "
              f"| {ratio(ka.get('median'), parts)} |")

    print("\n### Arming fed by the scan\n")
    print("| tree | watch pass, then scan | scan feeding the watches | fed / walked "
          "| pass: plain scan | pass: scan fed and reconciled | reconcile alone | added per pass |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        b = r["bench"] or {}
        walked, fed = b.get("walk_then_scan_ms"), b.get("fed_by_scan_ms")
        plain, fed_pass = b.get("plain_pass_ms"), b.get("fed_pass_ms")
        added = fed_pass - plain if plain is not None and fed_pass is not None else None
        print(f"| {r['label']} | {ms(walked)} | {ms(fed)} | {ratio(fed, walked)} | {ms(plain)} "
              f"| {ms(fed_pass)} | {ms(b.get('reconcile_ms'))} "
              f"| {ratio(fed_pass, plain)} ({'n/a' if added is None else f'{added:+.1f} ms'}) |")

    print("\n### Every change against one change per pass\n")
    print("| tree | mode | reports per change | worker CPU per change | unseen | doubled "
          "| process: lines per change | process: CPU per change |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        n = {"1k": 1000, "100k": 100000, "1M": 1000000}[r["label"]]
        path = f"{results}/churn-{n}.txt"
        bench = {}
        if os.path.exists(path):
            for match in re.finditer(
                    r"^churn mode (\w+) .* reports_per_change ([\d.]+) .* "
                    r"cpu_ms_per_change ([\d.]+) unseen (\d+) doubled (\d+)",
                    open(path).read(), re.M):
                bench[match.group(1)] = match.groups()[1:]
        for mode, program in (("default", "kelvane"), ("every", "kelvane-every"),
                              (None, "inotifywait")):
            e = load_json(f"{results}/churn-{program}-{n}.json") or {}
            b = bench.get(mode) if mode else None
            if not b and not e:
                continue
            lines = e.get("lines_per_change")
            cpu = e.get("cpu_ms_per_change")
            print(f"| {r['label']} | {mode or program} "
                  f"| {b[0] if b else 'n/a'} | {ms(float(b[1])) if b else 'n/a'} "
                  f"| {b[2] if b else 'n/a'} | {b[3] if b else 'n/a'} "
                  f"| {'n/a' if lines is None else f'{lines:.3f}'} | {ms(cpu)} |")

    print("\n### Latency, creation to report\n")
    print("| tree | floor: scan + 258 ms | with compare | bench, median (min to max) "
          "| kelvane-watch, median (min to max) | kelvane-watch / floor "
          "| kelvane-watch / with compare | inotifywait, median (min to max) |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        b, k, i = r["bench"] or {}, r["kelvane"] or {}, r["inotifywait"] or {}
        scan = r["scan"]["scan_ms"]["median"]
        floor = scan + SLICE_MS
        kl = k.get("latency_ms") or {}
        il = i.get("latency_ms") or {}
        # The after-snapshot is cleared after the report, so only the comparison is added.
        model = floor + b["compare_ms"] if "compare_ms" in b else None
        print(f"| {r['label']} | {ms(floor)} | {ms(model)} "
              f"| {ms(b.get('median'))} ({ms(b.get('min'))} to {ms(b.get('max'))}) "
              f"| {ms(kl.get('median'))} ({ms(kl.get('min'))} to {ms(kl.get('max'))}) "
              f"| {ratio(kl.get('median'), floor)} | {ratio(kl.get('median'), model)} "
              f"| {ms(il.get('median'))} ({ms(il.get('min'))} to {ms(il.get('max'))}) |")
    print("\nParts, from kelvane-watch-bench on the same tree after its watch:\n")
    print("| tree | clear a snapshot | scan | compare (one file created) |")
    print("|---|---|---|---|")
    for r in rows:
        b = r["bench"] or {}
        print(f"| {r['label']} | {ms(b.get('clear_ms'))} | {ms(b.get('scan_ms'))} "
              f"| {ms(b.get('compare_ms'))} |")

    print("\n### Resident size while watching\n")
    print("| tree | records | bench | kelvane-watch | inotifywait | kelvane-watch / inotifywait "
          "| kelvane-watch bytes per record "
          "| kelvane-watch RSS waiting: before any change, after first and last |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        b, k, i = r["bench"] or {}, r["kelvane"] or {}, r["inotifywait"] or {}
        records = r["scan"]["records"]
        per = (f"{k['peak_rss_kib'] * 1024 / records:.0f}" if k.get("peak_rss_kib") else "n/a")
        waiting = k.get("rss_kib_waiting") or []
        after = (f"{mib(waiting[0])}, {mib(waiting[1])}, {mib(waiting[-1])}"
                 if len(waiting) > 2 else "n/a")
        print(f"| {r['label']} | {records:,} | {mib(b.get('peak_kib'))} "
              f"| {mib(k.get('peak_rss_kib'))} | {mib(i.get('peak_rss_kib'))} "
              f"| {ratio(k.get('peak_rss_kib'), i.get('peak_rss_kib'))} | {per} "
              f"| {after} |")

    print("\n### Idle\n")
    print("| tree | seconds | CPU (utime + stime) | CPU (schedstat) | wake-ups | "
          "CPU per wake-up | RSS first to last sample |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        d = r["idle"]
        if not d:
            continue
        per = d["cpu_ms_schedstat"] * 1000 / d["wakeups"] if d["wakeups"] else None
        samples = d["rss_kib_samples"]
        print(f"| {r['label']} | {d['elapsed_s']:.0f} | {ms(d['cpu_ms_ticks'])} "
              f"| {ms(d['cpu_ms_schedstat'])} | {d['wakeups']} "
              f"| {'n/a' if per is None else f'{per:.1f} µs'} "
              f"| {mib(samples[0])} to {mib(samples[-1])} |")

    problems = []
    for r in rows:
        for name in ("kelvane", "inotifywait", "arm", "idle"):
            d = r[name]
            if d and (d.get("missed") or d.get("unexpected") or d.get("stderr")):
                problems.append(f"{r['label']} {name}: missed {d.get('missed')} unexpected "
                                f"{d.get('unexpected')} stderr {d.get('stderr')}")
        b = r["bench"]
        if b and (b.get("missed") or b.get("unexpected")):
            problems.append(f"{r['label']} bench: missed {b.get('missed')} unexpected "
                            f"{b.get('unexpected')}")
    if problems:
        print("\nProblems:\n")
        for line in problems:
            print(f"- {line}")


if __name__ == "__main__":
    main()
