#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Module playback against xmp.

1. Processor time while a module plays in real time: vinylox (in a
   pseudo-terminal) and `xmp` play the same module to the same headless ALSA
   device for the same time; the processor share of each is taken over 5-second
   intervals and the medians compared. What vinylox uses beyond xmp is its own
   share beyond the module mixer (the stream, the resampling, the key loop).
   ALSA's null device takes sound as fast as it comes, so the device here is
   ALSA's file plugin writing into a pipe that this script drains no faster
   than real time (bench/pacer.py), which gives both players a device's pace.
   Context switches a second (each time a thread gave up or lost the
   processor: its wakes, mostly) are counted for both, per thread for vinylox.
2. Render throughput: the engine's renderer (module_render_bench) against
   `xmp -o FILE`, both writing the whole module to a file, median of the runs.

  bench/module_bench.py [--build DIR] [--seconds N] [--runs N] [MODULE]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

import harness  # noqa: E402
from cputime import process_seconds, thread_seconds, thread_switches  # noqa: E402

INTERVAL = 5.0
SOUND_THREAD = "sound thread (libxmp, mixer, ALSA: when the loop is late)"


def paced_sound_config(folder):
    """An ALSA configuration in folder whose default device keeps real time."""
    raw = os.path.join(folder, "out.raw")
    pacer = "%s %s %s" % (sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pacer.py"), raw)
    harness.write_sound_config(folder, raw, fragments=False)   # the program at its own defaults
    with open(os.path.join(folder, "asound.conf")) as f:
        conf = f.read()
    with open(os.path.join(folder, "asound.conf"), "w") as f:
        f.write(conf.replace("cat >> %s" % raw, pacer))
    return os.path.join(folder, "asound.conf")


def shares(pid, seconds):
    """Processor share (% of one core) of pid in each interval of the next
    `seconds`, and over the whole of them (the figure compared)."""
    out = []
    start = t0 = time.monotonic()
    first = c0 = process_seconds(pid)
    end = t0 + seconds
    while time.monotonic() < end - 0.01:
        time.sleep(min(INTERVAL, end - time.monotonic()))
        t1, c1 = time.monotonic(), process_seconds(pid)
        out.append(100.0 * (c1 - c0) / (t1 - t0))
        t0, c0 = t1, c1
    return out, 100.0 * (c0 - first) / (t0 - start)


def vinylox_realtime(binary, module, seconds):
    harness.BIN = binary
    name = os.path.basename(module)
    with open(module, "rb") as f:
        data = f.read()
    folder = tempfile.mkdtemp(prefix="vinylox-bench-")
    env = {"ALSA_CONFIG_PATH": paced_sound_config(folder), "ALLEGRO": folder}
    with harness.Jukebox(args=[name], files={name: data}, env=env) as jb:
        jb.wait_for("Pattern: ", timeout=20)
        before, switched, t0 = thread_seconds(jb.pid), thread_switches(jb.pid), time.monotonic()
        got, whole = shares(jb.pid, seconds)
        after, switches, took = thread_seconds(jb.pid), thread_switches(jb.pid), time.monotonic() - t0
        # Threads by age: the program's own (the key loop, which also runs the
        # mixing at its due times), the sound thread (the same mixing, the
        # engine's feeder with libxmp's rendering, Allegro's mixer, the ALSA
        # driver, when the loop is late), Allegro's timer thread.
        tids = sorted(after)
        names = ["key loop (and the mixing)", SOUND_THREAD, "timer thread"]
        threads = [(names[i] if i < len(names) else "thread %d" % i,
                    100.0 * (after[t] - before.get(t, 0.0)) / took,
                    (switches.get(t, 0) - switched.get(t, 0)) / took) for i, t in enumerate(tids)]
        jb.pump()
        if "Pattern: " not in jb.text():
            raise SystemExit("vinylox stopped playing during the measurement")
        jb.send("q")
        jb.wait_exit(20)
    shutil.rmtree(folder, ignore_errors=True)
    return got, whole, threads


def xmp_realtime(module, seconds):
    folder = tempfile.mkdtemp(prefix="vinylox-bench-")
    try:
        env = dict(os.environ, ALSA_CONFIG_PATH=paced_sound_config(folder))
        p = subprocess.Popen(["xmp", "-d", "alsa", "-q", "--nocmd", "-i", "linear", "-f", "44100", "-l", module],
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        if p.poll() is not None:
            raise SystemExit("xmp ended at once")
        switched, t0 = sum(thread_switches(p.pid).values()), time.monotonic()
        got = shares(p.pid, seconds)
        rate = (sum(thread_switches(p.pid).values()) - switched) / (time.monotonic() - t0)
        p.kill()
        p.wait()
        return got + (rate,)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def render_ours(bench, module, runs, output):
    out = subprocess.run([bench, module, output, str(runs)], capture_output=True, text=True, check=True).stdout
    times = [float(line.split(" in ")[1].split()[0]) for line in out.splitlines() if line.startswith("run ")]
    return statistics.median(times)


def render_xmp(module, runs, output):
    times = []
    for _ in range(runs):
        p = subprocess.Popen(["xmp", "-q", "-i", "linear", "-f", "44100", "-o", output, module],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            raise SystemExit("xmp -o failed")
        times.append(usage.ru_utime + usage.ru_stime)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("module", nargs="?", default=os.path.join(TOP, "tests", "fixtures", "modules", "mph.xm"))
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    binary = os.path.join(a.build, "vinylox")
    bench = os.path.join(a.build, "bench", "module_render_bench")
    for path in (binary, bench, a.module):
        if not os.path.exists(path):
            raise SystemExit("missing %s" % path)
    print("Module: %s, %.0f s in real time, %d render runs" % (a.module, a.seconds, a.runs))

    ours, whole_ours, threads = vinylox_realtime(binary, a.module, a.seconds)
    theirs, whole_theirs, switches_theirs = xmp_realtime(a.module, a.seconds)
    m_ours, m_theirs = statistics.median(ours), statistics.median(theirs)
    print("\nPlaying in real time, processor share of one core (median of %d-second intervals; whole run):"
          % INTERVAL)
    print("  vinylox  %6.3f %%  %6.3f %%   (intervals: %s)"
          % (m_ours, whole_ours, " ".join("%.2f" % s for s in ours)))
    for name, share, switches in threads:
        print("                     %6.3f %%   %6.1f switches/s   %s" % (share, switches, name))
    print("  xmp      %6.3f %%  %6.3f %%   %6.1f switches/s   (intervals: %s)"
          % (m_theirs, whole_theirs, switches_theirs, " ".join("%.2f" % s for s in theirs)))
    print("  context switches a second: vinylox %.1f, xmp %.1f"
          % (sum(t[2] for t in threads), switches_theirs))
    own = sum(t[1] for t in threads if t[0] != SOUND_THREAD)
    ratio = whole_ours / whole_theirs if whole_theirs else float("inf")
    print("  ratio vinylox / xmp (whole runs): %.2f; vinylox beyond xmp: %.3f %% of one core"
          % (ratio, whole_ours - whole_theirs))
    print("  the program's share outside the sound thread: %.3f %% of one core (target < 2 %%)" % own)

    scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
    try:
        t_ours = render_ours(bench, a.module, a.runs, os.path.join(scratch, "ours.raw"))
        t_theirs = render_xmp(a.module, a.runs, os.path.join(scratch, "xmp.raw"))
        sound = os.path.getsize(os.path.join(scratch, "ours.raw")) / 4 / harness.RATE
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("\nRendering %.1f s of sound to a file, processor time (median of %d runs):" % (sound, a.runs))
    print("  engine   %.3f s  (%.0f times real time)" % (t_ours, sound / t_ours))
    print("  xmp -o   %.3f s  (%.0f times real time)" % (t_theirs, sound / t_theirs))
    print("  ratio engine / xmp: %.2f" % (t_ours / t_theirs))


if __name__ == "__main__":
    main()
