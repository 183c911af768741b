#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sample pads at 8000 and 11025 Hz as heard at the mixer's 44.1 kHz, beside
sox's resampling of the same files to 44.1 kHz and the files themselves at
their own rates: the heard frequency of a steady tone and the tone against
everything else (THD+N, dB). The pads are VOC files made here: 8-bit (what
such pads mostly are; the 8 bits hold about 50 dB) and 16-bit. An 8-bit VOC
keeps its rate as a time constant: 11025 Hz is stored as 10989 Hz, and a
1000 Hz tone in it is 996.7 Hz. Each pad fired at the prompt, with the time
from the key to its first loud sample captured (wall clock).

Usage: /usr/bin/python3 pads_bench.py [VINYLOX_BINARY]   (default build/vinylox)"""
import array
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402

PADS = ((8000, 8, 1000), (8000, 8, 3000), (11025, 8, 1000), (11025, 8, 4000), (8000, 16, 1000), (11025, 16, 4000))


def fitted(x, rate, near):
    """The frequency near `near` (within 3 %) whose tone leaves least of x, and that THD+N."""
    lo, hi = near * 0.97, near * 1.01
    f = harness.dominant_frequency(x, 0, len(x), lo, hi, rate=rate, steps=40)
    a, b = f - (hi - lo) / 40, f + (hi - lo) / 40
    g = (math.sqrt(5) - 1) / 2
    for _ in range(24):
        c, d = b - g * (b - a), a + g * (b - a)
        if harness.thd_n_db(x, c / rate) > harness.thd_n_db(x, d / rate):
            b = d
        else:
            a = c
    f = (a + b) / 2
    return f, harness.thd_n_db(x, f / rate)


def samples(path, *options):
    raw = subprocess.run(["sox", path] + list(options) + ["-b", "16", "-e", "signed", "-t", "raw", "-"],
                         check=True, capture_output=True).stdout
    a = array.array("h")
    a.frombytes(raw)
    return a


def main():
    harness.BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "vinylox"))
    names = ["pad%d.voc" % i for i in range(len(PADS))]
    files = {name: harness.voc_bytes(rate, tone, seconds=1.0, bits=bits) for name, (rate, bits, tone) in zip(names, PADS)}
    files["SAMPLES.INI"] = "".join(name + "\n" for name in names)
    print("%6s %6s %6s | %20s | %23s | %s" % ("pad Hz", "bits", "tone", "heard: Hz   THD+N", "sox -r 44100: Hz  THD+N",
                                               "file THD+N | heard after"))
    with harness.Jukebox(files=files) as jb:
        jb.wait_prompt(timeout=20)
        for i, (name, (rate, bits, tone)) in enumerate(zip(names, PADS)):
            before = len(jb.captured())
            sent = time.monotonic()
            jb.send(harness.alt(i + 1))
            after = None
            while after is None and time.monotonic() - sent < 2.0:
                jb.pump(0.002)
                if any(abs(v) > 1000 for v in jb.captured()[before:]):
                    after = 1000 * (time.monotonic() - sent)
            jb.pump(1.3)
            heard = jb.captured()[before:]
            start = next(j for j, v in enumerate(heard) if abs(v) > 1000)
            f, db = fitted(heard[start + 8820:start + 8820 + 4410], harness.RATE, tone)
            path = os.path.join(jb.cwd, name)
            fs, dbs = fitted(samples(path, "-r", str(harness.RATE))[8820:8820 + 4410], harness.RATE, tone)
            own = samples(path)
            ff, dbf = fitted(own[len(own) // 5:len(own) // 5 + len(own) // 10], len(own), tone)
            print("%6d %6d %6d | %8.1f %8.1f dB | %8.1f %8.1f dB | %6.1f dB | %5.0f ms"
                  % (rate, bits, tone, f, db, fs, dbs, dbf, after if after is not None else float("nan")))


if __name__ == "__main__":
    main()
