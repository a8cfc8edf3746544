#!/usr/bin/python3
"""Times readability's Document(html).summary() on every page of a corpus folder, in one
Python process, and prints the median of repeated runs per page; then the median and the
worst over all pages.

usage: readability_bench.py CORPUS_DIR [RUNS]
"""
import os
import statistics
import sys
import time

from readability import Document


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    medians = []
    print(f"{'page':28s} {'KB':>8s} {'median ms':>10s}")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            html = f.read()
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            Document(html).summary()
            times.append((time.perf_counter() - start) * 1000)
        median = statistics.median(times)
        medians.append(median)
        print(f"{name:28s} {len(html) / 1024:8.1f} {median:10.3f}")
    medians.sort()
    print(f"pages {len(medians)}  median {medians[len(medians) // 2]:.3f} ms  "
          f"worst {medians[-1]:.3f} ms")


if __name__ == "__main__":
    main()
