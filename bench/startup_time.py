#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time from start to the first prompt, in a pseudo-terminal with headless sound
(screen read every 50 ms at most, so figures are rounded up to that)."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Jukebox  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "7"))


def to_prompt():
    with Jukebox() as jb:
        t0 = time.monotonic()
        jb.wait_prompt(timeout=20)
        took = time.monotonic() - t0
        jb.send("q")
        jb.wait_exit()
    return took


def main():
    times = [to_prompt() for _ in range(RUNS)]
    med = statistics.median(times)
    print("startup to first prompt: median %.1f ms over %d runs (min %.1f, max %.1f)"
          % (med * 1000, RUNS, min(times) * 1000, max(times) * 1000))


if __name__ == "__main__":
    main()
