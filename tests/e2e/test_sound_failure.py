# SPDX-License-Identifier: MIT
"""The sound output fails under a playing song or CD track: the reader of ALSA's file plugin
(the `cat` behind its pipe) ends, and every write to the device fails until the
device is opened again. The players go on answering keys, say so in one line of
their own while the sound library's messages stay off the screen, the song is
heard again once the device is reopened (a new reader appends to the same
capture), and 'q' ends the program."""
import fcntl
import os
import pty
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

import harness
from harness import RATE, Jukebox, dominant_frequency, rms
from test_cdaudio import MAKE_DISC
from test_modules import tone_mod


def tone_mp3(seconds=30, freq=1000.0, rate=44100):
    return harness.mp3_bytes(freq, seconds, rate)


class ShellStarted(Jukebox):
    """The program as a shell starts it: SIGPIPE at its default, not ignored as
    this test's Python has it."""

    def start(self):
        pid, fd = pty.fork()
        if pid == 0:
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            os.chdir(self.cwd)
            os.execve(harness.BIN, [harness.BIN] + self.args, self.env)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.cols, 0, 0))


def end_sound_reader(pid):
    """Kills the shell and the cat that the file plugin started to read its pipe
    (the shell first, so that it does not report the cat's end on the screen)."""
    table = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    children = {}
    for line in table.splitlines():
        child, parent, name = line.split(None, 2)
        children.setdefault(int(parent), []).append((int(child), name.strip()))
    found, todo = [], [pid]
    while todo:
        for child, name in children.get(todo.pop(), []):
            found.append((child, name))
            todo.append(child)
    readers = [p for p in found if p[1] in ("sh", "cat")]
    if not any(name == "cat" for _, name in readers):
        raise AssertionError("no reader of the sound pipe among %r" % found)
    for child, _ in sorted(readers, key=lambda p: p[1] != "sh"):
        os.kill(child, signal.SIGKILL)


class FailingSoundOutput(unittest.TestCase):
    def heard_again(self, jb, before, tone):
        """A second of sound in the capture after its first `before` frames, the
        song's tone (lo, hi, Hz) in it."""
        end = time.monotonic() + 10
        while len(jb.captured()) < before + RATE:
            self.assertLess(time.monotonic(), end, "%d frames heard since the output failed"
                            % (len(jb.captured()) - before))
            jb.pump(0.1)
        x = jb.captured()[before:before + RATE]
        onset = next((i for i, v in enumerate(x) if abs(v) > 300), None)
        self.assertIsNotNone(onset, "silence since the output failed")
        self.assertGreater(rms(x, onset), 300)
        lo, hi, hz = tone
        self.assertAlmostEqual(dominant_frequency(x, onset, len(x), lo, hi), hz, delta=5)

    def run_player(self, files, args, playing, answers, keys_after=(), check_files=None, env=None, keys=(),
                   tone=None):
        """Sends `keys`, plays until `playing` shows and ends the sound's reader;
        then checks the one line, the song heard again (`tone`, see heard_again),
        the keys in `answers` (key name, text it prints), the keys in `keys_after`
        sent as they are, the prompt, and the end."""
        with ShellStarted(args=args, files=files, env=env) as jb:
            for k in keys:
                jb.wait_prompt(timeout=15)
                jb.send(k)
            jb.wait_for(playing, timeout=15)
            jb.pump(0.5)
            end_sound_reader(jb.pid)
            jb.wait_for("Sound output failed: Input/output error", timeout=10)
            if tone:
                self.heard_again(jb, len(jb.captured()), tone)
            end = time.monotonic() + 2.0   # many writes fail meanwhile
            while time.monotonic() < end:
                jb.pump(0.1)
            for key, text in answers:
                shown = len(jb.raw)
                jb.key(key)
                end = time.monotonic() + 10
                while text.encode() not in jb.raw[shown:]:
                    self.assertLess(time.monotonic(), end, "no %r after %s:\n%s" % (text, key, jb.text()))
                    jb.pump(0.05)
            for key in keys_after:
                jb.key(key)
                jb.pump(0.3)
            # All that was printed since the start: the line once, no library text.
            self.assertEqual(jb.raw.count(b"Sound output failed"), 1, jb.text())
            self.assertNotIn(b"rror", jb.raw.replace(b"Sound output failed: Input/output error", b""), jb.text())
            # A command key ends the song; the prompt answers the next one.
            jb.command(".")
            jb.command(".")
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)
            self.assertEqual(jb.terminal_modes(), (True, True))
            self.assertNotIn(b"rror", jb.raw)   # nor on the way out
            if check_files:
                check_files(jb.cwd)

    def test_under_an_mp3(self):
        def bookmark_is_whole(cwd):
            with open(os.path.join(cwd, "framemp3.cfg"), "rb") as f:
                self.assertEqual(len(f.read()), 6)

        self.run_player({"tone.mp3": tone_mp3()}, ["tone.mp3"], "| Frame:", [("Down", "Volumen:253")],
                        keys_after=["End"], check_files=bookmark_is_whole, tone=(900, 1100, 1000))

    def test_under_a_module(self):
        # The module's square: 16 samples at period 214 (PAL), 1035.9 Hz.
        self.run_player({"tone.mod": tone_mod(8)}, ["tone.mod"], "Row:",
                        [("Down", "Volumen:253"), ("Up", "Volumen:255")], tone=(900, 1200, 1035.9))

    def test_under_a_cd_track(self):
        images = tempfile.mkdtemp(prefix="vinylox-e2e-cd-")
        try:
            subprocess.run(["sh", MAKE_DISC, images, "tone", "audio:440:30"], check=True)
            self.run_player({}, [], "Frame #", [("Down", "Volumen:253")],
                            env={"VINYLOX_CD": os.path.join(images, "tone.cue")}, keys=["c"],
                            tone=(300, 600, 440))
        finally:
            shutil.rmtree(images, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
