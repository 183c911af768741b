#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes short demo tunes as 16-bit stereo WAV files (the build turns them into MP3s with lame)."""
import math
import struct
import sys
import wave

RATE = 44100
NOTES = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}


def freq(name):
    octave = int(name[-1])
    semis = NOTES[name[0]] + (1 if "#" in name else 0) + (octave - 4) * 12
    return 440.0 * 2 ** (semis / 12)


def tune(path, melody, bass, beat):
    frames = bytearray()
    for i, (m, b) in enumerate(zip(melody, bass)):
        fm, fb = freq(m), freq(b)
        n = int(beat * RATE)
        for k in range(n):
            t = k / RATE
            env = min(1.0, k / 300) * math.exp(-3.0 * t / beat)
            lead = math.sin(2 * math.pi * fm * t) + 0.3 * math.sin(4 * math.pi * fm * t)
            low = math.sin(2 * math.pi * fb * t)
            left = int(7000 * env * lead + 5000 * low)
            right = int(5000 * env * lead + 7000 * low)
            frames += struct.pack("<hh", left, right)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def main(out_dir):
    tune(out_dir + "/Sunday Walk.wav",
         "C5 E5 G5 E5 F5 A5 C6 A5 G5 E5 C5 E5 D5 G5 B4 D5".split() * 2,
         "C3 C3 C3 C3 F3 F3 F3 F3 C3 C3 C3 C3 G2 G2 G2 G2".split() * 2, 0.35)
    tune(out_dir + "/Night Bus.wav",
         "A4 C5 E5 A5 G5 E5 D5 C5 F4 A4 C5 F5 E5 C5 B4 G4".split() * 2,
         "A2 A2 A2 A2 E2 E2 E2 E2 F2 F2 F2 F2 G2 G2 G2 G2".split() * 2, 0.3)


if __name__ == "__main__":
    main(sys.argv[1])
