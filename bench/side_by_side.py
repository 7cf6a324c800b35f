#!/usr/bin/python3
"""Times commands side by side: each round runs every command once, in turn, each after the
same preparation (not timed), so that whatever the machine does meanwhile (other jobs, the
disk writing back) falls on all of them alike rather than on one block of runs. Prints each
command's median wall time and its ratio to the first command's.

Usage: side_by_side.py --rounds N --prepare 'SHELL COMMAND' NAME='SHELL COMMAND' ...
Writes the times (seconds) as JSON with --json FILE.
"""
import argparse
import json
import statistics
import subprocess
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=20)
    p.add_argument("--warmup", type=int, default=2)
    p.add_argument("--prepare", default="")
    p.add_argument("--json")
    p.add_argument("commands", nargs="+", help="NAME=COMMAND")
    a = p.parse_args()
    commands = [c.split("=", 1) for c in a.commands]
    times = {name: [] for name, _ in commands}
    for r in range(a.warmup + a.rounds):
        for name, command in commands:
            if a.prepare:
                subprocess.run(a.prepare, shell=True, check=True)
            start = time.perf_counter()
            done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL)
            took = time.perf_counter() - start
            if done.returncode != 0:
                sys.exit("%s failed (exit %d): %s" % (name, done.returncode, command))
            if r >= a.warmup:
                times[name].append(took)
    first = statistics.median(times[commands[0][0]])
    for name, _ in commands:
        m = statistics.median(times[name])
        q1, _, q3 = statistics.quantiles(times[name], n=4)
        print("  %-12s median %6.1f ms (quartiles %.1f-%.1f)  %.2f x %s"
              % (name, 1000 * m, 1000 * q1, 1000 * q3, m / first, commands[0][0]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(times, f)


if __name__ == "__main__":
    main()
