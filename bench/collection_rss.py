#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Memory of the program (resident set) once its scan has listed a tree of 100,000 song
files in 10,000 folders, beside the same program with a tree of 10 songs; run in a
pseudo-terminal with headless sound, at its own defaults."""
import os
import re
import select
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from harness import Jukebox  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "3"))


def make_tree(root, folders, per_folder):
    for i in range(folders):
        folder = os.path.join(root, "Artist %d" % (i // 100), "Album %d" % (i % 100))
        os.makedirs(folder)
        for n in range(per_folder):
            open(os.path.join(folder, "%02d Song.mp3" % n), "wb").close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def listed_rss(tree, songs):
    with Jukebox(cwd=tree) as jb:
        # The songs are empty files, so random play runs through them one after
        # another as fast as the terminal takes its lines: the output is read
        # here as raw bytes (no terminal emulator could keep up). The list is
        # complete once its count is printed.
        needle = b"Song list loaded. %d songs found." % songs
        seen = b""
        end = time.monotonic() + 120
        while needle not in seen:
            r, _, _ = select.select([jb.fd], [], [], max(0.0, end - time.monotonic()))
            if not r:
                raise AssertionError("no song count; last output: %r" % seen[-300:])
            seen = seen[-4096:] + os.read(jb.fd, 65536)
        return rss_kib(jb.pid)


def main():
    scratch = tempfile.mkdtemp(prefix="vinylox-rss-bench-")
    try:
        small, big = os.path.join(scratch, "small"), os.path.join(scratch, "big")
        make_tree(small, 1, 10)
        make_tree(big, 10000, 10)
        rows = []
        for _ in range(RUNS):
            rows.append((listed_rss(small, 10), listed_rss(big, 100000)))
        small_kib = statistics.median(r[0] for r in rows)
        big_kib = statistics.median(r[1] for r in rows)
        print("RSS with 10 songs listed:      median %.1f MiB over %d runs" % (small_kib / 1024, RUNS))
        print("RSS with 100,000 songs listed: median %.1f MiB over %d runs" % (big_kib / 1024, RUNS))
        print("ratio %.2f; %.0f bytes a song more" % (big_kib / small_kib, (big_kib - small_kib) * 1024 / 99990))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
