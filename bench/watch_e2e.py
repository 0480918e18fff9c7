#!/usr/bin/env python3
"""Measures whole watching programs from the outside, as a user sees them.

  watch_e2e.py scan --bin KELVANE_SCAN --tree T --json OUT
      the scan time of T (median of the times kelvane-scan prints, after warm-up runs)
  watch_e2e.py kelvane --bin KELVANE_WATCH --tree T --scan-ms MS --probes N [--option=OPT]...
                      --json OUT
      time to arm, creation-to-stdout latency of N probe files, peak RSS; each OPT goes to
      kelvane-watch
  watch_e2e.py inotifywait --tree T --probes N --json OUT
      the same for inotifywait -m -r
  watch_e2e.py arm --bin KELVANE_WATCH --tree T --runs K --json OUT
      time to arm of kelvane-watch and of inotifywait -m -r, K starts of each, one at a time
  watch_e2e.py idle --bin KELVANE_WATCH --tree T --seconds S --json OUT
      CPU time and resident size of kelvane-watch over S seconds with nothing changing
  watch_e2e.py churn --program kelvane|kelvane-every|inotifywait [--bin KELVANE_WATCH] --tree T
                     --changes N --gap-ms G --json OUT
      N changes, G ms apart (N/2 probe files made, then the same removed): the lines printed and
      the program's CPU time, in all and per change, until it has been quiet for a while;
      kelvane-every runs kelvane-watch --every, which should name each change exactly once

Probe files go into T/bench-probes, made before the program starts (so the folder itself is not
a change) and removed, with everything in it, after the program has ended.

kelvane-watch is "armed" when its worker thread is blocked in poll() with the worker's 258 ms
slice (/proc/PID/task/TID/syscall), on the inotify descriptor and the mount table (or the inotify
descriptor alone where /proc/self/mountinfo cannot be opened): the worker polls only after it has
taken its before-snapshot, so a file made then is compared with a snapshot that lacks it.
"""
import argparse
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

SLICE_MS = 258
NR_POLL = 7  # x86_64


def now():
    return time.monotonic()


def worker_waiting(pid):
    """True when a thread of pid is blocked in poll(fds, 1 or 2, 258)."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            continue
        if (len(fields) >= 4 and fields[0] == str(NR_POLL) and int(fields[2], 16) in (1, 2)
                and int(fields[3], 16) == SLICE_MS):
            return True
    return False


def wait_until(pred, timeout, step=0.001):
    deadline = now() + timeout
    while True:
        if pred():
            return now()
        if now() > deadline:
            return None
        time.sleep(step)


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def inotify_watches(pid):
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fdinfo"):
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                count += sum(1 for line in f if line.startswith("inotify wd:"))
        except OSError:
            pass
    return count


def cpu_ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def run_ns_and_wakeups(pid):
    """On-CPU time in ns and voluntary context switches, summed over the threads."""
    ns = 0
    switches = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
        except OSError:
            pass
    return ns, switches


class Lines:
    """Reads a pipe on a thread of its own and stamps each line with the time it arrived."""

    def __init__(self, pipe):
        self.queue = queue.Queue()
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        buffered = b""
        while True:
            chunk = os.read(pipe.fileno(), 65536)
            at = now()
            if not chunk:
                break
            buffered += chunk
            *lines, buffered = buffered.split(b"\n")
            for line in lines:
                self.queue.put((at, line.decode(errors="replace")))
        self.queue.put((now(), None))

    def next(self, timeout):
        try:
            return self.queue.get(timeout=max(0.0, timeout))
        except queue.Empty:
            return None

    def drain(self):
        got = []
        while True:
            try:
                got.append(self.queue.get_nowait())
            except queue.Empty:
                return got


def make_probe(path):
    made = now()
    fd = os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
    os.write(fd, b"x")
    os.close(fd)
    return made


def wait_for_line(lines, wanted, timeout, others):
    """The arrival time of the line wanted, or None; other lines go to others."""
    deadline = now() + timeout
    while True:
        got = lines.next(deadline - now())
        if got is None:
            return None
        at, line = got
        if line is None:
            others.append("<end of output>")
            return None
        if line == wanted:
            return at
        others.append(line)


def summary(values):
    if not values:
        return {}
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "n": len(values)}


class ProbeFolder:
    def __init__(self, tree):
        self.path = os.path.join(tree, "bench-probes")
        os.mkdir(self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def cmd_scan(args):
    times = []
    records = None
    for run in range(args.warmup + args.runs):
        out = subprocess.run([args.bin, args.tree], check=True, capture_output=True,
                             text=True).stdout.split()
        records = int(out[1])
        if run >= args.warmup:
            times.append(float(out[3]))
    return {"tree": args.tree, "records": records, "scan_ms": summary(times), "runs": times}


def cmd_kelvane(args):
    result = {"tree": args.tree, "scan_ms": args.scan_ms, "probes": args.probes}
    with ProbeFolder(args.tree) as probes:
        process, lines, errors, armed = start_kelvane(args.bin, args.tree, args.option,
                                                      args.cpus)
        result["options"] = args.option
        result["cpus"] = args.cpus
        result["arm_ms"] = armed * 1000
        result["watches"] = inotify_watches(process.pid)

        # Ready: one probe made while the worker waits is reported. Latencies are measured
        # from the next one on, so that each timed probe finds the worker waiting after a report.
        gap = 2 * args.scan_ms / 1000
        timeout = 10 + 4 * (args.scan_ms + SLICE_MS) / 1000
        unexpected = []
        missed = []
        latencies = []
        extra_waits = []
        rss_after = []  # as each report arrives, while the worker may still hold both snapshots
        rss_waiting = []  # once the worker waits again: before any change, then after each report
        for i in range(-1, args.probes + 1):
            name = ("ready" if i < 0 else "after the last probe" if i == args.probes
                    else f"probe-{i:03d}")
            if i >= 0:
                time.sleep(gap)
            # Only needed when the gap was too short; the time it took is kept.
            waited_from = now()
            if wait_until(lambda: worker_waiting(process.pid), timeout) is None:
                missed.append(f"{name}: worker not waiting")
                break
            extra_waits.append((now() - waited_from) * 1000)
            rss_waiting.append(status_kib(process.pid, "VmRSS"))
            if i == args.probes:
                break  # only the resident size after the last report
            path = os.path.join(probes.path, name)
            made = make_probe(path)
            at = wait_for_line(lines, f"Created {path}", timeout, unexpected)
            if at is None:
                missed.append(name)
            elif i >= 0:
                latencies.append((at - made) * 1000)
            rss_after.append(status_kib(process.pid, "VmRSS"))
        result["latency_ms"] = summary(latencies)
        result["rss_kib_after_each"] = rss_after
        result["rss_kib_waiting"] = rss_waiting
        result["latencies"] = latencies
        result["floor_ms"] = args.scan_ms + SLICE_MS
        result["extra_wait_ms"] = summary(extra_waits)
        result["peak_rss_kib"] = status_kib(process.pid, "VmHWM")
        result["rss_kib"] = status_kib(process.pid, "VmRSS")
        result["missed"] = missed
        result["exit"] = stop(process)
        unexpected += [line for _, line in lines.drain() if line is not None]
        result["unexpected"] = unexpected
        result["stderr"] = [line for _, line in errors.drain() if line]
    return result


def cmd_inotifywait(args):
    result = {"tree": args.tree, "probes": args.probes}
    with ProbeFolder(args.tree) as probes:
        process, lines, errors, armed = start_inotifywait(args.tree)
        result["arm_ms"] = armed * 1000
        result["watches"] = inotify_watches(process.pid)
        latencies = []
        missed = []
        others = []
        for i in range(args.probes):
            time.sleep(0.1)
            path = os.path.join(probes.path, f"probe-{i:03d}")
            made = make_probe(path)
            at = wait_for_line(lines, f"CREATE {path}", 10, others)
            if at is None:
                missed.append(i)
            else:
                latencies.append((at - made) * 1000)
        result["latency_ms"] = summary(latencies)
        result["latencies"] = latencies
        result["peak_rss_kib"] = status_kib(process.pid, "VmHWM")
        result["rss_kib"] = status_kib(process.pid, "VmRSS")
        result["missed"] = missed
        result["exit"] = stop(process)
        # A probe's own MODIFY and CLOSE_WRITE follow its CREATE; anything else is unexpected.
        others += [line for _, line in lines.drain() if line is not None]
        result["unexpected"] = [line for line in others
                                if not line.startswith(("MODIFY ", "CLOSE_WRITE,CLOSE "))]
    return result


def start_inotifywait(tree):
    """inotifywait -m -r on tree, its stdout and stderr readers, and its time to arm in s."""
    started = now()
    process = subprocess.Popen(
        ["inotifywait", "-m", "-r", "--format", "%e %w%f", "-e",
         "create,delete,modify,attrib,move,close_write", tree],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    lines = Lines(process.stdout)
    errors = Lines(process.stderr)
    stderr = []
    while True:
        got = errors.next(300)
        if got is None or got[1] is None:
            stop(process)
            raise SystemExit(f"inotifywait did not establish its watches: {stderr}")
        stderr.append(got[1])
        if got[1] == "Watches established.":
            return process, lines, errors, got[0] - started


def start_kelvane(binary, tree, options=(), cpus=None):
    """kelvane-watch on tree (on those CPUs only, when given), its stdout and stderr readers,
    and its time to arm in s."""
    started = now()
    prefix = ["taskset", "-c", cpus] if cpus else []
    process = subprocess.Popen([*prefix, binary, *options, tree], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, bufsize=0)
    lines = Lines(process.stdout)
    errors = Lines(process.stderr)
    armed = wait_until(lambda: worker_waiting(process.pid), 300)
    if armed is None:
        stop(process)
        raise SystemExit(f"kelvane-watch never began to wait on {tree}")
    return process, lines, errors, armed - started


def cmd_arm(args):
    result = {"tree": args.tree, "runs": args.runs}
    exits = []
    for name, start in (("kelvane", lambda: start_kelvane(args.bin, args.tree)),
                        ("inotifywait", lambda: start_inotifywait(args.tree))):
        times = []
        for _ in range(args.runs):
            process, _, _, armed = start()
            times.append(armed * 1000)
            exits.append(stop(process))
            time.sleep(args.pause)  # the watches of the process that ended are let go
        result[f"{name}_arm_ms"] = summary(times)
        result[f"{name}_arm_runs"] = times
    result["exit"] = next((code for code in exits if code not in (0, -signal.SIGTERM)), 0)
    return result


def cmd_idle(args):
    result = {"tree": args.tree, "seconds": args.seconds, "options": args.option}
    process, lines, errors, armed = start_kelvane(args.bin, args.tree, args.option, args.cpus)
    result["arm_ms"] = armed * 1000
    time.sleep(1)  # let the first slice begin
    hz = os.sysconf("SC_CLK_TCK")
    ticks0 = cpu_ticks(process.pid)
    ns0, switches0 = run_ns_and_wakeups(process.pid)
    t0 = now()
    rss = [status_kib(process.pid, "VmRSS")]
    for _ in range(int(args.seconds // 10)):
        time.sleep(10)
        rss.append(status_kib(process.pid, "VmRSS"))
    time.sleep(max(0.0, args.seconds - (now() - t0)))
    elapsed = now() - t0
    ticks1 = cpu_ticks(process.pid)
    ns1, switches1 = run_ns_and_wakeups(process.pid)
    rss.append(status_kib(process.pid, "VmRSS"))
    result["elapsed_s"] = elapsed
    result["cpu_ms_ticks"] = (ticks1 - ticks0) * 1000 / hz
    result["cpu_ms_schedstat"] = (ns1 - ns0) / 1e6
    result["wakeups"] = switches1 - switches0
    result["rss_kib_samples"] = rss
    result["peak_rss_kib"] = status_kib(process.pid, "VmHWM")
    result["exit"] = stop(process)
    result["unexpected"] = [line for _, line in lines.drain() if line is not None]
    result["stderr"] = [line for _, line in errors.drain() if line]
    return result


def cmd_churn(args):
    result = {"tree": args.tree, "program": args.program, "changes": args.changes,
              "gap_ms": args.gap_ms}
    with ProbeFolder(args.tree) as probes:
        if args.program == "inotifywait":
            process, lines, errors, armed = start_inotifywait(args.tree)
        else:
            options = ["--every"] if args.program == "kelvane-every" else []
            process, lines, errors, armed = start_kelvane(args.bin, args.tree,
                                                          options + args.option, args.cpus)
            result["options"] = options + args.option
        result["arm_ms"] = armed * 1000
        time.sleep(1)  # let the first slice begin
        hz = os.sysconf("SC_CLK_TCK")
        ticks0 = cpu_ticks(process.pid)
        ns0, _ = run_ns_and_wakeups(process.pid)
        made = args.changes // 2
        paths = [os.path.join(probes.path, f"probe-{i:04d}") for i in range(made)]
        # Paced against the clock, so that the rate asked for is the rate made.
        began = now()
        step = 0
        for path in paths:
            make_probe(path)
            step += 1
            time.sleep(max(0.0, began + step * args.gap_ms / 1000 - now()))
        for path in paths:
            os.unlink(path)
            step += 1
            time.sleep(max(0.0, began + step * args.gap_ms / 1000 - now()))
        result["changes_per_s"] = 2 * made / (now() - began)
        # Done when nothing more has come for a while (several of kelvane's passes).
        quiet = args.quiet_s
        got = []
        while True:
            line = lines.next(quiet)
            if line is None:
                break
            got.append(line[1])
        ticks1 = cpu_ticks(process.pid)
        ns1, _ = run_ns_and_wakeups(process.pid)
        result["exit"] = stop(process)
        got = [line for line in got if line is not None]
        result["lines"] = len(got)
        result["lines_per_change"] = len(got) / (2 * made)
        result["cpu_ms_ticks"] = (ticks1 - ticks0) * 1000 / hz
        result["cpu_ms_schedstat"] = (ns1 - ns0) / 1e6
        result["cpu_ms_per_change"] = (ns1 - ns0) / 1e6 / (2 * made)
        if args.program == "kelvane-every":
            wanted = [f"Created {p}" for p in paths] + [f"Deleted {p}" for p in paths]
            counts = {line: got.count(line) for line in wanted}
            # Made and removed between two looks: no difference between them, not an error.
            result["unseen"] = [line for line, n in counts.items() if n == 0]
            result["doubled"] = [line for line, n in counts.items() if n > 1]
        result["stderr"] = [line for _, line in errors.drain() if line]
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("scan", "kelvane", "inotifywait", "arm", "idle", "churn"):
        p = sub.add_parser(name)
        p.add_argument("--tree", required=True)
        p.add_argument("--json", required=True)
        if name != "inotifywait":
            p.add_argument("--bin", required=name != "churn")
    churn = sub.choices["churn"]
    churn.add_argument("--program", choices=("kelvane", "kelvane-every", "inotifywait"),
                       required=True)
    churn.add_argument("--changes", type=int, default=200)
    churn.add_argument("--gap-ms", type=float, default=10)
    churn.add_argument("--quiet-s", type=float, default=3)
    for name in ("kelvane", "idle", "churn"):
        # Passed to kelvane-watch before the tree, one word each: --option=--gitignore, or
        # --option=--exec --option=cat (the report then reaches stdout through the command).
        sub.choices[name].add_argument("--option", action="append", default=[],
                                       help="one more argument for kelvane-watch (repeatable)")
        sub.choices[name].add_argument("--cpus", help="run kelvane-watch under taskset -c CPUS")
    sub.choices["scan"].add_argument("--warmup", type=int, default=3)
    sub.choices["scan"].add_argument("--runs", type=int, default=5)
    sub.choices["kelvane"].add_argument("--scan-ms", type=float, required=True)
    for name in ("kelvane", "inotifywait"):
        sub.choices[name].add_argument("--probes", type=int, default=10)
    sub.choices["arm"].add_argument("--runs", type=int, default=5)
    sub.choices["arm"].add_argument("--pause", type=float, default=1.0)
    sub.choices["idle"].add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    args.tree = os.path.abspath(args.tree)

    result = {"scan": cmd_scan, "kelvane": cmd_kelvane, "inotifywait": cmd_inotifywait,
              "arm": cmd_arm, "idle": cmd_idle, "churn": cmd_churn}[args.command](args)
    with open(args.json, "w") as f:
        json.dump(result, f, indent=1)
    json.dump(result, sys.stdout, indent=1)
    print()
    # inotifywait ends on SIGTERM by the signal itself.
    bad = (result.get("missed") or result.get("unexpected") or result.get("doubled")
           or result.get("exit", 0) not in (0, -signal.SIGTERM))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
