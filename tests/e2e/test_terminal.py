# SPDX-License-Identifier: MIT
"""Terminals and locales other than a UTF-8 xterm, and windows that change size,
on the real binary in a pseudo-terminal."""
import fcntl
import math
import os
import pty
import re
import signal
import struct
import termios
import time
import unittest
import wave

import harness
from harness import KEYS, Jukebox, dominant_frequency, rms

LATIN1 = "en_US.ISO-8859-1"
RATE = 44100
TONE = 1000.0
STATUS = "| Frame: 000000 | Time: 00:00/00:00 | Hand +00 -00 TS 00"
BOX_TOP = " " * 13 + "\u250c" + "\u2500" * 42 + "\u2510"


def tone_wav(path, freq=TONE, seconds=1.0, rate=22050, channels=1):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / rate))) * channels
                               for i in range(int(seconds * rate))))


SONG = None


def song():
    """A 30-second 1 kHz MPEG song with an ID3v1 tag whose title is Latin-1."""
    global SONG
    if SONG is None:
        data = harness.mp3_bytes(TONE, 30, RATE)
        tag = b"TAG" + b"Espa\xf1a caf\xe9".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"\0" * 64 + bytes([17])
        SONG = data + tag
    return SONG


class Terminal(Jukebox):
    """The program under a given TERM and locale; the screen is read as that locale's terminal would."""

    def __init__(self, term, lang, **kwargs):
        env = {"TERM": term, "LANG": lang}
        env.update(kwargs.pop("env", {}))
        super().__init__(env=env, **kwargs)
        self.stream.use_utf8 = lang.lower().replace("-", "").endswith("utf8")

    def resize(self, rows, cols):
        """Resizes the window as xterm does: rows leave at the top only as far as the cursor needs.
        The program is stopped meanwhile, so that all it wrote before is drawn in the old size."""
        self.signal(signal.SIGSTOP)
        self.pump(0.2)
        s = self.screen
        drop = max(0, s.cursor.y - (rows - 1))
        y, x = s.cursor.y - drop, min(s.cursor.x, cols - 1)
        if drop:
            s.cursor_position(1, 1)
            s.delete_lines(drop)
        for line in s.buffer.values():
            for c in range(cols, s.columns):
                line.pop(c, None)
        s.lines, s.columns = rows, cols
        s.set_margins()
        s.cursor.y, s.cursor.x = y, x
        s.dirty.update(range(rows))
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.signal(signal.SIGCONT)

    def settle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.02)

    def rows_with(self, needle):
        return [i for i, line in enumerate(self.screen.display) if needle in line]

    def help_box(self):
        self.command("h")
        lines = self.text().split("\n")
        top = next(i for i, l in enumerate(lines) if "Vinylox by Orvend" in l) - 1
        door = next(l for l in lines if "Open/Close CD door" in l)
        return lines[top:top + 4], door


class Glyphs(unittest.TestCase):
    def test_help_box_without_a_utf8_locale(self):
        # (TERM, locale, what the terminal shows of the box's first rows and of the door key's row)
        drawn = [BOX_TOP, " " * 13 + "\u2502" + " " * 12 + "Vinylox by Orvend" + " " * 13 + "\u2502"]
        cases = [
            ("xterm", "C", drawn, "o"),
            ("xterm", LATIN1, drawn, "\u00ba"),
            ("linux", LATIN1, drawn, "\u00ba"),
            ("screen", "C", drawn, "o"),
            ("rxvt-unicode", LATIN1, drawn, "\u00ba"),
            ("dumb", "C", [" " * 13 + "+" + "-" * 42 + "+", " " * 13 + "|" + " " * 12 + "Vinylox by Orvend"
                           + " " * 13 + "|"], "o"),
        ]
        for term, lang, box, door_glyph in cases:
            with self.subTest(term=term, lang=lang), Terminal(term, lang, rows=40) as jb:
                jb.wait_prompt()
                jb.raw = b""
                rows, door = jb.help_box()
                self.assertEqual(rows[:2], box)
                self.assertEqual(door.split()[0], door_glyph)
                rule = "\u2500" * 13 + "\u2534" if term != "dumb" else "-" * 13 + "+"
                self.assertTrue(rows[3].startswith(rule), rows[3])
                high = sorted(set(b for b in jb.raw if b >= 0x80))
                # C: nothing but 7-bit bytes, so a UTF-8 terminal shows it right as well;
                # Latin-1: the one letter, as its Latin-1 byte.
                self.assertEqual(high, [] if lang == "C" else [0xBA])
                jb.send("q")
                self.assertEqual(jb.wait_exit(), 0)

    def test_level_meter_glyphs_match_in_every_locale(self):
        # (locale, how a full block of the bar shows: (character, inverse), the shade's character)
        for lang, block, shade in (("C", (" ", True), "\u2592"), ("C.UTF-8", ("\u2588", False), "\u2591")):
            with self.subTest(lang=lang), Terminal("xterm", lang, args=["tone.mp3", "-vumeter"],
                                                   files={"tone.mp3": song()}) as jb:
                jb.wait_for("| Frame:")
                jb.settle(1.5)
                row = jb.rows_with("| Frame:")[0] + 1
                cells = [jb.screen.buffer[row][x] for x in range(70)]
                full = [c for c in cells if (c.data, c.reverse) == block]
                rest = [c.data for c in cells[len(full):]]
                self.assertGreater(len(full), 10, jb.screen.display[row])     # a loud tone fills part of the bar
                self.assertEqual(cells[:len(full)], full, "the bar's blocks are not one run")
                self.assertEqual(set(rest), {shade}, jb.screen.display[row])
                self.assertNotIn("#", jb.screen.display[row])

    def test_linux_console_is_given_its_line_drawing_set(self):
        with Terminal("linux", LATIN1, rows=40) as jb:
            jb.wait_prompt()
            self.assertIn(b"\x1b)0", jb.raw)            # enacs: the second set is the line-drawing set
            jb.raw = b""
            jb.help_box()
            self.assertIn(b"\x0eqqqq", jb.raw)          # lines drawn in the second set
            self.assertIn(b"\x0f", jb.raw)

    def test_latin1_door_key_and_song_header(self):
        with Terminal("xterm", LATIN1) as jb:
            jb.wait_prompt()
            out = jb.command(b"\xba")
            self.assertIn("Openning the CD door...", out)
            self.assertNotIn("Invalid", out)

    def test_files_written_keep_their_bytes(self):
        saved = {}
        for lang in ("C.UTF-8", "C", LATIN1):
            with Terminal("xterm", lang, files={"M\u00fasica/tone.mp3": b"\0" * 2000 + song()[-128:]}) as jb:
                jb.wait_prompt(timeout=20)
                self.assertIn("Winamp songlist.m3u saved!", jb.command("w"))
                jb.send("t")
                jb.wait_for("Do you want print it?")
                jb.command("n")
                with open(os.path.join(jb.cwd, "TAGSMP3.TXT"), "rb") as f:
                    tags = f.read()
                with open(os.path.join(jb.cwd, "songlist.m3u"), "rb") as f:
                    playlist = f.read()
                saved[lang] = (tags, playlist)
        self.assertEqual(saved["C"], saved["C.UTF-8"])
        self.assertEqual(saved[LATIN1], saved["C.UTF-8"])
        tags, playlist = saved["C"]
        self.assertIn(b"\xb3Espa\xa4a caf\x82", tags)   # code page 437 borders and the converted title
        self.assertIn("M\u00fasica".encode(), playlist)


class Resize(unittest.TestCase):
    def test_status_line_stays_on_one_row_as_the_window_shrinks(self):
        with Terminal("xterm", "C.UTF-8", args=["tone.mp3"], files={"tone.mp3": song()}) as jb:
            jb.wait_for("| Frame:")
            for _ in range(2):                     # song information twice: the cursor reaches the last row
                jb.send("i")
                jb.settle(0.3)
            self.assertEqual(jb.screen.cursor.y, 27)
            for rows, cols in ((20, 80), (20, 60), (10, 40), (28, 80)):
                jb.resize(rows, cols)
                jb.settle(0.5)
                jb.send("s")                       # a message on the status row
                jb.settle(1.0)
                first = jb.rows_with("| Frame:")
                jb.settle(1.0)
                status = jb.rows_with("| Frame:")
                self.assertEqual(len(status), 1, "%dx%d:\n%s" % (cols, rows, jb.text()))
                self.assertEqual(status, first, "%dx%d: the status line moved" % (cols, rows))
                line = jb.screen.display[status[0]]
                self.assertTrue(line.startswith("Surround"), "%dx%d: %r" % (cols, rows, line))
                # From column 20, cut at the window's last column and never wrapped onto the next row.
                shape = re.sub(r"\d", "0", line[19:].rstrip())
                self.assertEqual(shape, STATUS[:cols - 19].rstrip(), "%dx%d: %r" % (cols, rows, line))
                self.assertEqual(jb.rows_with("TS 00"), status if cols >= 76 else [])
            self.assertFalse(jb.exited())
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_no_crash_in_small_windows(self):
        files = {"tone.mp3": song()}
        for rows, cols in ((10, 40), (12, 41), (24, 60)):
            with self.subTest(size="%dx%d" % (cols, rows)), \
                    Terminal("xterm", "C.UTF-8", rows=rows, cols=cols, args=["tone.mp3"], files=files) as jb:
                jb.wait_for("| Frame:")
                jb.settle(1.0)
                first = jb.rows_with("| Frame:")
                jb.settle(1.0)
                status = jb.rows_with("| Frame:")
                self.assertEqual(len(status), 1, jb.text())
                self.assertEqual(status, first)
                shape = re.sub(r"\d", "0", jb.screen.display[status[0]][19:].rstrip())
                self.assertEqual(shape, STATUS[:cols - 19].rstrip())
                self.assertEqual(jb.rows_with("TS 00"), [], "the cut part wrapped onto the next row")
                # Every screen of the player, in this size.
                for key in ("i", "h", KEYS["F6"], "s", KEYS["Right"], "t", "m"):
                    jb.send(key)
                    jb.settle(0.3)
                self.assertFalse(jb.exited())
                jb.send("q")
                self.assertEqual(jb.wait_exit(), 0)


class Shell(Terminal):
    """An interactive bash with job control in the pty, which runs the program as a job."""

    def start(self):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.cwd)
            env = dict(self.env, PS1="$ ", HISTFILE="/dev/null")
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.cols, 0, 0))
        self.wait_for("$ ", raw=True)

    def close(self):
        job = getattr(self, "job", None)
        if job:
            try:
                os.kill(job, signal.SIGKILL)
            except ProcessLookupError:
                pass
        super().close()

    def run(self, args):
        self.send(" ".join([harness.BIN] + args) + "\r")
        end = time.monotonic() + 10
        while True:
            self.pump(0.05)
            with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                children = f.read().split()
            if children and os.readlink("/proc/%s/exe" % children[0]) == os.path.realpath(harness.BIN):
                self.job = int(children[0])
                return self.job
            if time.monotonic() > end:
                raise AssertionError("the program did not start; screen:\n%s" % self.text())


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class JobControl(unittest.TestCase):
    def test_ctrl_z_stops_and_fg_goes_on(self):
        # (what runs, what shows it is up, the status line's counter or None at the prompt)
        with open(os.path.join(os.path.dirname(__file__), "..", "fixtures", "modules", "hiscreen.mod"), "rb") as f:
            module = f.read()
        cases = [([], {}, None, None),
                 (["tone.mp3"], {"tone.mp3": song()}, "| Frame:", r"Frame: (\d+)"),
                 (["hiscreen.mod"], {"hiscreen.mod": module}, "Pattern:", r"Pattern: (\d+)/")]
        for args, files, shown, counter in cases:
            with self.subTest(args=args), Shell("xterm", "C.UTF-8", files=files) as sh:
                pid = sh.run(args)
                if shown:
                    sh.wait_for(shown, timeout=20)
                else:
                    sh.wait_prompt(timeout=20)
                sh.settle(1.0)
                sh.raw = b""
                sh.send("\x1a")
                sh.wait_for("Stopped")
                sh.wait_for("$ ", raw=True)
                self.assertEqual(process_state(pid), "T")
                self.assertIn(b"\x1b[0m\x1b[?25h", sh.raw)      # colours and cursor given back
                heard, used = len(sh.captured()), cpu_seconds(pid)
                sh.raw = b""
                sh.send("stty -a\r")                           # the shell has the terminal with its own modes
                sh.wait_for("$ ", raw=True)
                self.assertRegex(sh.raw.decode(), r"(?<!-)icanon")
                time.sleep(1.0)
                sh.pump(0.1)
                self.assertEqual(len(sh.captured()), heard, "sound went on while stopped")
                self.assertLess(cpu_seconds(pid) - used, 0.05)
                before = re.findall(counter, sh.text()) if counter else []
                sh.raw = b""
                sh.send("fg\r")
                deadline = time.monotonic() + 10
                while len(sh.captured()) < heard + RATE and time.monotonic() < deadline:
                    sh.pump(0.05)
                sh.pump(0.5)
                self.assertNotEqual(process_state(pid), "T")
                self.assertEqual(sh.terminal_modes(), (False, False), "raw modes not set again")
                if not counter:
                    # The prompt is shown again on the row the program goes on from.
                    self.assertEqual(sh.screen.display[sh.screen.cursor.y].rstrip(), ">", sh.text())
                if counter:
                    heard_since = sh.captured()[heard:]
                    self.assertGreater(len(heard_since), RATE, "no sound after fg")
                    if args == ["tone.mp3"]:
                        self.assertAlmostEqual(dominant_frequency(heard_since, 2000, 2000 + 8000, 500, 2000),
                                               TONE, delta=25)
                        # The song goes on where it was: frames advance by what was heard since.
                        now = int(re.findall(counter, sh.raw.decode("utf-8", "replace"))[-1])
                        frames_heard = len(sh.captured()) - heard
                        self.assertGreaterEqual(now, int(before[-1]))
                        self.assertLess(now - int(before[-1]), frames_heard / 1152 + 20)
                    self.assertGreater(rms(heard_since, 0, len(heard_since)), 1000)
                sh.send("q")
                sh.wait_for("$ ", raw=True)
                sh.raw = b""
                sh.send("echo status=$?\r")
                sh.wait_for("status=0", raw=True)


class Keys(unittest.TestCase):
    def pads(self, lang):
        # -nomp3: the scan leaves the pad's WAV file out, which would be a song.
        jb = Terminal("xterm", lang, args=["-nomp3"], files={"SAMPLES.INI": "tone.wav\n"})
        tone_wav(os.path.join(jb.cwd, "tone.wav"))
        return jb

    def test_alt_digit_as_the_eighth_bit(self):
        # (locale, what a terminal with Alt as the eighth bit sends for Alt+1, whether it fires the pad)
        for lang, sent, fires in ((LATIN1, b"\xb1", True), ("C", b"\xb1", True), ("C.UTF-8", "\u00b1".encode(), True),
                                  ("C.UTF-8", b"\xb1", False)):
            with self.subTest(lang=lang, sent=sent), self.pads(lang) as jb:
                jb.wait_prompt()
                before = len(jb.captured())
                out = jb.command(sent)
                if not fires:
                    self.assertIn("Invalid command", out)
                    continue
                self.assertNotIn("Invalid", out)
                self.assertIn("Playing sample n", out)
                time.sleep(1.3)
                heard = jb.captured()[before:]
                loud = [i for i, v in enumerate(heard) if abs(v) > 1000]
                self.assertTrue(loud, "the pad was not heard")
                start = loud[0]
                self.assertAlmostEqual(dominant_frequency(heard, start + 2000, start + 12000, 500, 2000), TONE,
                                       delta=25)
                self.assertGreater(rms(heard, start, start + 10000), 1000)

    def test_keypad_in_application_mode(self):
        files = {"tone.mp3": song(), "two.mp3": song()}
        with Terminal("xterm", "C.UTF-8", args=["tone.mp3", "two.mp3"], files=files) as jb:
            jb.wait_for("| Frame:")
            self.assertIn(b"\x1b[?1l\x1b>", jb.raw)     # rmkx: the keypad sends plain keys where it can
            jb.raw = b""
            jb.send("\x1bOk")                          # keypad + ends the song as + does
            jb.wait_for("two.mp3", raw=True)
            jb.wait_for("| Frame:")
            jb.send(".")
            jb.wait_prompt(timeout=10)
            jb.raw = b""
            jb.send("\x1bOq")                          # keypad 1, keypad Enter: song number 1
            jb.wait_for("Enter song number: #1", raw=True)
            jb.send("\x1bOM")
            jb.wait_for("Playing: #1 tone.mp3", raw=True)
            jb.wait_for("| Frame: 0000", raw=True)
            self.assertNotIn(b"Invalid", jb.raw)
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_half_pitch_keys_every_terminal_delivers(self):
        # (TERM, Shift+F6, Shift+F5) as each terminal sends them
        for term, up, down in (("linux", "\x1b[32~", "\x1b[31~"), ("xterm", "\x1b[17;2~", "\x1b[15;2~"),
                               ("rxvt-unicode", "\x1b[29~", "\x1b[28~")):
            with self.subTest(term=term), Terminal(term, "C.UTF-8", args=["tone.mp3"], files={"tone.mp3": song()}) as jb:
                jb.wait_for("| Frame:")
                jb.settle(1.0)
                mark = len(jb.captured())
                before = dominant_frequency(jb.captured(), mark - int(0.5 * RATE), mark, TONE - 15, TONE + 15, steps=30)
                jb.raw = b""
                jb.send(up)
                jb.wait_for("44135/44100 +0.08%", raw=True)
                mark = len(jb.captured())
                jb.settle(0.8)
                begin = mark + int(0.2 * RATE)
                heard = dominant_frequency(jb.captured(), begin, begin + int(0.4 * RATE), TONE - 15, TONE + 15, steps=30)
                self.assertAlmostEqual(heard / before, 44135 / 44100, delta=0.0004, msg="%.2f Hz" % heard)
                jb.raw = b""
                jb.send(down)
                jb.wait_for("44100/44100 0.00%", raw=True)
                jb.send("q")
                self.assertEqual(jb.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
