#!/usr/bin/python3
"""Times commands side by side, alternating between them, after a warm-up.

Usage: measure.py RUNS WARMUP NAME=COMMAND... Prints each command's median
wall time and the ratios of the first command to each of the others.
"""
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False, timeout=300)
    return time.perf_counter() - start


def main():
    runs, warmup = int(sys.argv[1]), int(sys.argv[2])
    named = [arg.split("=", 1) for arg in sys.argv[3:]]
    samples = {name: [] for name, _ in named}
    for i in range(warmup + runs):
        for name, command in named:
            elapsed = timed(command)
            if i >= warmup:
                samples[name].append(elapsed)
    medians = {name: statistics.median(values) for name, values in samples.items()}
    for name, _ in named:
        values = samples[name]
        print(f"  {name:<8} median {medians[name] * 1000:8.1f} ms   "
              f"min {min(values) * 1000:8.1f} ms   max {max(values) * 1000:8.1f} ms")
    first = named[0][0]
    for name, _ in named[1:]:
        print(f"  {first}/{name}: {medians[first] / medians[name]:.2f}")


main()
