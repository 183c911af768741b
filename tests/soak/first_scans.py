#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Stress run: many first scans of a library tree side by side. Each run scans a
tree of a few hundred unplayable songs and plays each five times at random, so
that the module player installs and removes the sound some six hundred times
while the sound thread runs. Counts the runs that did not reach the prompt and
end with 'q' at status 0 (a crash shows as a negative status).

Usage: first_scans.py RUNS AT_ONCE   (VINYLOX_BIN names the binary)"""
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from harness import Jukebox  # noqa: E402
from test_library import library_tree  # noqa: E402


def one_run():
    with Jukebox(files=library_tree()) as jb:
        try:
            jb.wait_prompt(timeout=600)
            jb.send("q")
            return jb.wait_exit(timeout=30)
        except AssertionError:
            jb.exited()
            return jb.status if jb.status is not None else "hung"


def main():
    runs, at_once = int(sys.argv[1]), int(sys.argv[2])
    results, lock, left = [], threading.Lock(), [runs]

    def worker():
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
            status = one_run()
            with lock:
                results.append(status)
                print("run %d: %r" % (len(results), status), flush=True)

    threads = [threading.Thread(target=worker) for _ in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    failed = [s for s in results if s != 0]
    print("%d runs, %d failed: %r" % (len(results), len(failed), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
