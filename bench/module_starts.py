#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Module starts heard against libxmp's own render, on the real binary.

Each run plays eight modules one after the other (MOD M.K., 8CHN and FLT4,
S3M, XM and an S3M in a UMX package), about a second of each, going on with
'+': a song change each time. In the capture every song's first sound (after
a quiet stretch) is placed in libxmp's render of its start; the render's
frames before that place, minus what is silence there, were not heard. A start
counts as lost when more than 16 frames were.

  bench/module_starts.py [--runs N] [--own-fragments]

--own-fragments leaves the program its own fragments (1024 frames, mixed
ahead) instead of the tests' 441.
"""
import argparse
import os
import sys
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

from harness import Jukebox  # noqa: E402
from test_modules import fixture, libxmp_render  # noqa: E402

NAMES = ["hiscreen.mod", "tuxr.mod", "android-commando_hiscore.FLT4.mod", "loser.s3m", "mph.xm",
         "loser.umx", "dali.xm", "autonom.s3m"]
QUIET_RUN = 256          # silent frames before a song's first sound
LOST_ABOVE = 16          # frames unheard that make a start lost
SEARCH = 8192            # render frames the first sound is looked for in


def close(heard, rendered):
    return abs(heard - rendered) <= abs(rendered) * 0.02 + 4


def place(cap, at, ref, r0):
    """The render frame that cap[at:] begins with, or None."""
    for k in range(max(0, r0 - 8), r0 + SEARCH):
        if all(close(cap[at + j], ref[k + j]) for j in range(64)):
            return k
    return None


def unheard(cap, begin, end, ref):
    """Frames of the render's start not heard in cap[begin:end], or None when the song is not there."""
    r0 = next(i for i, v in enumerate(ref) if abs(v) > 2)
    quiet = 0
    for i in range(begin, end):
        if abs(cap[i]) <= 2:
            quiet += 1
            continue
        if quiet >= QUIET_RUN:
            k = place(cap, i, ref, r0)
            if k is not None:
                return k - r0
        quiet = 0
    return None


def one_run(own_fragments):
    modules = [fixture(n) for n in NAMES]
    refs = [libxmp_render(m, 1.0) for m in modules]
    files = {"%d_%s" % (i, n): m for i, (n, m) in enumerate(zip(NAMES, modules))}
    marks = []
    with Jukebox(args=sorted(files), files=files, own_fragments=own_fragments) as jb:
        for _ in NAMES:
            jb.wait_for("Pattern:")
            time.sleep(0.6)
            jb.pump()
            marks.append(len(jb.captured()))
            jb.screen.reset()
            jb.send("+")
        time.sleep(0.3)
        jb.send("q")
        jb.wait_exit()
        cap = jb.captured()
    begins = [0] + marks[:-1]
    return [unheard(cap, b, e, ref) for b, e, ref in zip(begins, marks, refs)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--own-fragments", action="store_true")
    args = ap.parse_args()
    lost = dict.fromkeys(NAMES, 0)
    for n in range(args.runs):
        frames = one_run(args.own_fragments)
        print("run %d: frames unheard %s" % (n, frames), flush=True)
        for name, f in zip(NAMES, frames):
            if f is None or f > LOST_ABOVE:
                lost[name] += 1
    print("lost starts over %d runs (%d starts): %d" % (args.runs, args.runs * len(NAMES), sum(lost.values())))
    for name in NAMES:
        print("  %-36s %d" % (name, lost[name]))


if __name__ == "__main__":
    main()
