#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The playing costs beside their goals, each measured side by side in one run:

  CPU      the program (the real binary, at its own defaults and fragments) and
           the reference player (mpg123, or xmp for a module) playing the same
           song at the same time, each to a device that keeps real time (ALSA's
           file plugin into bench/pacer.py); processor time of each over the
           same windows, the ratio per window: median of the windows, their
           spread, and wakes a second (context switches) of both
  memory   the private pages each wrote (smaps_rollup: Private_Dirty) and
           their anonymous pages, the program and mpg123 playing the same song
           side by side to the same kind of device, and where the pages are
  latency  key to heard until the sound left a device that keeps a sound card's
           time (bench/realtime_sink.cpp), its queue included (mp3_bench.py)

The machine's load (the load average before and after) is printed with the figures.

Usage: /usr/bin/python3 goals.py [BUILD_DIR] [WINDOW_SECONDS] [WINDOWS]   (defaults: build, 12, 5)"""
import contextlib
import os
import re
import shutil
import statistics
import struct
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


def paced_config(folder):
    """An ALSA configuration in folder whose default device keeps real time,
    writing into folder/out.raw; the same for the program and the reference,
    both of which write signed 16-bit frames."""
    raw = os.path.join(folder, "out.raw")
    pacer = "/usr/bin/python3 %s %s" % (os.path.join(HERE, "pacer.py"), raw)
    path = os.path.join(folder, "asound.conf")
    with open(path, "w") as f:
        f.write('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "| %s"\n  format "raw"\n}\n' % pacer)
        f.write("pcm.null { type null }\n")
    return path


def switches(pid):
    return harness.context_switches(pid)


@contextlib.contextmanager
def two_paced_devices():
    """A paced device for each player, side by side in a scratch folder: the
    program's configuration path, the reference's environment, and a list for
    the reference processes started, which are stopped before the folder goes."""
    scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
    started = []
    try:
        for side in ("ours", "ref"):
            os.makedirs(os.path.join(scratch, side))
        ours_conf = paced_config(os.path.join(scratch, "ours"))
        env = dict(os.environ, ALSA_CONFIG_PATH=paced_config(os.path.join(scratch, "ref")))
        yield ours_conf, env, started
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def side_by_side(label, args, files, ready, reference, windows, window, keys=(), shown=None):
    """The program with args and the reference command playing at once; the
    processor time of each over `windows` windows of `window` seconds. Returns
    the ratios, the program's shares (% of a core) and both wake rates."""
    harness.BIN = BINARY
    with two_paced_devices() as (ours_conf, env, started):
        with harness.Jukebox(args=args, files=files, own_fragments=True, env={"ALSA_CONFIG_PATH": ours_conf}) as jb:
            jb.wait_for(ready, timeout=20)
            for k in keys:
                jb.send(k)
                jb.pump(0.01)
            ref = subprocess.Popen(reference, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started.append(ref)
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


def thread_stacks(pid):
    """The stack pointer of each thread of pid: {address: thread name}."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                sp = int(f.read().split()[-2], 16)
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                out[sp] = "main" if int(tid) == pid else f.read().strip()
        except (OSError, ValueError, IndexError):
            pass
    return out


def zero_filled_kb(path, cache={}):
    """kB of the pages of zero-filled data (.bss) past the last page of the
    writable segment of the ELF file at path: the loader maps them anonymous
    right after that segment (the kernel may join an allocation to them)."""
    if path not in cache:
        cache[path] = 0
        try:
            with open(path, "rb") as f:
                head = f.read(64)
                if head[:4] == b"\x7fELF" and head[4] == 2:
                    phoff, = struct.unpack_from("<Q", head, 0x20)
                    size, count = struct.unpack_from("<HH", head, 0x36)
                    f.seek(phoff)
                    table = f.read(size * count)
                    for k in range(count):
                        kind, flags, _, vaddr, _, filesz, memsz, _ = struct.unpack_from("<IIQQQQQQ", table, k * size)
                        if kind == 1 and flags & 2:
                            page_up = lambda at: (at + 4095) // 4096 * 4  # noqa: E731
                            cache[path] = page_up(vaddr + memsz) - page_up(vaddr + filesz)
        except OSError:
            pass
    return cache[path]


def written_by_part(pid):
    """The private pages pid wrote (Private_Dirty, kB) by part: [heap], each
    thread's stack, each shared object's relocated data (its name), the
    zero-filled data right after it (its name + " bss") and the other
    anonymous mappings ([anon]: large allocations, each mapped on its own,
    and the thread-local data); the largest first."""
    parts, stacks = {}, thread_stacks(pid)
    name, last = None, None   # last: (path, end) of the mapping before, when a file's
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(":"):
                lo, hi = (int(v, 16) for v in fields[0].split("-"))
                path = fields[5] if len(fields) > 5 else ""
                held = [t for sp, t in stacks.items() if lo <= sp < hi]
                if path.startswith("/"):
                    name = os.path.basename(path).split(".so")[0]
                elif held or path == "[stack]":
                    name = "stack of " + (held[0] if held else "main")
                elif path:
                    name = path
                elif last and last[1] == lo and zero_filled_kb(last[0]) > 0:
                    name = os.path.basename(last[0]).split(".so")[0] + " bss"
                else:
                    name = "[anon]"
                last = (path, hi) if path.startswith("/") else None
            elif fields[0] == "Private_Dirty:" and int(fields[1]):
                parts[name] = parts.get(name, 0) + int(fields[1])
    return sorted(((kb, n) for n, kb in parts.items()), reverse=True)


def memory_row(song, runs):
    """The pages each player made its own while playing: 3 s into the song,
    the program and mpg123 playing it side by side, each to the same kind of
    device that keeps real time; median of runs.

    The goal's figure is the private pages a process wrote (Private_Dirty:
    its anonymous pages, the shared objects' data it relocated, and nothing
    else once the files it maps are written back, hence the sync): they are
    its own whatever else runs. Private_Clean, printed beside it, is code and
    read-only data of files no other process maps at that moment: the
    program's own binary, and its libraries while no other program uses them;
    a second copy would share it, so it is not what one player costs."""
    harness.BIN = BINARY
    ours, theirs, parts = [], [], ([], [])
    os.sync()
    for _ in range(runs):
        with two_paced_devices() as (ours_conf, env, started):
            with harness.Jukebox(args=[song], own_fragments=True, env={"ALSA_CONFIG_PATH": ours_conf}) as jb:
                jb.wait_for("| Frame:", timeout=20)
                ref = subprocess.Popen(["mpg123", "-q", "-o", "alsa", song], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                started.append(ref)
                jb.pump(3.0)
                if ref.poll() is not None or jb.exited():
                    raise SystemExit("memory: a player stopped during the measurement")
                ours.append(rollup(jb.pid))
                theirs.append(rollup(ref.pid))
                parts = (written_by_part(jb.pid), written_by_part(ref.pid))
    m = statistics.median
    written = lambda r: r["Private_Dirty"]  # noqa: E731
    ratios = [written(a) / written(b) for a, b in zip(ours, theirs)]
    met = m(ratios) <= 1.5
    print("%-34s private pages written (Private_Dirty) kB: program %d, mpg123 %d, ratio %s  goal <= 1.5: %s"
          % ("private memory while playing", m(written(r) for r in ours), m(written(r) for r in theirs),
             spread(ratios), "met" if met else "NOT MET"))
    print("%-34s anonymous kB: program %d, mpg123 %d; private clean kB (files no other process maps): "
          "program %d, mpg123 %d"
          % ("", m(r["Anonymous"] for r in ours), m(r["Anonymous"] for r in theirs),
             m(r["Private_Clean"] for r in ours), m(r["Private_Clean"] for r in theirs)))
    for who, part in zip(("program", "mpg123"), parts):
        print("%-34s %s's pages written by part (kB): %s"
              % ("", who, ", ".join("%s %d" % (n, kb) for kb, n in part)))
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
