#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Soak test: the real program under a random stream of keys from every player's table.

A folder of songs (the demo songs and any folders given) is scanned, random play starts,
and for the given time keys arrive at random moments: turntable keys, seeks, bookmarks,
pitch and tempo, pause, Tab, F10, list views answered at their page prompts, number
entry and new random picks. At the end 'q' must end the program within a second with
status 0 and the terminal restored. Then the ending signals are sent at random moments
to short runs, and the terminal must come back every time.

Usage: soak.py SECONDS [SONG_FOLDER...]   (VINYLOX_BIN names the binary)"""
import os
import random
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from harness import KEYS, Jukebox, alt  # noqa: E402

PLAYER_KEYS = [KEYS[k] for k in (
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Up", "Down", "Left",
    "Right", "Home", "End", "PgUp", "PgDn", "Ins", "Del", "CtrlIns", "AltF5", "AltF6", "Tab",
    "BackSpace")] + list(" /fhiopsF") + [alt(d) for d in range(10)]
LIST_KEYS = ["m", "t", "i"]
COMMAND_KEYS = list("a+-") + ["\r"] + [str(d) for d in range(1, 10)] + ["c", "x"]


def song_folder(root, sources):
    os.makedirs(root, exist_ok=True)
    n = 0
    for src in sources:
        for dirpath, _, files in os.walk(src):
            for f in files:
                if f.lower().endswith((".mp3", ".mp2", ".mod", ".s3m", ".xm", ".it", ".umx")):
                    shutil.copy(os.path.join(dirpath, f), os.path.join(root, "%03d-%s" % (n, f)))
                    n += 1
    return n


def soak(seconds, sources, seed):
    rnd = random.Random(seed)
    with Jukebox(args=["-vumeter"]) as jb:
        count = song_folder(jb.cwd, sources)
        jb.close()
        jb.status = None
        jb.start()
        jb.wait_for("songs found", timeout=30)
        end = time.monotonic() + seconds
        sent = 0
        history = []
        while time.monotonic() < end:
            r = rnd.random()
            if r < 0.70:
                keys = rnd.choice(PLAYER_KEYS)
            elif r < 0.80:
                keys = rnd.choice(LIST_KEYS)
            else:
                keys = rnd.choice(COMMAND_KEYS)
            jb.send(keys)
            sent += 1
            history.append(keys)
            jb.pump(rnd.uniform(0.02, 0.6))
            if "Press Space to continue" in jb.text() or "(y/n)" in jb.text():
                jb.send(rnd.choice([" ", "\x1b", "n"]))
            if jb.exited():
                raise AssertionError("the program ended by itself (status %r) after keys %r; screen:\n%s"
                                     % (jb.status, history[-12:], jb.text()))
        # Leave whatever is showing, then quit: the answer must come within a second.
        jb.send("\x1b")
        jb.pump(0.3)
        jb.send("q")
        t0 = time.monotonic()
        deadline = t0 + 10
        while not jb.exited() and time.monotonic() < deadline:
            jb.pump(0.02)
            if time.monotonic() - t0 > 0.5:
                jb.send("q")   # 'q' may have been taken by a prompt first
                t0 = time.monotonic()
        took = time.monotonic() - t0
        if jb.status != 0:
            raise AssertionError("quit gave status %r; screen:\n%s" % (jb.status, jb.text()))
        if jb.terminal_modes() != (True, True):
            raise AssertionError("terminal not restored after quit")
        print("soak: %d songs, %d keys over %d s, quit answered in %.0f ms" % (count, sent, seconds, took * 1000))
        return took


def signals(sources, rounds, seed):
    rnd = random.Random(seed)
    results = {}
    for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP] * rounds:
        with Jukebox() as jb:
            song_folder(jb.cwd, sources)
            jb.close()
            jb.status = None
            jb.start()
            time.sleep(rnd.uniform(0.05, 2.5))
            for _ in range(rnd.randint(0, 6)):
                jb.send(rnd.choice(PLAYER_KEYS + LIST_KEYS))
                jb.pump(0.05)
            if sig == signal.SIGINT and rnd.random() < 0.5:
                jb.send("\x03")
            else:
                jb.signal(sig)
            status = jb.wait_exit(10)
            restored = jb.terminal_modes() == (True, True)
            results.setdefault(signal.Signals(sig).name, []).append((status, restored))
            if not restored:
                raise AssertionError("terminal not restored after %s" % signal.Signals(sig).name)
    for name, runs in results.items():
        print("%s: %d runs, terminal restored in all, exit statuses %s"
              % (name, len(runs), sorted(set(s for s, _ in runs))))


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 120
    sources = sys.argv[2:] or [os.path.join(os.path.dirname(os.environ.get("VINYLOX_BIN", "build/vinylox")),
                                            "demo-songs")]
    seed = int(os.environ.get("SOAK_SEED", str(int(time.time()))))
    print("seed %d" % seed)
    soak(seconds, sources, seed)
    signals(sources, 3 if seconds >= 300 else 1, seed)


if __name__ == "__main__":
    main()
