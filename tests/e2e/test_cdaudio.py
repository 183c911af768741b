# SPDX-License-Identifier: MIT
"""The CD player on the real binary, with generated disc images as drives."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import KEYS, RATE, Jukebox, dominant_frequency, rms, tone_power

MAKE_DISC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cdaudio", "make_disc.sh")
RULE = "\u2500" * 51
NO_CD = "There isn't CD inserted!"
# Keyboard lights as the console sets them on an xterm (DECLL).
LEDS = {0x200: b"\x1b[0q\x1b[1q", 0x600: b"\x1b[0q\x1b[1q\x1b[2q", 0x700: b"\x1b[0q\x1b[1q\x1b[2q\x1b[3q"}

images = None


def setUpModule():
    global images
    images = tempfile.mkdtemp(prefix="vinylox-e2e-cd-")
    for name, tracks in (("disc", "audio:440:3 data:2 audio:1000:3"),
                         ("quick", "audio:440:1 data:1 audio:1000:1"),
                         ("long", "audio:440:62 audio:1000:3"),
                         ("tones", "audio:440:1 audio:1000:1")):
        subprocess.run(["sh", MAKE_DISC, images, name] + tracks.split(), check=True)


def tearDownModule():
    shutil.rmtree(images, ignore_errors=True)


def heard(jb, begin=0, end=None):
    """Left channel of what was mixed from sample begin on."""
    return jb.captured()[begin:end]


def tones(x, names, window=2205):
    """The sequence of what windows of x hold: S for silence, or the name of the one tone of
    names ({name: Hz}) that dominates; runs are merged, windows that mix tones are skipped."""
    out = ""
    for begin in range(0, len(x) - window + 1, window):
        if rms(x, begin, begin + window) < 30:
            label = "S"
        else:
            power = {n: tone_power(x, hz, begin, begin + window) for n, hz in names.items()}
            best = max(power, key=power.get)
            if any(p * 20 > power[best] for n, p in power.items() if n != best):
                continue
            label = best
        if not out.endswith(label):
            out += label
    return out


class CdPlayer(unittest.TestCase):
    image = "disc"

    def setUp(self):
        self.jb = Jukebox(env={"VINYLOX_CD": os.path.join(images, self.image + ".cue")}).__enter__()
        self.jb.wait_prompt()

    def tearDown(self):
        self.jb.__exit__(None, None, None)

    # ---- helpers --------------------------------------------------------------

    def status(self):
        """The status line's frame number, prefix and text, read from the screen."""
        self.jb.pump(0.02)
        for line in reversed(self.jb.screen.display):
            m = re.search(r"Frame #(\d{5})  Time: (\d\d:\d\d)/(\d\d:\d\d) ", line)
            if m:
                return int(m.group(1)), line[29:40], line.rstrip()
        return None, None, None

    def frame(self):
        return self.status()[0]

    def wait_frame(self, at_least, timeout=10.0):
        end = time.monotonic() + timeout
        while True:
            f = self.frame()
            if f is not None and f >= at_least:
                return f
            if time.monotonic() > end:
                raise AssertionError("frame %r never reached %d; screen:\n%s" % (f, at_least, self.jb.text()))
            time.sleep(0.02)

    def mark(self):
        """Where the captured sound is now (samples)."""
        time.sleep(0.05)
        return len(self.jb.captured())

    def play(self, key="c", track=1):
        self.jb.raw = b""
        self.jb.send(key)
        self.jb.wait_for("Playing: CD Track #%d on drive D:" % track)
        self.jb.wait_for("Frame #")

    def next_track(self, track, timeout):
        """Waits for the header of a track that starts from now on."""
        self.jb.wait_for("Playing: CD Track #%d on drive D:" % track, timeout=timeout, raw=True)
        self.jb.raw = self.jb.raw[self.jb.raw.rindex(b"Playing: CD Track #"):]

    def key(self, name):
        self.jb.send(KEYS[name])

    def message(self, text):
        """Waits for a player message at column 1 of the status row: nothing of an
        earlier message is left beside it, and the status line stays to its right."""
        self.jb.wait_for(text)
        row = self.jb.row_of(text)
        line = self.jb.screen.display[row]
        self.assertEqual(line[:29], text.ljust(29), line)
        self.assertEqual(line[29:].lstrip()[:7], "Frame #", line)
        return line

    def user_frame(self, key="Del", label="User frame:"):
        """Sets a bookmark with key and returns the frame the message names."""
        return self.bookmarks(KEYS[key], label)[0]

    def bookmarks(self, keys, label="User frame:", count=1):
        """Sends keys at once and returns the frames of the (count) bookmark messages they print."""
        self.jb.raw = b""
        self.jb.send(keys)
        pattern = re.escape(label).encode() + rb"(-?\d+) +\r\n"
        end = time.monotonic() + 5
        while len(re.findall(pattern, self.jb.raw)) < count:
            self.assertLess(time.monotonic(), end, self.jb.raw)
            self.jb.pump(0.02)
        return [int(v) for v in re.findall(pattern, self.jb.raw)]

    def skip(self, key):
        """How far key moved the head: bookmarks set just before and just after it."""
        before, after = self.bookmarks(KEYS["Del"] + KEYS[key] + KEYS["Del"], count=2)
        return after - before

    def wait_frame_between(self, low, high, timeout=5.0):
        end = time.monotonic() + timeout
        while True:
            f = self.frame()
            if f is not None and low <= f < high:
                return f
            if time.monotonic() > end:
                raise AssertionError("frame %r never in [%d, %d); screen:\n%s" % (f, low, high, self.jb.text()))
            time.sleep(0.02)


class FirstDisc(CdPlayer):
    def test_first_track_header_status_and_tone(self):
        jb = self.jb
        start = self.mark()
        self.play()
        lines = jb.text().split("\n")
        row = jb.row_of("Playing: CD Track #1")
        self.assertTrue(lines[row - 1].endswith(">c" + RULE), lines[row - 1])
        self.assertEqual(lines[row], "Playing: CD Track #1 on drive D:")
        cell = jb.screen.buffer[row][0]
        self.assertEqual((cell.fg, cell.bold), ("brown", True))   # bright yellow
        self.assertEqual(lines[row + 1], "")
        self.assertEqual(lines[row + 2], "From frame 0 to 224")
        self.assertEqual(lines[row + 3][:29], " " * 29)
        frame, prefix, line = self.status()
        self.assertEqual(prefix, " " * 11)
        self.assertRegex(line[29:], r"^           Frame #\d{5}  Time: 00:0\d/00:02$")
        self.assertIn(b"\x1b[?25l", jb.raw)   # no cursor while the track plays

        self.key("Tab")
        jb.wait_for("Continuous| Frame #")
        self.assertEqual(self.status()[1], "Continuous|")
        self.key("Tab")
        jb.wait_for(" " * 40 + "Frame #")
        jb.wait_prompt(timeout=6)   # the track ends by itself
        self.assertIn(b"\x1b[?25h", jb.raw)
        x = heard(jb, start)
        onset = next(i for i, v in enumerate(x) if abs(v) > 300)
        self.assertAlmostEqual(dominant_frequency(x, onset + 4410, onset + 2 * RATE, 200, 2000), 440, delta=3)
        self.assertGreater(len(x) - onset, 2.8 * RATE)
        # At volume 255 the disc is heard at its recorded level: the tone is at -6 dBFS.
        peak = max(abs(v) for v in x[onset + 4410:onset + 2 * RATE])
        self.assertAlmostEqual(peak, 32767 * 10 ** (-6 / 20), delta=0.02 * 16422)

    def test_next_wraps_to_the_first_and_previous_to_the_last(self):
        for track in (1, 2, 3, 1):
            self.play("c", track)
            self.assertNotIn("Invalid", self.jb.command("."))   # '.' ends the track quietly
        self.play("x", 3)   # 'x' on track 1 plays the last
        self.assertIn("From frame 375 to 600", self.jb.text())
        out = self.jb.command(KEYS["Esc"])   # ESC ends it and is then answered as at the prompt
        self.assertIn("Invalid command. Press h to help.", out)
        self.play("x", 2)
        # F9 and F10 share their codes with 'C' and 'D' but are no commands: the
        # track plays on, no drive letter is asked for.
        self.jb.raw = b""
        frame = self.wait_frame(5)
        self.key("F9")
        self.key("F10")
        self.wait_frame(frame + 40)
        self.assertNotIn(b"Playing: CD Track", self.jb.raw)
        self.assertNotIn(b"drive letter", self.jb.raw)
        # 'x' is a command.
        self.jb.send("x")
        self.jb.wait_for("Playing: CD Track #1 on drive D:")
        self.jb.command(".")

    def test_data_track_is_silent_and_door_key(self):
        self.play("c", 1)
        self.jb.command(".")
        start = self.mark()
        self.play("c", 2)
        self.jb.wait_prompt(timeout=5)
        x = heard(self.jb, start)
        self.assertGreater(len(x), 1.8 * RATE)
        self.assertLess(rms(x), 30)
        # An image is a drive whose door does nothing.
        self.assertIn("Openning the CD door...", self.jb.command("\u00ba"))
        self.assertIn("Closing the CD door...", self.jb.command("\u00ba"))
        self.play("c", 3)
        self.jb.command(".")

    def test_continuous_play_runs_through_the_disc_and_pause(self):
        self.play()
        self.key("Tab")
        self.jb.wait_for("Continuous|")
        # Pause: the word blinks in red, nothing is heard and the head stands.
        self.jb.send("/")
        self.jb.wait_for("Paused")
        self.assertIn(b"\x1b[0;31;5mPaused", self.jb.raw)
        paused_at = self.frame()
        begin = self.mark()
        time.sleep(1.0)
        end = self.mark()
        self.assertEqual(self.frame(), paused_at)
        self.assertLess(rms(heard(self.jb, begin + 4410, end)), 30)
        self.jb.send(" ")
        self.wait_frame(paused_at + 10)
        self.assertLess(self.frame(), paused_at + 40)   # goes on from where it stood
        self.assertNotIn("Paused", self.jb.text())
        self.assertEqual(self.status()[1], "Continuous|")
        # The tracks follow one another by themselves, and the last is followed by the first.
        self.jb.raw = b""
        self.next_track(2, 6)
        self.next_track(3, 6)
        self.next_track(1, 8)
        self.jb.command(".")


class QuickDisc(CdPlayer):
    image = "quick"

    def test_continuous_tones_and_any_other_key_ends_it(self):
        start = self.mark()
        self.play()
        self.key("Tab")
        self.next_track(2, 4)
        self.next_track(3, 4)
        self.next_track(1, 4)
        self.jb.send("h")   # not a command key: continuous play ends, the track plays on
        self.jb.wait_for(" " * 40 + "Frame #")
        self.jb.wait_prompt(timeout=4)
        # What was heard, in windows of 50 ms: the tone of track 1, the silent data
        # track, the tone of track 3, track 1 again (after the moment between two tracks).
        self.assertRegex(tones(heard(self.jb, start), {"A": 440, "B": 1000}).strip("S"), "^ASBS?A$")
        time.sleep(0.5)
        self.assertEqual(self.jb.text().rstrip().split("\n")[-1], ">")   # nothing follows


class LongDisc(CdPlayer):
    image = "long"   # track 1: 62 s at 440 Hz (frames 0..4649), track 2: 3 s at 1000 Hz

    def test_skips_play_to_the_end_of_the_track(self):
        self.play()
        self.assertIn("From frame 0 to 4649", self.jb.text())
        self.wait_frame(20)
        for key, step in (("Right", 75), ("Left", -75), ("F12", 7), ("F11", -7)):
            moved = self.skip(key)
            self.assertGreaterEqual(moved, step, key)
            self.assertLessEqual(moved, step + 2, key)
        # One minute back from the first minute of the disc starts at its first frame.
        self.assertEqual(self.bookmarks(KEYS["PgUp"] + KEYS["Del"]), [0])
        # Forward skips near the end play to the end of track 1 and no further.
        self.jb.send(KEYS["Right"] * 60)
        self.wait_frame(4500)
        start = self.mark()
        self.jb.wait_prompt(timeout=5)
        time.sleep(0.8)
        x = heard(self.jb, start)
        self.assertGreater(rms(x, 0, 4410), 1000)
        self.assertLess(rms(x, len(x) - RATE // 4, len(x)), 30)   # track 2 is not heard
        # Two minutes on lands past the track's end: the track ends.
        self.play()
        self.wait_frame(5)
        self.key("PgDn")
        self.jb.wait_prompt(timeout=3)

    def test_bookmarks(self):
        self.play()
        self.wait_frame(40)
        first = self.user_frame("Del", "User frame:")
        self.message("User frame:%d " % first)
        self.wait_frame(first + 60)
        second = self.user_frame("End", "User frame - 2:")
        self.message("User frame - 2:%d " % second)
        self.wait_frame(second + 40)
        self.key("Ins")    # back to the first bookmark
        self.wait_frame_between(first, first + 20)
        self.key("Home")   # on to the second
        self.wait_frame_between(second, second + 20)
        self.assertEqual(self.user_frame("CtrlIns"), first - 10)   # moves the bookmark back, plays nothing
        self.message("User frame:%d " % (first - 10))   # over the longer message of End
        self.assertGreaterEqual(self.frame(), second)
        self.key("Ins")
        self.wait_frame_between(first - 10, first + 10)
        self.key("BackSpace")   # the whole track again
        self.wait_frame_between(0, 20)
        self.jb.command(".")

    def test_end_of_track_lights(self):
        self.play()
        self.assertNotIn(LEDS[0x600], self.jb.raw)   # more than a minute left
        self.wait_frame(150)   # 4499 frames left
        self.jb.wait_for(LEDS[0x600].decode(), raw=True)
        self.assertNotIn(LEDS[0x700], self.jb.raw)
        self.jb.raw = b""
        self.jb.send(KEYS["Right"] * 47)   # about 950 frames left
        self.jb.wait_for(LEDS[0x700].decode(), raw=True)
        self.jb.raw = b""
        self.key("PgUp")   # back to more than a minute left: Num Lock alone
        self.jb.wait_for(LEDS[0x200].decode(), raw=True)
        self.jb.raw = b""
        self.jb.send(KEYS["Right"] * 55)   # straight to under 15 seconds left
        self.jb.wait_for(LEDS[0x700].decode(), raw=True)
        self.jb.raw = b""
        self.jb.wait_prompt(timeout=15)
        self.assertIn(LEDS[0x200], self.jb.raw)   # Num Lock alone after the track

    def test_volume_mute_and_processor_time(self):
        jb = self.jb
        self.play()
        self.wait_frame(20)
        self.key("Up")   # at 255: nothing
        self.key("Down")
        self.message("Volumen:253   ")
        self.key("Up")
        self.message("Volumen:255    ")
        jb.raw = b""
        self.key("Up")
        time.sleep(0.2)
        jb.pump(0.05)
        self.assertNotIn(b"Volumen", jb.raw)

        def level(seconds=0.6):
            begin = self.mark()
            time.sleep(seconds)
            return rms(heard(jb, begin + 4410, self.mark()))

        loud = level()
        self.assertGreater(loud, 1000)
        self.key("F8")
        self.assertLess(level(), 30)                 # muted
        self.key("Down")                             # sets the drive while the mute flag stays
        self.message("Volumen:253   ")
        self.assertGreater(level(), 1000)
        self.key("F8")                               # the flag was set: the drive gets the volume
        self.assertGreater(level(), 1000)
        self.key("F8")
        self.assertLess(level(), 30)
        self.key("F8")
        self.assertGreater(level(), 1000)
        # The key loop waits between passes instead of turning without pause.
        before = jb.cpu_seconds(main_thread_only=True)
        time.sleep(2)
        self.assertLess(jb.cpu_seconds(main_thread_only=True) - before, 0.15)
        jb.command(".")


class WaysOutDuringATrack(unittest.TestCase):
    def test_quit_and_interrupt_while_a_track_plays(self):
        for key, status in (("q", 0), ("\x03", 1)):
            with Jukebox(env={"VINYLOX_CD": os.path.join(images, "long.cue")}) as jb:
                jb.wait_prompt()
                jb.send("c")
                jb.wait_for("Frame #")
                time.sleep(0.3)
                jb.send(key)
                self.assertEqual(jb.wait_exit(), status, key)
                self.assertEqual(jb.terminal_modes(), (True, True))
                if status:
                    self.assertIn("Shutting Down Vinylox...", jb.text())


class AbsentConfiguredDrive(unittest.TestCase):
    def test_the_first_drive_plays_and_is_named(self):
        cfg = "drive=C cdrom=3 pitch=1.6 volume=255"
        with Jukebox(env={"VINYLOX_CD": os.path.join(images, "quick.cue")}, files={"VINYLOX.CFG": cfg}) as jb:
            jb.wait_prompt()
            self.assertIn("Not found CD-ROM n\u00ba3", jb.text())
            jb.send("c")
            jb.wait_for("Playing: CD Track #1 on drive D:")
            jb.send(".")
            jb.wait_prompt()


class ImagesElsewhere(unittest.TestCase):
    def test_a_toc_after_a_cue_sheet_plays_from_another_folder(self):
        """VINYLOX_CD=album.cue:other.toc with full names, the program started in a
        folder of its own: the .toc finds the data file it names in its folder."""
        with open(os.path.join(images, "other.toc"), "w") as f:
            f.write('CD_DA\nTRACK AUDIO\nFILE "tones.bin" 0 00:01:00\nTRACK AUDIO\nFILE "tones.bin" 00:01:00 00:01:00\n')
        cfg = "drive=C cdrom=2 pitch=1.6 volume=255"
        env = {"VINYLOX_CD": os.path.join(images, "disc.cue") + ":" + os.path.join(images, "other.toc")}
        with Jukebox(env=env, files={"VINYLOX.CFG": cfg}) as jb:
            self.assertNotEqual(os.path.realpath(jb.cwd), os.path.realpath(images))
            jb.wait_prompt()
            jb.send("c")
            jb.wait_for("Playing: CD Track #1 on drive E:")
            jb.wait_for("From frame 0 to 74")
            jb.wait_prompt(timeout=5)
            start = len(jb.captured())
            jb.send("c")
            jb.wait_for("Playing: CD Track #2 on drive E:")
            jb.wait_for("From frame 75 to 150")
            jb.wait_prompt(timeout=5)
            time.sleep(0.2)
            x = heard(jb, start)
            onset = next(i for i, v in enumerate(x) if abs(v) > 300)
            self.assertAlmostEqual(dominant_frequency(x, onset + 4410, onset + 39690, 200, 2000), 1000, delta=3)
            self.assertNotIn(NO_CD, jb.text())


class BadImage(unittest.TestCase):
    def test_missing_and_broken_images_are_drives_without_a_disc(self):
        broken = os.path.join(images, "broken.cue")
        with open(broken, "w") as f:
            f.write('FILE "nothere.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
        with open(os.path.join(images, "VINYLOX.CFG"), "w") as f:
            f.write("drive=C cdrom=2 pitch=1.6 volume=255")
        with Jukebox(env={"VINYLOX_CD": "/nonexistent/disc.cue:" + broken}, cwd=images) as jb:
            jb.wait_prompt()
            self.assertIn(NO_CD, jb.command("c"))   # the second drive, as VINYLOX.CFG asks
            self.assertIn(NO_CD, jb.command("x"))
            self.assertNotIn("WARN", jb.text())     # libcdio says nothing
            self.assertNotIn("Not found CD-ROM", jb.text())
        os.remove(os.path.join(images, "VINYLOX.CFG"))


if __name__ == "__main__":
    unittest.main()
