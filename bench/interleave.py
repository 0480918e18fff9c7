#!/usr/bin/env python3
"""Times whole commands round-robin: one run of each in turn, ROUNDS times, so that a load that
comes and goes on a shared machine falls on all of them alike. Prints the median wall time of each
and its ratio to the first command's median, as Markdown; --json keeps every run.

usage: bench/interleave.py [--rounds N] [--warmup N] [--json FILE] NAME=COMMAND...
"""
import argparse
import json
import shlex
import statistics
import subprocess
import time

parser = argparse.ArgumentParser()
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--warmup", type=int, default=1)
parser.add_argument("--json")
parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
args = parser.parse_args()

commands = [c.split("=", 1) for c in args.commands]
times = {name: [] for name, _ in commands}


def run(command):
    start = time.perf_counter()
    subprocess.run(shlex.split(command), stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


for _ in range(args.warmup):
    for _, command in commands:
        run(command)
for _ in range(args.rounds):
    for name, command in commands:
        times[name].append(run(command))

first = statistics.median(times[commands[0][0]])
print(f"| command | median of {args.rounds} | min to max | / {commands[0][0]} |")
print("|---|---|---|---|")
for name, _ in commands:
    median = statistics.median(times[name])
    print(f"| {name} | {median * 1000:.0f} ms | {min(times[name]) * 1000:.0f} to "
          f"{max(times[name]) * 1000:.0f} ms | {median / first:.2f} |")
if args.json:
    with open(args.json, "w") as f:
        json.dump({"commands": dict(commands), "seconds": times}, f, indent=1)
