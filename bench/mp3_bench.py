#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""MPEG engine measurements beside mpg123, printed as figures and ratios:

  decode  decode-only speed of the engine (mp3_bench decode: decoding, conversion and
          the copy into the deck) and of `mpg123 -t`
          on the same 5-minute 128 kbit/s file, processor time, median of runs
  seek    a seek from the end back to the middle of a one-hour 128 kbit/s file
  cpu     processor time while the MP3 player plays a 128 kbit/s file in real
          time, beside mpg123 playing it to the same headless ALSA device;
          resident memory while playing, of the player and of the program itself
  pitched the player's own at +6 % beside 0 % (the resampler against the
          copy), what +6 % adds as a share of mpg123's whole cost
  idle    waiting at the prompt, and a sample pad fired there
  latency key to heard, until the sound left a device that keeps a sound card's time

The songs are made here with sox and lame: one minute of pink noise (left) and
a sine (right), repeated frame for frame to 5 minutes and to one hour.

Usage: /usr/bin/python3 mp3_bench.py [BUILD_DIR] [CPU_SECONDS] [PART...]
  (defaults: build, 60, every part: decode seek cpu pitched idle latency)
Environment: BENCH_RUNS (decode runs, default 9), BENCH_BLOCK (seconds of each block
  of the pitched part, default 6)."""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from cputime import process_seconds, thread_seconds  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "9"))


def make_songs(folder):
    minute = os.path.join(folder, "minute.mp3")
    sox = subprocess.Popen(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-t", "wav", "-",
                            "synth", "60", "pinknoise", "sine", "440", "vol", "0.5"], stdout=subprocess.PIPE)
    # -t: no info frame, so that copies of the minute follow each other as plain frames.
    subprocess.run(["lame", "--quiet", "-t", "-b", "128", "-", minute], stdin=sox.stdout, check=True)
    sox.wait()
    with open(minute, "rb") as f:
        data = f.read()
    paths = {}
    for name, copies in (("five.mp3", 5), ("hour.mp3", 60)):
        paths[name] = os.path.join(folder, name)
        with open(paths[name], "wb") as f:
            for _ in range(copies):
                f.write(data)
    # One sine in both channels, for the latency figures.
    paths["tone.mp3"] = os.path.join(folder, "tone.mp3")
    with open(paths["tone.mp3"], "wb") as f:
        f.write(harness.mp3_bytes(440, 60))
    return paths


def child_cpu(cmd, env=None):
    """Processor time (user + system) of one run of cmd, and its wall time."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall


def bench_decode(bench, song):
    ours, ref = [], []
    for _ in range(RUNS):   # alternating, so that the machine's other load falls on both
        ours.append(child_cpu([bench, "decode", song])[0])
        ref.append(child_cpu(["mpg123", "-q", "-t", "--no-gapless", song])[0])
    a, b = statistics.median(ours), statistics.median(ref)
    print("decode 5 min 128 kbit/s (processor s, median of %d): engine %.3f  mpg123 -t %.3f  "
          "speed ratio engine/mpg123 %.2f (target >= 0.90)" % (RUNS, a, b, b / a))


def bench_seek(bench, song):
    out = subprocess.run([bench, "seek", song, "9"], check=True, capture_output=True, text=True).stdout.split()
    figures = dict(zip(out[0::2], out[1::2]))
    print("seek end -> middle of 1 h 128 kbit/s (%s frames): median %s ms (min %s, max %s; target < 50 ms)"
          % (figures["frames"], figures["seek_ms_median"], figures["min"], figures["max"]))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS"))


def rss_by_mapping(pid):
    """Resident KB of each mapped file (by its base name) and of [heap], [stack]
    and the anonymous mappings ([anon]), from /proc/PID/smaps."""
    sizes, name = {}, None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(":"):
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
            elif fields[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(fields[1])
    return sizes


def largest(sizes, count=10):
    top = sorted(sizes.items(), key=lambda kv: -kv[1])[:count]
    return ", ".join("%s %d" % (name.split(".so")[0], kb) for name, kb in top)


def raw_rms(path, skip_seconds=1.0):
    """Level of a raw s16 stereo capture past its first second."""
    import array
    a = array.array("h")
    with open(path, "rb") as f:
        f.seek(int(skip_seconds * 44100) * 4)
        a.frombytes(f.read(44100 * 4 * 5)[: 44100 * 4 * 5 // 2 * 2])
    return (sum(float(v) * v for v in a) / max(1, len(a))) ** 0.5


def frame_of(text):
    found = re.findall(r"Frame: (\d{6})", text)
    return int(found[-1]) if found else -1


def mpg123_device(scratch):
    """An ALSA configuration in scratch for mpg123: the file plugin in front of
    a null device, its pipe through a reader that takes the sound at the pace
    of a sound card into scratch/out.raw. Returns its path."""
    raw = os.path.join(scratch, "out.raw")
    pacer = "/usr/bin/python3 %s %s" % (os.path.join(HERE, "pacer.py"), raw)
    path = os.path.join(scratch, "asound.conf")
    with open(path, "w") as f:
        f.write('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "| %s"\n  format "raw"\n}\n'
                'pcm.null { type null }\n' % pacer)
    return path


def bench_cpu(driver, song, seconds):
    harness.BIN = driver
    # The program at its own defaults: no allegro.cfg of the tests' 10 ms fragments.
    with harness.Jukebox(args=[song], own_fragments=True) as jb:
        jb.wait_for("| Frame:", timeout=20)
        jb.pump(1.0)
        start_threads = thread_seconds(jb.pid)
        start_sw, start_frame, t0 = harness.context_switches(jb.pid), frame_of(jb.text()), time.monotonic()
        end = time.monotonic() + seconds
        # Resident size sampled once a second: the median, as one reading can
        # catch the page cache taking pages back.
        ours_rss_seen = []
        while time.monotonic() < end:
            jb.pump(0.2)
            if time.monotonic() > t0 + len(ours_rss_seen) + 1:
                ours_rss_seen.append(rss_kb(jb.pid))
        end_threads = thread_seconds(jb.pid)
        ours_all = sum(end_threads.values()) - sum(start_threads.values())
        ours_main = end_threads[jb.pid] - start_threads[jb.pid]
        ours_sw = (harness.context_switches(jb.pid) - start_sw) / (time.monotonic() - t0)
        ours_pace = (frame_of(jb.text()) - start_frame) / (time.monotonic() - t0) * 1152 / 44100
        ours_rss = statistics.median(ours_rss_seen or [rss_kb(jb.pid)])
        ours_maps = rss_by_mapping(jb.pid)
        ours_level = raw_rms(jb.raw_path)
        frame = jb.text()
    # mpg123 to the same headless device (mpg123_device).
    scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
    try:
        raw = os.path.join(scratch, "out.raw")
        env = dict(os.environ, ALSA_CONFIG_PATH=mpg123_device(scratch))
        p = subprocess.Popen(["mpg123", "-q", "-o", "alsa", song], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        start, start_sw, t0 = process_seconds(p.pid), harness.context_switches(p.pid), time.monotonic()
        size0 = os.path.getsize(raw)
        ref_rss_seen = []
        while time.monotonic() < t0 + seconds:
            time.sleep(min(1.0, max(0.0, t0 + seconds - time.monotonic())))
            ref_rss_seen.append(rss_kb(p.pid))
        ref = process_seconds(p.pid) - start
        ref_sw = (harness.context_switches(p.pid) - start_sw) / (time.monotonic() - t0)
        ref_pace = (os.path.getsize(raw) - size0) / 4 / 44100 / (time.monotonic() - t0)
        ref_rss = statistics.median(ref_rss_seen)
        ref_maps = rss_by_mapping(p.pid)
        p.kill()
        p.wait()
        time.sleep(0.2)
        heard = os.path.getsize(raw) / 4 / 44100
        ref_level = raw_rms(raw)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("real-time play %d s of 128 kbit/s: player %.3f s processor (%.3f %% of a core; its main thread "
          "%.3f %%, the rest is the sound and timer threads)  mpg123 %.3f s (%.3f %%)  ratio player/mpg123 %.2f"
          % (seconds, ours_all, 100 * ours_all / seconds, 100 * ours_main / seconds, ref, 100 * ref / seconds,
             ours_all / ref if ref else float("inf")))
    print("  mpg123 played %.1f s of sound in %.1f s (paced by the device); player status: %s"
          % (heard, seconds + 1.0, next((l.strip() for l in frame.split("\n") if "Frame:" in l), "?")))
    print("  context switches a second: player %.0f  mpg123 %.0f  ratio %.1f"
          % (ours_sw, ref_sw, ours_sw / ref_sw if ref_sw else float("inf")))
    print("  resident memory while playing (median of readings once a second): player %.1f MB  mpg123 %.1f MB  "
          "ratio %.2f"
          % (ours_rss / 1024, ref_rss / 1024, ours_rss / ref_rss))
    print("    largest (KB): player %s" % largest(ours_maps))
    print("    largest (KB): mpg123 %s" % largest(ref_maps))
    ok = 0.97 < ours_pace < 1.03 and 0.97 < ref_pace < 1.03 and ours_level > 300 and ref_level > 300
    print("  real time and sound: player %.3f x real time, level %.0f; mpg123 %.3f x real time, level %.0f: %s"
          % (ours_pace, ours_level, ref_pace, ref_level, "both kept real time and were heard" if ok else "CHECK FAILED"))
    if not ok:
        raise SystemExit("the CPU comparison is not valid: a player fell out of real time or was silent")
    return ref_rss


def written_kb(pid):
    """The private pages pid wrote (Private_Dirty), from /proc/PID/smaps_rollup."""
    with open("/proc/%d/smaps_rollup" % pid) as f:
        return sum(int(l.split()[1]) for l in f if l.startswith("Private_Dirty:"))


def bench_program_rss(binary, song, ref_rss, runs=5):
    """Resident memory of the program itself (not the player driver) playing the
    song given on its command line, 3 s in, median of runs, against mpg123's;
    the private pages it wrote (the goal's measure: goals.py sets them beside
    mpg123's, both playing at once)."""
    harness.BIN = binary
    sizes, private, maps = [], [], {}
    for _ in range(runs):
        with harness.Jukebox(args=[song], own_fragments=True) as jb:
            jb.wait_for("| Frame:", timeout=20)
            end = time.monotonic() + 3.0
            while time.monotonic() < end:
                jb.pump(0.2)
            sizes.append(rss_kb(jb.pid))
            private.append(written_kb(jb.pid))
            maps = rss_by_mapping(jb.pid)
    med = statistics.median(sizes)
    print("  resident memory of the program playing it (median of %d): %.1f MB  mpg123 %.1f MB  ratio %.2f; "
          "private pages written %d kB (against mpg123's in goals.py)"
          % (runs, med / 1024, ref_rss / 1024, med / ref_rss, statistics.median(private)))
    print("    largest (KB): program %s" % largest(maps))


def bench_pitched_cpu(driver, song, seconds, block=float(os.environ.get("BENCH_BLOCK", "6"))):
    """Processor time of the player in turns at 0 % and at +6.03 % (38 pitch
    steps) in blocks of `block` seconds, over `seconds` of real-time play,
    while mpg123 plays the same song to its own device at the same time: the
    machine's other load falls on the three alike. What +6 % adds to the copy
    at 0 % (a block at +6 % against the mean of the blocks at 0 % on either
    side of it), as a share of mpg123's whole cost in the same blocks."""
    harness.BIN = driver
    scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
    ref = None
    try:
        env = dict(os.environ, ALSA_CONFIG_PATH=mpg123_device(scratch))
        with harness.Jukebox(args=[song], own_fragments=True) as jb:
            jb.wait_for("| Frame:", timeout=20)
            ref = subprocess.Popen(["mpg123", "-q", "-o", "alsa", song], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            jb.pump(1.0)
            blocks = []   # (pitched, player seconds, mpg123 seconds, wall seconds, player's other threads)
            pitched = False
            for _ in range(2 * max(1, int(seconds / block / 2)) + 1):
                jb.pump(0.5)   # the pitch keys taken and the deck at its new rate
                c0, m0, t0 = thread_seconds(jb.pid), process_seconds(ref.pid), time.monotonic()
                while time.monotonic() < t0 + block:
                    jb.pump(0.2)
                c1, wall = thread_seconds(jb.pid), time.monotonic() - t0
                rest = sum(c1[t] - c0[t] for t in c1 if t in c0 and t != jb.pid)
                blocks.append((pitched, sum(c1.values()) - sum(c0.values()), process_seconds(ref.pid) - m0, wall, rest))
                shown = re.findall(r"\d+/\d+ [+-]?\d+\.\d\d%", jb.text())
                if pitched != (bool(shown) and shown[-1].endswith("+6.03%")):
                    raise SystemExit("the player's pitch is not what the bench set:\n" + jb.text())
                pitched = not pitched
                for _ in range(38):
                    jb.send(harness.KEYS["F6" if pitched else "F5"])
            if ref.poll() is not None:
                raise SystemExit("mpg123 stopped before the blocks ended")
    finally:
        if ref and ref.poll() is None:
            ref.kill()
            ref.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    added, ratios, sound = [], [], []
    for i in range(1, len(blocks) - 1, 2):
        before, at, after = blocks[i - 1], blocks[i], blocks[i + 1]
        copy = (before[1] / before[3] + after[1] / after[3]) / 2
        reference = (before[2] / before[3] + at[2] / at[3] + after[2] / after[3]) / 3
        added.append(at[1] / at[3] - copy)
        ratios.append(added[-1] / reference)
        sound.append((at[4] / at[3] - (before[4] / before[3] + after[4] / after[3]) / 2) / reference)
    m = statistics.median
    zero = m([b[1] / b[3] for b in blocks if not b[0]])
    six = m([b[1] / b[3] for b in blocks if b[0]])
    ref_share = m([b[2] / b[3] for b in blocks])
    print("real-time play of 128 kbit/s in %d blocks of %.0f s, in turns at 0 %% and +6.03 %%, mpg123 playing "
          "alongside: player at 0 %% %.3f %% of a core, at +6.03 %% %.3f %%, ratio +6 %%/0 %% %.2f"
          % (len(blocks), block, 100 * zero, 100 * six, six / zero if zero else float("inf")))
    print("  +6.03 %% adds %.3f %% of a core (median of %d); mpg123 costs %.3f %%; added/mpg123 %.2f "
          "(each block's: %s; target <= 1.0)"
          % (100 * m(added), len(added), 100 * ref_share, m(ratios), " ".join("%.2f" % r for r in ratios)))
    print("  in the sound and timer threads alone (the resampler runs there, the decoding does not): "
          "added/mpg123 %.2f (each block's: %s)" % (m(sound), " ".join("%.2f" % r for r in sound)))


def tone_wav_bytes(seconds=0.5, freq=1000):
    import io
    import math
    import struct
    import wave
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / 44100)))
                               for i in range(int(seconds * 44100))))
    return buf.getvalue()


def bench_idle(binary, seconds):
    """The program waiting at its prompt with nothing playing; then a sample
    pad fired there, timed from the key to its first loud sample captured."""
    harness.BIN = binary
    files = {"SAMPLES.INI": "tone.wav\n", "tone.wav": tone_wav_bytes()}
    with harness.Jukebox(own_fragments=True, files=files) as jb:
        jb.wait_prompt(timeout=20)
        jb.pump(3.0)   # the sound thread goes to sleep 2 s after the last voice
        c0, s0, t0 = process_seconds(jb.pid), harness.context_switches(jb.pid), time.monotonic()
        end = t0 + seconds
        while time.monotonic() < end:
            jb.pump(0.5)
        took = time.monotonic() - t0
        cpu, sw = process_seconds(jb.pid) - c0, (harness.context_switches(jb.pid) - s0) / took
        pads = []
        for _ in range(5):
            before = len(jb.captured(0))
            sent = time.monotonic()
            jb.send(harness.alt(1))
            heard = None
            while time.monotonic() - sent < 2.0 and heard is None:
                jb.pump(0.002)
                if any(abs(v) > 1000 for v in jb.captured(0)[before:]):
                    heard = time.monotonic() - sent
            if heard is not None:
                pads.append(1000 * heard)
            jb.pump(3.0)   # the sound thread asleep again
        jb.send("q")
        jb.wait_exit(10)
    print("waiting at the prompt %d s, nothing playing: %.3f %% of a core (target <= 0.05 %%), "
          "%.1f context switches a second (reference: none)" % (seconds, 100 * cpu / took, sw))
    print("  a sample pad fired at the prompt with the sound thread asleep: captured %.0f ms after the key "
          "(median of %d, wall clock)" % (statistics.median(pads) if pads else float("nan"), len(pads)))


def first_quiet(x, begin, window=441):
    """The first sample after begin from which the sound stays below 1 % of its level before."""
    import math
    def level(b):
        part = x[b:b + window]
        m = sum(part) / max(1, len(part))
        return math.sqrt(sum((v - m) ** 2 for v in part) / max(1, len(part)))
    before = level(begin - 4 * window)
    for b in range(begin - window, len(x) - window, 32):
        if level(b) < before * 0.01:
            return b
    return -1


def realtime_sink_config(folder, build):
    """An ALSA configuration in folder whose default device keeps a sound
    card's time (bench/realtime_sink.cpp): what leaves it goes to folder/out.raw,
    and the steady-clock time of each start to folder/out.starts."""
    plugin = os.path.abspath(os.path.join(build, "bench", "librealtime_sink.so"))
    path = os.path.join(folder, "asound.conf")
    with open(path, "w") as f:
        f.write('pcm_type.realtime_sink { lib "%s" open "_snd_pcm_realtime_sink_open" }\n'
                'pcm.!default { type realtime_sink file "%s" starts "%s" }\n'
                % (plugin, os.path.join(folder, "out.raw"), os.path.join(folder, "out.starts")))
    return path


def left_device_at(starts_path, frame):
    """Steady-clock time at which frame of the sink's output left the device."""
    with open(starts_path) as f:
        starts = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
    first, ns = [s for s in starts if s[0] <= frame][-1]
    return ns / 1e9 + (frame - first) / 44100


def captured_both(raw_path):
    import array
    a = array.array("h")
    with open(raw_path, "rb") as f:
        data = f.read()
    a.frombytes(data[: len(data) // 4 * 4])
    return a[0::2], a[1::2]


# The keys timed: what falls quiet after each, from both channels of a song with
# one sine in both. F8 ramps the deck's level down as the output is rendered:
# its delay is the sound rendered and mixed ahead and the device's queue. s (surround) inverts the right
# channel as the song is decoded and replays from the heard frame, as pitch,
# seeks and the other turntable keys reach the stream: its delay is the
# stream's as well.
LATENCY_KEYS = (("F8 mute", harness.KEYS["F8"], lambda l, r: l),
                ("s surround", "s", lambda l, r: [a + b for a, b in zip(l, r)]))


def latency_runs(binary, build, options, song, runs):
    """Key to heard with options, for each of LATENCY_KEYS: the key pressed,
    and the first frame after which the sound stays quiet, timed by when it
    left a device that keeps a sound card's time (device queue included).
    Milliseconds of each run by key, and the device's underruns (its starts
    after the first)."""
    harness.BIN = binary
    scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
    got = {name: [] for name, _, _ in LATENCY_KEYS}
    raw, starts = os.path.join(scratch, "out.raw"), os.path.join(scratch, "out.starts")
    try:
        conf = realtime_sink_config(scratch, build)
        with harness.Jukebox(args=options + [song], own_fragments=True, env={"ALSA_CONFIG_PATH": conf}) as jb:
            jb.wait_for("| Frame:", timeout=20)
            jb.pump(1.5)
            for _ in range(runs):
                for name, key, signal in LATENCY_KEYS:
                    m = len(captured_both(raw)[0])
                    sent = time.monotonic()
                    jb.send(key)
                    jb.pump(1.0)
                    q = first_quiet(signal(*captured_both(raw)), max(m, 4 * 441))
                    if q >= 0:
                        got[name].append(1000 * (left_device_at(starts, q) - sent))
                    jb.send(key)
                    jb.pump(1.0)
        with open(starts) as f:
            underruns = max(0, len(f.readlines()) - 1)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return got, underruns


def bench_latency(binary, build, song, runs=5):
    """Key to heard at the defaults and with each -fast, the program at its own
    fragments, on a device that keeps a sound card's time. Medians by key and
    option set."""
    out = {}
    for options, label, limit in (([], "defaults", 210), (["-fast"], "-fast", 30), (["-fast", "-fast"], "-fast -fast", None)):
        got, underruns = latency_runs(binary, build, options, song, runs)
        for name, times in got.items():
            med = statistics.median(times) if times else float("nan")
            out[(label, name)] = (med, min(times, default=med), max(times, default=med))
            print("key to heard (%s, %s; until the sound left the device, its queue included; median of %d): "
                  "%.0f ms (runs: %s; device underruns %d)%s"
                  % (label, name, len(times), med, " ".join("%.0f" % g for g in sorted(times)), underruns,
                     "  target <= %d ms" % limit if limit else ""))
    return out


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    parts = set(sys.argv[3:]) or {"decode", "seek", "cpu", "pitched", "idle", "latency"}
    bench = os.path.join(build, "tests", "mp3", "mp3_bench")
    driver = os.path.abspath(os.path.join(build, "tests", "mp3", "mp3_player_driver"))
    folder = tempfile.mkdtemp(prefix="vinylox-bench-songs-")
    try:
        songs = make_songs(folder)
        if "decode" in parts:
            bench_decode(bench, songs["five.mp3"])
        if "seek" in parts:
            bench_seek(bench, songs["hour.mp3"])
        if "cpu" in parts:
            ref_rss = bench_cpu(driver, songs["hour.mp3"], seconds)
            bench_program_rss(os.path.abspath(os.path.join(build, "vinylox")), songs["hour.mp3"], ref_rss)
        if "pitched" in parts:
            bench_pitched_cpu(driver, songs["hour.mp3"], seconds)
        if "idle" in parts:
            bench_idle(os.path.abspath(os.path.join(build, "vinylox")), min(seconds, 30))
        if "latency" in parts:
            bench_latency(os.path.abspath(os.path.join(build, "vinylox")), build, songs["tone.mp3"])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
