#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Copies standard input to the file named by its argument no faster than
real time for 16-bit stereo at 44.1 kHz: a sound device's pace for programs
that write to ALSA's file plugin (mp3_bench.py, module_bench.py)."""
import sys
import time

RATE = 44100 * 4


def main():
    out = open(sys.argv[1], "ab")
    start = time.monotonic()
    total = 0
    while True:
        data = sys.stdin.buffer.read1(4410 * 4)
        if not data:
            break
        out.write(data)
        total += len(data)
        ahead = total / RATE - (time.monotonic() - start)
        if ahead > 0:
            time.sleep(ahead)


if __name__ == "__main__":
    main()
