#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The playing costs beside their goals, each measured side by side in one run:

  CPU      the program (the real binary, at its own defaults and fragments) and
           the reference player (mpg123, or xmp for a module) playing the same
           song at the same time, each to a device that keeps real time (ALSA's
           file plugin into bench/pacer.py); processor time of each over the
           same windows, the ratio per window: median of the windows, their
           spread, and wakes a second (context switches) of both
  memory   private pages (smaps_rollup: Private_Clean + Private_Dirty) and
           anonymous pages of the program and of mpg123 playing the same song
           to the same kind of device, and where the program's anonymous pages are
  latency  key to heard until the sound left a device that keeps a sound card's
           time (bench/realtime_sink.cpp), its queue included (mp3_bench.py)

The machine's load (the load average before and after) is printed with the figures.

Usage: /usr/bin/python3 goals.py [BUILD_DIR] [WINDOW_SECONDS] [WINDOWS]   (defaults: build, 12, 5)"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import mp3_bench  # noqa: E402
from cputime import process_seconds, thread_seconds  # noqa: E402

MODULE = os.path.join(HERE, "..", "tests", "fixtures", "modules", "mph.xm")
ROWS = []   # (row, figure, goal, met) in the order measured


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def paced_config(folder, plug):
    """An ALSA configuration in folder whose default device keeps real time,
    writing into folder/out.raw; through a converter to signed 16-bit for the
    program (Allegro opens the device unsigned)."""
    raw = os.path.join(folder, "out.raw")
    pacer = "/usr/bin/python3 %s %s" % (os.path.join(HERE, "pacer.py"), raw)
    path = os.path.join(folder, "asound.conf")
    with open(path, "w") as f:
        if plug:
            f.write('pcm.!default {\n  type plug\n  slave { pcm "paced" format S16_LE }\n}\n')
            f.write('pcm.paced {\n  type file\n  slave.pcm "null"\n  file "| %s"\n  format "raw"\n}\n' % pacer)
        else:
            f.write('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "| %s"\n  format "raw"\n}\n' % pacer)
        f.write("pcm.null { type null }\n")
    return path


def switches(pid):
    return harness.context_switches(pid)


def side_by_side(label, args, files, ready, reference, windows, window, keys=(), shown=None):
    """The program with args and the reference command playing at once; the
    processor time of each over `windows` windows of `window` seconds. Returns
    the ratios, the program's shares (% of a core) and both wake rates."""
    harness.BIN = BINARY
    scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
    ref = None
    try:
        for part in ("ours", "ref"):
            os.makedirs(os.path.join(scratch, part))
        ours_conf = paced_config(os.path.join(scratch, "ours"), plug=True)
        env = dict(os.environ, ALSA_CONFIG_PATH=paced_config(os.path.join(scratch, "ref"), plug=False))
        with harness.Jukebox(args=args, files=files, own_fragments=True, env={"ALSA_CONFIG_PATH": ours_conf}) as jb:
            jb.wait_for(ready, timeout=20)
            for k in keys:
                jb.send(k)
                jb.pump(0.01)
            ref = subprocess.Popen(reference, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            jb.pump(1.5)
            if shown and not re.search(shown, jb.text()):
                raise SystemExit("%s: the program does not show %r:\n%s" % (label, shown, jb.text()))
            ratios, shares, wakes = [], [], []
            by_thread = {}
            for _ in range(windows):
                o0, r0, t0 = thread_seconds(jb.pid), process_seconds(ref.pid), time.monotonic()
                s0, q0 = switches(jb.pid), switches(ref.pid)
                end = t0 + window
                while time.monotonic() < end:
                    jb.pump(0.2)
                o1, r1, took = thread_seconds(jb.pid), process_seconds(ref.pid), time.monotonic() - t0
                ours = sum(o1.values()) - sum(o0.values())
                theirs = r1 - r0
                ratios.append(ours / theirs if theirs > 0 else float("inf"))
                shares.append(100 * ours / took)
                wakes.append(((switches(jb.pid) - s0) / took, (switches(ref.pid) - q0) / took))
                for tid in o1:
                    by_thread.setdefault(tid, []).append(100 * (o1[tid] - o0.get(tid, 0.0)) / took)
            if ref.poll() is not None or jb.exited():
                raise SystemExit("%s: a player stopped during the measurement" % label)
            names = {}
            for tid in by_thread:
                try:
                    with open("/proc/%d/task/%d/comm" % (jb.pid, tid)) as f:
                        names[tid] = ("main" if tid == jb.pid else f.read().strip()) + " %d" % tid
                except OSError:
                    names[tid] = str(tid)
    finally:
        if ref and ref.poll() is None:
            ref.kill()
            ref.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    threads = ", ".join("%s %.3f %%" % (names[t], statistics.median(v)) for t, v in sorted(by_thread.items()))
    return ratios, shares, wakes, threads


def spread(values, fmt="%.2f"):
    return "median " + fmt % statistics.median(values) + " (" + " ".join(fmt % v for v in sorted(values)) + ")"


def cpu_row(label, args, files, ready, reference, goal, windows, window, keys=(), shown=None, never=2.0):
    ratios, shares, wakes, threads = side_by_side(label, args, files, ready, reference, windows, window, keys, shown)
    med = statistics.median(ratios)
    met = med <= goal and max(ratios) <= never
    print("%-34s ratio %s  goal <= %.1f, never over %.1f: %s" % (label, spread(ratios), goal, never,
                                                                    "met" if met else "NOT MET"))
    print("%-34s program %s %% of a core; wakes a second: program %.0f, reference %.0f; threads: %s"
          % ("", spread(shares, "%.3f"), statistics.median(w[0] for w in wakes),
             statistics.median(w[1] for w in wakes), threads))
    ROWS.append((label, "%.2f (%.2f-%.2f)" % (med, min(ratios), max(ratios)), "<= %.1f" % goal, met))


def share_row(label, args, files, ready, reference, goal, windows, window):
    _, shares, wakes, threads = side_by_side(label, args, files, ready, reference, windows, window)
    med = statistics.median(shares)
    met = med <= goal
    print("%-34s program %s %% of a core  goal <= %.1f %%: %s; wakes a second %.0f; threads: %s"
          % (label, spread(shares, "%.3f"), goal, "met" if met else "NOT MET",
             statistics.median(w[0] for w in wakes), threads))
    ROWS.append((label, "%.2f %% (%.2f-%.2f)" % (med, min(shares), max(shares)), "<= %.1f %%" % goal, met))


def rollup(pid):
    out = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2 and fields[0].endswith(":") and fields[1].isdigit():
                out[fields[0][:-1]] = int(fields[1])
    return out


def anonymous_by_mapping(pid):
    """Anonymous KB of each mapping: (kB, mapped kB, name), the largest first."""
    out, name, size = [], None, 0
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(":"):
                a, b = (int(v, 16) for v in fields[0].split("-"))
                size, name = (b - a) // 1024, os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
            elif fields[0] == "Anonymous:" and int(fields[1]):
                out.append((int(fields[1]), size, name))
    return sorted(out, reverse=True)


def memory_row(song, runs):
    """Private and anonymous pages 3 s into play, median of runs, the program
    and mpg123 each playing the song to a device that keeps real time."""
    harness.BIN = BINARY
    ours, theirs, maps = [], [], []
    for _ in range(runs):
        scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
        try:
            with harness.Jukebox(args=[song], own_fragments=True,
                                 env={"ALSA_CONFIG_PATH": paced_config(scratch, plug=True)}) as jb:
                jb.wait_for("| Frame:", timeout=20)
                jb.pump(3.0)
                ours.append(rollup(jb.pid))
                maps = anonymous_by_mapping(jb.pid)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
        try:
            env = dict(os.environ, ALSA_CONFIG_PATH=paced_config(scratch, plug=False))
            p = subprocess.Popen(["mpg123", "-q", "-o", "alsa", song], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(3.0)
            theirs.append(rollup(p.pid))
            p.kill()
            p.wait()
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    m = statistics.median
    private = lambda r: r["Private_Clean"] + r["Private_Dirty"]  # noqa: E731
    ratios = [private(a) / private(b) for a, b in zip(ours, theirs)]
    anon = [a["Anonymous"] / b["Anonymous"] for a, b in zip(ours, theirs)]
    met = m(ratios) <= 1.5
    print("%-34s private kB: program %d, mpg123 %d, ratio %s  goal <= 1.5: %s"
          % ("private memory while playing", m(private(r) for r in ours), m(private(r) for r in theirs),
             spread(ratios), "met" if met else "NOT MET"))
    print("%-34s anonymous kB: program %d, mpg123 %d, ratio %s"
          % ("", m(r["Anonymous"] for r in ours), m(r["Anonymous"] for r in theirs), spread(anon)))
    print("%-34s the program's anonymous kB by mapping (resident/mapped): %s"
          % ("", ", ".join("%s %d/%d" % (n, a, s) for a, s, n in maps[:8])))
    ROWS.append(("private memory vs mpg123", "%.2f (%.2f-%.2f)" % (m(ratios), min(ratios), max(ratios)), "<= 1.5", met))


def main():
    global BINARY
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    window = float(sys.argv[2]) if len(sys.argv) > 2 else 12.0
    windows = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    BINARY = os.path.join(build, "vinylox")
    print("load average before: %s; %d windows of %.0f s each, side by side" % (load(), windows, window))
    folder = tempfile.mkdtemp(prefix="vinylox-bench-songs-")
    try:
        songs = mp3_bench.make_songs(folder)
        song = songs["hour.mp3"]
        mpg123 = ["mpg123", "-q", "-o", "alsa", song]
        frame = "| Frame:"
        cpu_row("MP3 at the defaults vs mpg123", [song], None, frame, mpg123, 1.5, windows, window)
        cpu_row("MP3 pitched +6 % vs mpg123", [song], None, frame, mpg123, 1.5, windows, window,
                keys=[harness.KEYS["F6"]] * 38, shown=r"\+6\.0\d%")
        cpu_row("MP3 -vumeter vs mpg123", ["-vumeter", song], None, frame, mpg123, 1.5, windows, window)
        with open(MODULE, "rb") as f:
            module = {"mph.xm": f.read()}
        xmp = ["xmp", "-d", "alsa", "-q", "--nocmd", "-i", "linear", "-f", "44100", "-l", os.path.abspath(MODULE)]
        cpu_row("XM at the defaults vs xmp", ["mph.xm"], module, "Pattern: ", xmp, 1.5, windows, window)
        cpu_row("MP3 -fast vs mpg123", ["-fast", song], None, frame, mpg123, 4.0, windows, window, never=4.0)
        share_row("MP3 -fast -fast, share of a core", ["-fast", "-fast", song], None, frame, mpg123, 3.0,
                  windows, window)
        memory_row(song, windows)
        latency = mp3_bench.bench_latency(BINARY, build, songs["tone.mp3"], windows)
        for label, limit in (("defaults", 210), ("-fast", 30)):
            for key in ("F8 mute", "s surround"):
                med, lo, hi = latency[(label, key)]
                ROWS.append(("key to heard, %s, %s" % (label, key), "%.0f ms (%.0f-%.0f)" % (med, lo, hi),
                             "<= %d ms" % limit, med <= limit))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("load average after: %s" % load())
    print("\n%-40s %-24s %-10s %s" % ("goal", "measured: median (spread)", "target", ""))
    for row, figure, goal, met in ROWS:
        print("%-40s %-24s %-10s %s" % (row, figure, goal, "met" if met else "NOT MET"))


if __name__ == "__main__":
    main()
