# SPDX-License-Identifier: MIT
"""The real binary in real terminal emulators (xterm, urxvt, tmux inside xterm)
on a virtual X display: keys typed through the X server, windows resized as a
user resizes them, and the screen read from the terminal's own print of it.
Skipped where no virtual display can be started."""
import glob
import os
import re
import shutil
import subprocess
import time
import unittest

import harness
from harness import Jukebox, dominant_frequency, rms
from test_terminal import RATE, TONE, song, tone_wav


def start_display():
    """A virtual X display: (process, ":N"), or None where there is none to be had."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        return None
    read, write = os.pipe()
    try:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        proc.wait()
        return None
    return proc, ":" + number.decode()


DISPLAY = None


def setUpModule():
    global DISPLAY
    DISPLAY = start_display()


def tearDownModule():
    if DISPLAY:
        DISPLAY[0].kill()
        DISPLAY[0].wait()


class Emulator(Jukebox):
    """The program run by a terminal emulator on the virtual display. `kind` is
    "xterm", "urxvt" or "tmux" (tmux in an xterm)."""

    def __init__(self, kind, **kwargs):
        env = {"LANG": "C.UTF-8"}
        env.update(kwargs.pop("env", {}))
        super().__init__(env=env, **kwargs)
        self.kind = kind
        self.env["DISPLAY"] = DISPLAY[1]
        self.env.pop("TERM", None)    # the emulator names itself
        self.dumps = os.path.join(self.scratch, "screen")
        self.socket = os.path.join(self.scratch, "tmux")
        self.window = None

    def start(self):
        program = [harness.BIN] + self.args
        geometry = "%dx%d" % (self.cols, self.rows)
        if self.kind == "urxvt":
            command = ["urxvt", "-geometry", geometry, "-print-pipe", "cat > %s" % self.dumps, "-e"] + program
        else:
            if self.kind == "tmux":
                program = ["tmux", "-S", self.socket, "-f", "/dev/null", "new-session"] + program
            # print-immediate writes the screen as text to a file named after the prefix and the time.
            command = ["xterm", "-geometry", geometry, "-xrm", "XTerm*printFileImmediate: " + self.dumps,
                       "-xrm", "XTerm*printAttributes: 0", "-xrm", "XTerm*printOptsImmediate: 1",
                       "-xrm", "XTerm*VT100.translations: #override Ctrl<Key>F12: print-immediate()", "-e"] + program
        self.proc = subprocess.Popen(command, cwd=self.cwd, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.pid)],
                               env=self.env, capture_output=True, text=True, timeout=20).stdout.split()
        self.window = found[-1]
        self.xdotool("windowfocus", "--sync", self.window)

    def close(self):
        if self.status is None and self.pid:
            self.proc.kill()
            self.proc.wait()
            self.status = self.proc.returncode
        if self.kind == "tmux":
            subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)

    def exited(self):
        if self.status is None and self.proc.poll() is not None:
            self.status = self.proc.returncode
        return self.status is not None

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, check=True, timeout=20)

    def keys(self, *names):
        """Keys pressed on the X keyboard, as xdotool names them (alt+1, F3, h)."""
        self.xdotool("windowfocus", "--sync", self.window)
        for name in names:
            self.xdotool("key", "--clearmodifiers", name)
            time.sleep(0.1)

    def resize(self, rows, cols=80):
        """Resizes the window, in character cells, as a window manager would."""
        self.xdotool("windowsize", "--usehints", "--sync", self.window, str(cols), str(rows))
        self.rows, self.cols = rows, cols

    def screen_lines(self):
        """The screen as the terminal itself prints it: its rows of text."""
        if self.kind == "tmux":
            out = subprocess.run(["tmux", "-S", self.socket, "capture-pane", "-p"], capture_output=True, text=True,
                                 timeout=10).stdout
            return out.rstrip("\n").split("\n")
        for old in glob.glob(self.dumps + "*"):
            os.unlink(old)
        self.keys("ctrl+F12" if self.kind == "xterm" else "Print")
        end = time.monotonic() + 10
        while time.monotonic() < end:
            names = glob.glob(self.dumps + "*")
            if names:
                time.sleep(0.2)   # written in one go; let it finish
                with open(names[0], "rb") as f:
                    text = f.read().decode("utf-8", "replace")
                lines = text.rstrip("\n").split("\n")
                # The terminals print empty rows at the bottom as they please.
                while lines and not lines[-1].strip():
                    lines.pop()
                return [re.sub(r"\x1b\[[0-9;]*m", "", l).rstrip("\r") for l in lines]
            time.sleep(0.05)
        raise AssertionError("%s printed no screen" % self.kind)

    def wait_screen(self, needle, timeout=20):
        end = time.monotonic() + timeout
        while True:
            lines = self.screen_lines()
            if any(needle in l for l in lines):
                return lines
            if time.monotonic() > end or self.exited():
                raise AssertionError("%s never showed %r:\n%s" % (self.kind, needle, "\n".join(lines)))
            time.sleep(0.3)


def status_rows(lines):
    return [i for i, l in enumerate(lines) if "| Frame:" in l]


def frame_of(line):
    return int(re.search(r"Frame: (\d+)", line).group(1))


@unittest.skipUnless(shutil.which("xterm"), "no xterm")
class Resize(unittest.TestCase):
    def setUp(self):
        if not DISPLAY:
            self.skipTest("no virtual X display")

    def test_status_line_keeps_its_row_through_resizes(self):
        # (terminal, keys before, window heights one after the other, then a key for a message on the status row)
        # urxvt is left out: shrunk to 12 rows and grown back it moves the status
        # line onto the header line above it by itself (so with the program
        # stopped meanwhile), and the rows above cannot be checked there.
        cases = [("xterm", [], (12, 28)), ("xterm", ["h", "h"], (20, 27)),
                 ("tmux", [], (12, 28)), ("tmux", ["h", "h"], (20, 27))]
        for kind, before, heights in cases:
            with self.subTest(terminal=kind, keys=before, heights=heights), \
                    Emulator(kind, args=["tone.mp3"], files={"tone.mp3": song()}) as term:
                term.wait_screen("| Frame:")
                term.keys(*before)
                time.sleep(0.5)
                for rows in heights:
                    term.resize(rows)
                    time.sleep(0.6)
                term.keys("F3")              # pan: a message on the status row
                time.sleep(0.6)
                first = term.screen_lines()
                time.sleep(1.2)
                lines = term.screen_lines()
                shown = "\n".join(lines)
                rows = status_rows(lines)
                self.assertEqual(len(rows), 1, "%s: the status line more than once (%d rows shown):\n%s" % (kind, len(lines), shown))
                self.assertEqual(status_rows(first), rows, "%s: the status line moved:\n%s" % (kind, shown))
                status = lines[rows[0]]
                self.assertTrue(status.startswith("Pan"), "%s: no message on the status row:\n%s" % (kind, shown))
                self.assertGreater(frame_of(status), frame_of(first[rows[0]]),
                                   "%s: the status row does not move on:\n%s" % (kind, shown))
                # The rows above it keep what they showed: the header lines are whole.
                for needle in ("Artist:Artist", "Kbits/s at 44100 Hz"):
                    at = [l for l in lines if needle in l]
                    for l in at:
                        self.assertNotIn("| Frame:", l, "%s: drawn over:\n%s" % (kind, shown))
                if not before:
                    self.assertIn("Kbits/s at 44100 Hz", shown, "%s: the header line was drawn over:\n%s" % (kind, shown))
                else:
                    self.assertTrue(lines[rows[0] - 1].startswith("-See vinylox.txt"),
                                    "%s: the help's last row was drawn over:\n%s" % (kind, shown))
                self.assertFalse(term.exited())


@unittest.skipUnless(shutil.which("xterm"), "no xterm")
class AltDigits(unittest.TestCase):
    def setUp(self):
        if not DISPLAY:
            self.skipTest("no virtual X display")

    def test_alt_digits_fire_pads_in_a_default_xterm(self):
        # A default xterm sends Alt as the eighth bit; tmux in it passes on what it gets.
        for kind in ("xterm", "tmux"):
            # -nomp3: the scan leaves the pads' WAV files out, which would be songs.
            term = Emulator(kind, args=["-nomp3"], files={"SAMPLES.INI": "one.wav\ntwo.wav\n"})
            tone_wav(os.path.join(term.cwd, "one.wav"), freq=TONE)
            tone_wav(os.path.join(term.cwd, "two.wav"), freq=2 * TONE)
            with self.subTest(terminal=kind), term:
                term.wait_screen("songs found")
                for key, pad, freq in (("alt+1", 1, TONE), ("alt+2", 2, 2 * TONE)):
                    before = len(term.captured())
                    term.keys(key)
                    lines = term.wait_screen("Playing sample n\u00ba %d" % pad)
                    self.assertNotIn("Invalid command", "\n".join(lines))
                    end = time.monotonic() + 5
                    while time.monotonic() < end:
                        heard = term.captured()[before:]
                        loud = [i for i, v in enumerate(heard) if abs(v) > 1000]
                        if loud and len(heard) > loud[0] + 12000:
                            break
                        time.sleep(0.1)
                    self.assertTrue(loud, "%s: pad %d was not heard" % (kind, pad))
                    start = loud[0]
                    self.assertAlmostEqual(dominant_frequency(heard, start + 2000, start + 12000, 500, 2500), freq,
                                           delta=25)
                    self.assertGreater(rms(heard, start, start + 10000), 1000)
                    time.sleep(1.0)
                term.keys("q")
                end = time.monotonic() + 10
                while not term.exited() and time.monotonic() < end:
                    time.sleep(0.1)
                self.assertTrue(term.exited(), "%s: q did not end the program" % kind)


if __name__ == "__main__":
    unittest.main()
