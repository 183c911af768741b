#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""FLAC, Ogg Vorbis and Opus songs beside their own decoders, printed as figures and ratios:

  decode  decode-only speed of the engine's decoder (mp3_bench song: decoding, mixing down,
          conversion and the copy into the deck) against `flac -d`, `oggdec` and `opusdec`
          writing to /dev/null, on the same 5-minute file; processor time, median of runs
  play    processor time while the MP3 player plays a FLAC file in real time at the
          defaults, beside the same sound as a 128 kbit/s MP3
  gap     two halves of one 440 Hz tone played one after the other by the program: the
          longest quiet run at the join and how much longer than 6 s the tone lasts

The songs are made here with sox, flac, oggenc, opusenc and lame.

Usage: /usr/bin/python3 formats_bench.py [BUILD_DIR] [CPU_SECONDS] [PART...]
  (defaults: build, 60, every part: decode play gap)
Environment: BENCH_RUNS (decode runs, default 7)."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from cputime import thread_seconds  # noqa: E402
from mp3_bench import child_cpu  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "7"))


def run(*cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_songs(folder, seconds=300):
    wav = os.path.join(folder, "five.wav")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(seconds), "pinknoise", "sine", "440",
        "vol", "0.5")
    songs = {"flac": os.path.join(folder, "five.flac"), "ogg": os.path.join(folder, "five.ogg"),
             "opus": os.path.join(folder, "five.opus"), "mp3": os.path.join(folder, "five.mp3")}
    run("flac", "--silent", "-f", wav, "-o", songs["flac"])
    run("oggenc", "-Q", wav, "-o", songs["ogg"])
    run("opusenc", "--quiet", wav, songs["opus"])
    run("lame", "--quiet", "-b", "128", wav, songs["mp3"])
    return songs


REFERENCES = {
    "flac": lambda song: ["flac", "--silent", "-d", "-f", "-o", "/dev/null", song],
    "ogg": lambda song: ["oggdec", "--quiet", "-o", "/dev/null", song],
    "opus": lambda song: ["opusdec", "--quiet", song, "/dev/null"],
}


def bench_decode(bench, songs):
    for kind, reference in REFERENCES.items():
        ours, ref = [], []
        for _ in range(RUNS):   # alternating, so that the machine's other load falls on both
            ours.append(child_cpu([bench, "song", songs[kind]])[0])
            ref.append(child_cpu(reference(songs[kind]))[0])
        a, b = statistics.median(ours), statistics.median(ref)
        print("decode 5 min %-4s (processor s, median of %d): engine %.3f  %s %.3f  time ratio engine/%s %.2f "
              "(target <= 1.10)" % (kind, RUNS, a, reference("")[0], b, reference("")[0], a / b))


def play_cost(driver, song, seconds):
    harness.BIN = driver
    with harness.Jukebox(args=[song], own_fragments=True) as jb:
        jb.wait_for("| Frame:", timeout=20)
        jb.pump(1.0)
        start = thread_seconds(jb.pid)
        t0 = time.monotonic()
        while time.monotonic() < t0 + seconds:
            jb.pump(0.2)
        end = thread_seconds(jb.pid)
    return sum(end.values()) - sum(start.values())


def bench_play(driver, songs, seconds):
    flac, mp3 = [], []
    for _ in range(3):
        flac.append(play_cost(driver, songs["flac"], seconds / 3))
        mp3.append(play_cost(driver, songs["mp3"], seconds / 3))
    a, b = statistics.median(flac), statistics.median(mp3)
    print("real-time play %.0f s at the defaults (processor s, median of 3): FLAC %.3f  MP3 128 kbit/s %.3f  "
          "ratio FLAC/MP3 %.2f (target <= 1.20)" % (seconds / 3, a, b, a / b))


def bench_gap(program, folder):
    whole = os.path.join(folder, "whole.wav")
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", whole, "synth", "6", "sine", "440", "vol", "0.4")
    for k, trim in enumerate((("0", "3"), ("3",))):
        run("sox", whole, os.path.join(folder, "half%d.wav" % k), "trim", *trim)
    harness.BIN = program
    for kind, encode in (("mp3", lambda src, out: run("lame", "--quiet", "-b", "128", src, out)),
                         ("flac", lambda src, out: run("flac", "--silent", "-f", src, "-o", out))):
        files = {}
        for k in range(2):
            out = os.path.join(folder, "%d.%s" % (k + 1, kind))
            encode(os.path.join(folder, "half%d.wav" % k), out)
            with open(out, "rb") as f:
                files[os.path.basename(out)] = f.read()
        with harness.Jukebox(args=sorted(files), files=files) as jb:
            jb.wait_for("Playing: #2", timeout=20)
            jb.wait_prompt(timeout=15)
            jb.pump(0.5)
            x = jb.captured(0)
        loud = [i for i, v in enumerate(x) if abs(v) > 300]
        first, last = loud[0], loud[-1]
        longest = run_length = 0
        for v in x[first:last]:
            run_length = run_length + 1 if abs(v) < 300 else 0
            longest = max(longest, run_length)
        print("gap between two %s halves of 6 s of 440 Hz: longest quiet run %d samples (%.2f ms; a 440 Hz sine "
              "at this level is under 300 for 2 samples at each crossing), tone lasts %.4f s (target 6.0000)"
              % (kind, longest, 1000 * longest / 44100, (last - first) / 44100))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    parts = sys.argv[3:] or ["decode", "play", "gap"]
    folder = tempfile.mkdtemp(prefix="vinylox-formats-bench-")
    try:
        songs = make_songs(folder)
        if "decode" in parts:
            bench_decode(os.path.join(build, "tests", "mp3", "mp3_bench"), songs)
        if "play" in parts:
            bench_play(os.path.join(build, "tests", "mp3", "mp3_player_driver"), songs, seconds)
        if "gap" in parts:
            bench_gap(os.path.join(build, "vinylox"), folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
