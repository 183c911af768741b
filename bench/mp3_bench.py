#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""MPEG engine measurements beside mpg123, printed as figures and ratios:

  decode  decode-only speed of the engine (mp3_bench decode: decoding, conversion and
          the stream's eightfold oversampling) and of `mpg123 -t`
          on the same 5-minute 128 kbit/s file, processor time, median of runs
  seek    a seek from the end back to the middle of a one-hour 128 kbit/s file
  cpu     processor time while the MP3 player plays a 128 kbit/s file in real
          time, beside mpg123 playing it to the same headless ALSA device

The songs are made here with sox and lame: one minute of pink noise (left) and
a sine (right), repeated frame for frame to 5 minutes and to one hour.

Usage: /usr/bin/python3 mp3_bench.py [BUILD_DIR] [CPU_SECONDS]   (defaults: build, 60)
Environment: BENCH_RUNS (decode runs, default 9)."""
import os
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


def proc_cpu(pid, tid=None):
    path = "/proc/%d/task/%d/stat" % (pid, tid) if tid else "/proc/%d/stat" % pid
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def bench_cpu(driver, song, seconds):
    harness.BIN = driver
    with harness.Jukebox(args=[song]) as jb:
        jb.wait_for("| Frame:", timeout=20)
        start_all, start_main = jb.cpu_seconds(), jb.cpu_seconds(main_thread_only=True)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            jb.pump(0.2)
        ours_all = jb.cpu_seconds() - start_all
        ours_main = jb.cpu_seconds(main_thread_only=True) - start_main
        frame = jb.text()
    # mpg123 to the same headless device: ALSA's file plugin in front of a null
    # device. The null device takes sound as fast as it comes, so the file
    # plugin's pipe goes through a reader that takes it at the pace of a sound card.
    scratch = tempfile.mkdtemp(prefix="vinylox-bench-")
    try:
        raw = os.path.join(scratch, "out.raw")
        pacer = "/usr/bin/python3 %s %s" % (os.path.join(HERE, "pacer.py"), raw)
        with open(os.path.join(scratch, "asound.conf"), "w") as f:
            f.write('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "| %s"\n  format "raw"\n}\n'
                    'pcm.null { type null }\n' % pacer)
        env = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(scratch, "asound.conf"))
        p = subprocess.Popen(["mpg123", "-q", "-o", "alsa", song], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        start = proc_cpu(p.pid)
        time.sleep(seconds)
        ref = proc_cpu(p.pid) - start
        p.kill()
        p.wait()
        time.sleep(0.2)
        heard = os.path.getsize(raw) / 4 / 44100
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("real-time play %d s of 128 kbit/s: player %.2f s processor (%.2f %% of a core; its main thread "
          "%.2f %%, the rest is Allegro's mixer and timer)  mpg123 %.2f s (%.2f %%)  ratio player/mpg123 %.2f"
          % (seconds, ours_all, 100 * ours_all / seconds, 100 * ours_main / seconds, ref, 100 * ref / seconds,
             ours_all / ref if ref else float("inf")))
    print("  mpg123 played %.1f s of sound in %.1f s (paced by the device); player status: %s"
          % (heard, seconds + 1.0, next((l.strip() for l in frame.split("\n") if "Frame:" in l), "?")))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    bench = os.path.join(build, "tests", "mp3", "mp3_bench")
    driver = os.path.abspath(os.path.join(build, "tests", "mp3", "mp3_player_driver"))
    folder = tempfile.mkdtemp(prefix="vinylox-bench-songs-")
    try:
        songs = make_songs(folder)
        bench_decode(bench, songs["five.mp3"])
        bench_seek(bench, songs["hour.mp3"])
        bench_cpu(driver, songs["hour.mp3"], seconds)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
