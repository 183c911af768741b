# SPDX-License-Identifier: MIT
"""The MP3 player's keys end to end: the player with the real console in a
pseudo-terminal, the sound captured and analysed."""
import math
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402
from harness import KEYS, Jukebox, alt, dominant_frequency, thd_n_db, tone_power  # noqa: E402

DRIVER = os.environ.get("MP3_PLAYER_DRIVER", "")
RATE = 44100
TONE = 1000.0


def sine_wav(path, freq, seconds, rate=RATE, channels=2, amplitude=12000):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            v = struct.pack("<h", int(amplitude * math.sin(2 * math.pi * freq * i / rate)))
            frames += v * channels
        w.writeframes(bytes(frames))


def sine_mp3(seconds, freq=TONE, extra=("-b", "128"), rate=RATE, channels=2):
    return harness.mp3_bytes(freq, seconds, rate, channels, extra)


SONG = None


def song():
    global SONG
    if SONG is None:
        SONG = sine_mp3(30)
    return SONG


class Player(Jukebox):
    """The player driver on one generated song (more songs or files may follow)."""

    def __init__(self, args=(), files=None, songs=("tone.mp3",), own_fragments=False):
        all_files = {"tone.mp3": song()}
        all_files.update(files or {})
        super().__init__(args=list(args) + list(songs), files=all_files, own_fragments=own_fragments)

    def start(self):
        harness.BIN = DRIVER
        super().start()

    def frame(self):
        found = re.findall(r"Frame: (\d{6})", self.text())
        return int(found[-1]) if found else -1

    def status_line(self):
        return next((l for l in self.text().split("\n") if "| Frame:" in l), "")

    def mark(self):
        return len(self.captured(0))

    def settle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.02)

    def press(self, name):
        self.send(KEYS.get(name, name))


def ac_rms(x, begin, end):
    """Level of what changes: silence here may be a constant, not 0."""
    part = x[begin:end]
    mean = sum(part) / max(1, len(part))
    return math.sqrt(sum((v - mean) ** 2 for v in part) / max(1, len(part)))


def longest_quiet(x, begin, end, level=300, shortest=int(0.005 * RATE)):
    """The longest run of samples below level in x[begin:end], when it lasts over 5 ms; else 0."""
    longest = run = 0
    for v in x[begin:end]:
        run = run + 1 if abs(v) < level else 0
        longest = max(longest, run)
    return longest if longest > shortest else 0


def tone_at(x, begin, seconds=0.4, lo=TONE - 15, hi=TONE + 15):
    return dominant_frequency(x, begin, begin + int(seconds * RATE), lo, hi, steps=30)


@unittest.skipUnless(DRIVER, "MP3_PLAYER_DRIVER names the player driver")
class Screen(unittest.TestCase):
    def test_header_status_line_and_end_of_song(self):
        short = sine_mp3(1.5)
        with Player(files={"short.mp3": short}, songs=("short.mp3",)) as p:
            p.wait_for("[song 0 ended: 0, pitch offset 0]", timeout=10)
            text = p.text()
            self.assertIn("128 Kbits/s at 44100 Hz in Stereo  | MPEG 1.0 Layer 3", text)
            status = p.status_line()
            self.assertRegex(status, r"^ {19}\| Frame: \d{6} \| Time: 00:0[01]/00:01 \| Hand \+00 -00 TS 00$")
            self.assertGreater(p.frame(), 50)
            # The status line is redrawn in place: one row holds it.
            self.assertEqual(sum("| Frame:" in l for l in text.split("\n")), 1)

    def test_a_file_that_is_not_mpeg(self):
        with Player(files={"notes.mp3": "just text\n"}, songs=("notes.mp3",)) as p:
            p.wait_for("[song 0 ended: 0", timeout=10)
            self.assertIn("\r\nNot sopported MPx file. Sorry!\r\n[song 0 ended: 0", p.raw.decode("latin-1"))
            self.assertNotIn("Kbits/s", p.text())

    def test_messages_of_pan_volume_and_pitch(self):
        with Player() as p:
            p.wait_for("| Frame:")
            # Each message wipes what a longer one before it left: Panning=Center and
            # Volumen:MAX after a pitch line, User frame after a pitch line.
            steps = [
                ("F3", "Panning=107   "), ("AltF6", "44135/44100 +0.08% "), ("F4", "Panning=Center"),
                ("Down", "Volumen:253   "), ("F6", "44205/44100 +0.24% "), ("Up", "Volumen:MAX   "),
                ("F6", "44275/44100 +0.40% "), ("AltF5", "44240/44100 +0.32% "), ("f", "44100/44100 0.0%   "),
                ("F5", "44030/44100 -0.16% "), ("Del", "User frame:"), ("s", "Surround On "),
                ("s", "Surround OFF "), ("i", "No info available"),
            ]
            for key, text in steps:
                p.raw = b""
                p.press(key)
                p.wait_for(text, raw=True)
                p.wait_for("| Frame:", raw=True)
                # A message stands at column 1 of the status row, left of the status
                # line, with nothing else there.
                row = next(l for l in p.text().split("\n") if "| Frame:" in l)
                left, status = row[:19], row[19:]
                if key == "Del":
                    self.assertRegex(left.rstrip(), r"^User frame:\d+$", (key, row))
                else:
                    self.assertEqual(left.rstrip(), text.rstrip(), (key, row))
                self.assertTrue(status.startswith("| Frame:"), (key, row))
            p.press("a")
            p.wait_for("[song 0 ended: 97, pitch offset -70]")

    def test_a_song_starting_off_pitch_shows_its_pitch_line_once(self):
        short = sine_mp3(2)
        with Player(files={"short.mp3": short}, songs=("short.mp3", "tone.mp3")) as p:
            p.wait_for("| Frame:")
            p.settle(0.3)
            self.assertNotIn(b"/44100", p.raw)   # at pitch 0 no pitch line
            p.press("F6")
            p.press("F6")
            p.wait_for("[song 0 ended: 0, pitch offset 140]", timeout=10)
            # The next song starts at the pitch carried over, and says so on its status row.
            p.wait_for("| Frame:", timeout=10)
            p.settle(0.5)
            after = p.raw.decode("latin-1").split("[song 0 ended", 1)[1]
            self.assertEqual(after.count("44240/44100 +0.32% "), 1, after)
            row = p.status_line()
            self.assertTrue(row.startswith("44240/44100 +0.32%"), row)
            p.send("a")
            p.wait_for("[song 1 ended: 97, pitch offset 140]")
        # Carried from the start (a deck matched earlier): the same, before any key.
        with Player(args=["-pitch=-2100"]) as p:
            p.wait_for("| Frame:")
            p.settle(0.5)
            self.assertEqual(p.raw.count(b"42000/44100 -4.76% "), 1)
            self.assertTrue(p.status_line().startswith("42000/44100 -4.76%"), p.status_line())
            p.send("a")
            p.wait_for("ended: 97")

    def test_command_keys_end_the_song_and_others_are_ignored(self):
        with Player(songs=("tone.mp3", "tone.mp3")) as p:
            p.wait_for("| Frame:")
            p.send("k")
            p.settle(0.3)
            self.assertNotIn("ended", p.text())
            p.send("A")   # folded to lower case
            p.wait_for("[song 0 ended: 97, pitch offset 0]")
            self.assertNotIn("[song 1", p.text())

    def test_hand_amounts_on_the_status_line(self):
        # What the fade takes in frames heard is measured in the sound (Deck);
        # here the status line shows the amounts and their end.
        for own in (False, True):
            with self.subTest(own_fragments=own), Player(own_fragments=own) as p:
                p.wait_for("| Frame:")
                for _ in range(3):
                    p.press("F2")
                p.wait_for("Hand +40 -00", raw=True)
                p.wait_for("Hand +00 -00", timeout=3)
                p.press("F1")
                p.wait_for("Hand +00 -20", raw=True)
                p.wait_for("Hand +00 -00", timeout=3)

    def test_vu_meter_draws_a_bar_of_70_columns_below_the_status_line(self):
        with Player(args=["-vumeter"]) as p:
            p.wait_for("| Frame:")
            p.wait_for("\u2591")
            p.settle(0.5)
            rows = p.text().split("\n")
            status_row = next(i for i, l in enumerate(rows) if "| Frame:" in l)
            bar = rows[status_row + 1]
            self.assertRegex(bar, "^\u2588+\u2591+$")
            self.assertEqual(len(bar), 70)
            # The level is the loudest sample of a block of what is heard; a
            # sine of amplitude 12000 gives at most (32768 + 12000 - 32512) >> 9 = 23.
            self.assertGreaterEqual(bar.count("\u2588"), 1)
            self.assertLessEqual(bar.count("\u2588"), 23)

    def test_vu_meter_keeps_its_row_when_the_sound_stands_still(self):
        # Stopped platter, held decoding, pause: the status line does not
        # change, and the meter must not run down the screen; while paused
        # the row shows the word.
        for keys, shown in ((" ", "STOP!"), ("F7", None), ("/", "Paused")):
            with Player(args=["-vumeter"]) as p:
                p.wait_for("\u2591")
                p.press(keys)
                if shown:
                    p.wait_for(shown)
                p.settle(2.5)
                rows = p.text().split("\n")
                status = [i for i, l in enumerate(rows) if "| Frame:" in l]
                self.assertEqual(len(status), 1, (keys, p.text()))
                meter = [i for i, l in enumerate(rows) if "\u2591" in l or "\u2588" in l]
                below = rows[status[0] + 1]
                if keys == "/":
                    self.assertEqual(below, "Paused", p.text())
                    self.assertEqual(meter, [], p.text())
                else:
                    self.assertEqual(meter, [status[0] + 1], (keys, p.text()))
                    self.assertRegex(below, "^\u2588*\u2591+$")
                    self.assertEqual(len(below), 70)

    def test_end_warning_on_the_keyboard_leds(self):
        num, caps, scroll = "\x1b[1q", "\x1b[2q", "\x1b[3q"
        short = sine_mp3(20)   # under a minute: the first warning comes at once
        with Player(files={"short.mp3": short}, songs=("short.mp3",)) as p:
            p.wait_for("\x1b[0q" + num + caps, raw=True, timeout=5)
            self.assertNotIn(("\x1b[0q" + num + caps + scroll).encode(), p.raw)
            p.press("Right")   # 5 s on: 15 s or less are left
            p.wait_for("\x1b[0q" + num + caps + scroll, raw=True, timeout=5)
            p.wait_for("[song 0 ended: 0", timeout=30)
            # The end puts Num Lock alone back.
            tail = p.raw.decode("latin-1").rsplit("\x1b[0q", 1)[1]
            self.assertTrue(tail.startswith(num))
            self.assertFalse(tail.startswith(num + caps))

    def test_length_of_vbr_and_cbr_files(self):
        # 40 s of a tone: lame's VBR file starts with a 128 kbit/s frame holding
        # its Xing header, and its frames average about 32 kbit/s. A CBR file
        # without an Info header keeps the length from its bit rate. Under a
        # minute and over 15 s, the lights show the first warning only.
        folder = tempfile.mkdtemp(prefix="vinylox-mp3-vbr-")
        wav = os.path.join(folder, "tone.wav")
        subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "40", "sine", "1000",
                        "gain", "-6"], check=True)
        files = {}
        for name, extra in (("vbr.mp3", ["-V", "4"]), ("cbr.mp3", ["-b", "128", "-t"])):
            path = os.path.join(folder, name)
            subprocess.run(["lame", "--quiet", *extra, wav, path], check=True)
            with open(path, "rb") as f:
                files[name] = f.read()
            os.remove(path)
        os.remove(wav)
        os.rmdir(folder)
        self.assertNotIn(b"Xing", files["cbr.mp3"][:512])
        self.assertNotIn(b"Info", files["cbr.mp3"][:512])
        num, caps, scroll = "\x1b[1q", "\x1b[2q", "\x1b[3q"
        for name in ("vbr.mp3", "cbr.mp3"):
            with Player(files=files, songs=(name,)) as p:
                p.wait_for("| Frame:")
                p.settle(1.0)
                self.assertRegex(p.status_line(), r"Time: 00:0[01]/00:40 ", name)
                self.assertIn(("\x1b[0q" + num + caps).encode(), p.raw, name)
                self.assertNotIn(("\x1b[0q" + num + caps + scroll).encode(), p.raw, name)

    def test_stretch_shows_on_the_status_line(self):
        with Player() as p:
            p.wait_for("| Frame:")
            for key in "ooo":
                p.send(key)
            p.wait_for("TS -3")
            p.send("pppp")
            p.wait_for("TS 01")


@unittest.skipUnless(DRIVER, "MP3_PLAYER_DRIVER names the player driver")
class Sound(unittest.TestCase):
    def test_pitch_steps_are_heard_and_f_restores(self):
        # Each heard within a quarter of a 0.16 % step of what the pitch line
        # says: the voice's frequency steps are 0.05 % apart.
        steps = [
            (("F6", "F6"), "44240/44100 +0.32%", 44240 / 44100),
            (("f",), "44100/44100 0.0%", 1.0),
            (("AltF6",), "44135/44100 +0.08%", 44135 / 44100),
            (("f",), "44100/44100 0.0%", 1.0),
        ]
        with Player() as p:
            p.wait_for("| Frame:")
            p.settle(1.0)
            before = tone_at(p.captured(0), p.mark() - int(0.5 * RATE))
            self.assertAlmostEqual(before, TONE, delta=0.3)
            for keys, line, ratio in steps:
                p.raw = b""
                for key in keys:
                    p.press(key)
                p.wait_for(line, raw=True)
                m = p.mark()
                p.settle(0.8)
                heard = tone_at(p.captured(0), m + int(0.2 * RATE))
                self.assertAlmostEqual(heard / before, ratio, delta=0.0004, msg="%s: %.2f Hz" % (line, heard))

    def test_a_pitched_high_tone_stays_pure(self):
        # An 8 kHz sine at 320 kbit/s, 13 pitch steps up (+2.06 %): the heard
        # tone against everything else (THD+N) stays at least 70 dB (the
        # median of five tenths of a second).
        high = sine_mp3(6, freq=8000, extra=("-b", "320"))
        with Player(files={"high.mp3": high}, songs=("high.mp3",)) as p:
            p.wait_for("| Frame:")
            p.settle(0.5)
            for _ in range(13):
                p.press("F6")
            p.wait_for("45010/44100", raw=True)
            m = p.mark()
            p.settle(1.2)
            x = p.captured(0)
            begin = m + int(0.5 * RATE)
            pitched = 8000 * 45010 / 44100
            heard = dominant_frequency(x, begin, begin + int(0.2 * RATE), 8100, 8240, steps=70)
            self.assertAlmostEqual(heard, pitched, delta=0.5)
            # Five tenths of a second, each against the tone at the pitch set.
            tenth = RATE // 10
            db = sorted(thd_n_db(x[b:b + tenth], pitched / RATE) for b in range(begin, begin + 5 * tenth, tenth))
            self.assertGreater(db[2], 70.0, "%s dB" % ["%.1f" % d for d in db])

    def test_pads_follow_the_deck_by_its_own_ratio(self):
        # A 2000 Hz pad over the deck at -4.76 %: heard 2000 x 42000 / 44100 Hz, like
        # the deck's own tone. Allegro steps a pad's voice by 1/256 of its mixing rate
        # (0.41 % here) and cuts the step down, so the pad may sound up to 0.41 % flat.
        folder = tempfile.mkdtemp(prefix="vinylox-mp3-pad-")
        sine_wav(os.path.join(folder, "pad.wav"), 2000.0, 1.2, channels=1)
        with open(os.path.join(folder, "pad.wav"), "rb") as f:
            pad = f.read()
        os.remove(os.path.join(folder, "pad.wav"))
        os.rmdir(folder)
        ratio = 42000 / 44100
        with Player(args=["-pitch=-2100"], files={"SAMPLES.INI": "pad.wav\n", "pad.wav": pad}) as p:
            p.wait_for("| Frame:")
            p.settle(0.8)
            deck = tone_at(p.captured(0), p.mark() - int(0.5 * RATE), lo=TONE * ratio - 15, hi=TONE * ratio + 15)
            self.assertAlmostEqual(deck / TONE, ratio, delta=0.0004)
            m = p.mark()
            p.send(alt(1))
            p.settle(1.0)
            x = p.captured(0)
            heard = dominant_frequency(x, m + int(0.25 * RATE), m + int(0.75 * RATE), 1650, 2100, steps=90)
            self.assertGreater(tone_power(x, heard, m + int(0.25 * RATE), m + int(0.75 * RATE)),
                               tone_power(x, 1650, m + int(0.25 * RATE), m + int(0.75 * RATE)) * 100)
            self.assertLessEqual(heard / (2000 * ratio), 1.0005, "pad at %.1f Hz" % heard)
            self.assertGreaterEqual(heard / (2000 * ratio), 0.9955, "pad at %.1f Hz" % heard)
            p.send("a")
            p.wait_for("ended: 97")

    def test_mpeg_2_5_files_play_at_their_own_rates(self):
        # lame writes MPEG 2.5 at these rates; each is heard at the tone's own
        # frequency, unbroken, with the heard frame moving rate / 576 times a second.
        # The stream's voice runs at 8 x the rate and moves in steps of 1/256 of the
        # mixing rate, so its frequency is within half a step: 0.13 % at 8 kHz.
        for rate, kbps, channels in ((8000, 16, 1), (11025, 32, 2), (12000, 32, 2)):
            within = TONE * (RATE / 512) / (8 * rate) + 0.3
            data = sine_mp3(4, extra=("-b", str(kbps)), rate=rate, channels=channels)
            with Player(files={"low.mp3": data}, songs=("low.mp3",)) as p:
                p.wait_for("| Frame:")
                header = "%d Kbits/s at %d Hz in %s  | MPEG 2.5 Layer 3" % (kbps, rate, "Stereo" if channels == 2
                                                                            else "Mono")
                self.assertIn(header, p.text())
                self.assertRegex(p.status_line(), r"Time: 00:0\d/00:0[34] ")
                p.settle(0.8)
                f0, t0 = p.frame(), time.monotonic()
                p.settle(1.2)
                f1, t1 = p.frame(), time.monotonic()
                m = p.mark()
                x = p.captured(0)
                self.assertAlmostEqual(tone_at(x, m - int(0.6 * RATE), 0.5), TONE, delta=within, msg=rate)
                self.assertGreater(ac_rms(x, m - int(0.6 * RATE), m - int(0.1 * RATE)), 3000, rate)
                self.assertEqual(longest_quiet(x, m - int(1.0 * RATE), m), 0, rate)
                self.assertAlmostEqual((f1 - f0) / (t1 - t0), rate / 576, delta=rate / 576 * 0.1, msg=rate)
                p.wait_for("[song 0 ended: 0, pitch offset 0]", timeout=10)

    def test_time_stretch_keeps_the_tone_pure(self):
        # Three 'p': three song frames more at each heard frame, spliced in
        # where the tone goes on alike, with a short crossfade. The tone stays
        # clean (THD+N, median of five tenths of a second) and the song goes faster.
        with Player() as p:
            p.wait_for("| Frame:")
            p.settle(0.5)
            for _ in range(3):
                p.press("p")
            p.wait_for("TS 03")
            m = p.mark()
            p.settle(1.2)
            x = p.captured(0)
            begin = m + int(0.5 * RATE)
            tenth = RATE // 10
            db = sorted(thd_n_db(x[b:b + tenth], TONE / RATE) for b in range(begin, begin + 5 * tenth, tenth))
            self.assertGreater(db[2], 50.0, "%s dB" % ["%.1f" % d for d in db])

    def test_backspin_is_heard_at_its_top_speed(self):
        # Tab plays backwards at the song's rate plus 30000 Hz, 1.68 times a
        # 44.1 kHz song; the hand fade takes 500 Hz off at each heard frame.
        # The 1000 Hz tone is heard near 1670 Hz at first, then lower.
        with Player() as p:
            p.wait_for("| Frame:")
            p.settle(0.8)
            m = p.mark()
            p.send("\t")
            p.settle(0.8)
            x = p.captured(0)
            heard = [dominant_frequency(x, b, b + 882, 1100, 1800, steps=70)
                     for b in range(m, m + int(0.6 * RATE), 441)]
            self.assertGreater(max(heard), 1630, heard)
            self.assertLess(max(heard), 1700, heard)

    def test_space_stops_the_platter_and_starts_it_again(self):
        with Player() as p:
            p.wait_for("| Frame:")
            p.settle(0.8)
            p.send(" ")
            p.wait_for("STOP!")
            m = p.mark()
            p.settle(1.2)
            x = p.captured(0)
            playing = tone_power(x, TONE, m - int(0.3 * RATE), m)
            stopped = tone_power(x, TONE, m + int(0.7 * RATE), m + int(1.0 * RATE))
            self.assertLess(stopped, playing / 1000)
            # The frame counter stands still on a stopped platter.
            f = p.frame()
            p.settle(0.3)
            self.assertEqual(p.frame(), f)
            p.send(" ")
            p.wait_for("GO!")
            m = p.mark()
            p.settle(1.2)
            self.assertAlmostEqual(tone_at(p.captured(0), m + int(0.6 * RATE)), TONE, delta=0.5)
            self.assertGreater(p.frame(), f)

    def test_mute_and_pause(self):
        with Player() as p:
            p.wait_for("| Frame:")
            p.settle(0.8)
            p.press("F8")
            p.settle(0.3)
            m = p.mark()
            p.settle(0.4)
            self.assertLess(ac_rms(p.captured(0), m, m + int(0.3 * RATE)), 1.0)
            # Down while muted sets the volume heard; the flag stays, so F8 then unmutes.
            p.press("Down")
            p.settle(0.3)
            m = p.mark()
            p.settle(0.4)
            self.assertGreater(ac_rms(p.captured(0), m, m + int(0.3 * RATE)), 1000)
            p.press("Up")
            p.press("F8")
            p.settle(0.3)
            m = p.mark()
            p.settle(0.4)
            self.assertGreater(ac_rms(p.captured(0), m, m + int(0.3 * RATE)), 1000)
            # Pause: the word blinks in red below the status line, and nothing moves.
            p.raw = b""
            p.send("/")
            p.wait_for("Paused")
            self.assertIn(b"Paused", p.raw)
            rows = p.text().split("\n")
            status_row = next(i for i, l in enumerate(rows) if "| Frame:" in l)
            self.assertTrue(rows[status_row + 1].startswith("Paused"))
            # From when the pause is heard (its ramp down, then silence).
            for _ in range(50):
                p.settle(0.1)
                x = p.captured(0)
                if ac_rms(x, len(x) - int(0.05 * RATE), len(x)) < 1.0:
                    break
            p.settle(0.2)
            f = p.frame()
            # The frame shown is the one heard last, not one decoded ahead of it.
            x = p.captured(0)
            first = next(i for i, v in enumerate(x) if abs(v) > 100)
            last = max(i for i, v in enumerate(x) if abs(v) > 100)
            self.assertAlmostEqual(f, (last - first) / 1152, delta=4)
            m = p.mark()
            p.settle(0.6)
            self.assertEqual(p.frame(), f)
            self.assertLess(ac_rms(p.captured(0), m, m + int(0.5 * RATE)), 1.0)
            # A seek keeps the pause and the word.
            p.press("Right")
            p.settle(0.5)
            self.assertIn("Paused", p.text())
            m = p.mark()
            p.settle(0.4)
            self.assertLess(ac_rms(p.captured(0), m, m + int(0.3 * RATE)), 1.0)
            p.send("/")
            p.settle(0.6)
            self.assertNotIn("Paused", p.text())
            self.assertGreater(p.frame(), f)
            m = p.mark()
            p.settle(0.4)
            self.assertGreater(ac_rms(p.captured(0), m, m + int(0.3 * RATE)), 1000)

    def test_surround_makes_the_right_channel_the_inverse_of_the_left(self):
        with Player() as p:
            p.wait_for("| Frame:")
            p.settle(0.6)
            left, right = p.captured(0), p.captured(1)
            m = len(left) - int(0.3 * RATE)
            peak = max(abs(v) for v in left[m:m + 4410])
            self.assertGreater(peak, 5000)
            # Pan 127 leaves the right channel a little louder than the left.
            self.assertLess(max(abs(left[i] - right[i]) for i in range(m, m + 4410)), peak * 0.02)
            p.send("s")
            p.wait_for("Surround On ")
            m = p.mark()
            p.settle(0.6)
            left, right = p.captured(0), p.captured(1)
            window = range(m + int(0.2 * RATE), m + int(0.3 * RATE))
            self.assertGreater(ac_rms(left, window.start, window.stop), 1000)
            self.assertLess(max(abs(left[i] + right[i]) for i in window), peak * 0.02)

    def test_pan_volume_and_mute_outlast_every_seek(self):
        def levels(p):
            p.settle(0.5)
            m = p.mark()
            p.settle(0.4)
            left, right = p.captured(0), p.captured(1)
            return ac_rms(left, m, m + int(0.3 * RATE)), ac_rms(right, m, m + int(0.3 * RATE))

        with Player() as p:
            p.wait_for("| Frame:")
            for _ in range(3):
                p.press("F3")
            p.wait_for("Panning=67", raw=True)
            left, right = levels(p)
            self.assertGreater(left / right, 2.0)
            p.press("Del")   # a user frame for Insert
            for key in ("Right", "Left", "PgUp", "BackSpace", "Ins", "Home", "s", "s"):
                p.press(key)
                l, r = levels(p)
                self.assertAlmostEqual(l / r, left / right, delta=0.05 * left / right, msg=key)
                self.assertAlmostEqual(l, left, delta=0.05 * left, msg=key)
            p.press("Down")
            p.wait_for("Volumen:253", raw=True)
            p.press("Right")
            l, r = levels(p)
            self.assertAlmostEqual(l / r, left / right, delta=0.05 * left / right)
            p.press("F8")
            p.press("Right")
            self.assertLess(max(levels(p)), 1.0)

    def test_every_seek_is_heard_at_once_without_a_click(self):
        # BackSpace plays the song from its first frame, which begins with the
        # encoder's own delay: that much quiet is the song's, not the player's.
        decoded = subprocess.run(["mpg123", "-q", "-s", "-e", "s16", "--stereo", "--no-gapless", "-"],
                                 input=song(), capture_output=True, check=True).stdout
        first = struct.unpack(f"<{int(0.1 * RATE) * 2}h", decoded[: int(0.1 * RATE) * 4])[0::2]
        own = longest_quiet(first, 0, len(first), shortest=0)
        self.assertLess(own, int(0.03 * RATE))
        cases = ((), ("Right", "Left", "Ins", "BackSpace", "s", "Home")), (("-fast",), ("Right", "Ins"))
        for args, keys in cases:
            with Player(args=args) as p:
                p.wait_for("| Frame:")
                p.settle(0.5)
                p.press("Del")   # the user frame for Ins
                p.press("End")   # the bookmark for Home
                p.settle(0.5)
                m = p.mark()
                # The tone's own largest step from one sample to the next.
                steady = largest_step(p.captured(0), m - int(0.3 * RATE), m)
                self.assertGreater(steady, 500)
                for key in keys:
                    p.settle(0.3)
                    m = p.mark()
                    p.press(key)
                    p.settle(0.6)
                    for channel in (0, 1):
                        x = p.captured(channel)
                        span = (m, m + int(0.5 * RATE))
                        what = f"{args} {key} channel {channel}"
                        self.assertLessEqual(longest_quiet(x, *span), own if key == "BackSpace" else 0, what)
                        self.assertLess(largest_step(x, *span), 1.3 * steady, what)

    def test_right_moves_191_frames_and_the_bookmarks(self):
        with Player() as p:
            p.wait_for("| Frame:")
            p.settle(0.5)
            p.send(" ")   # a stopped platter holds the frame counter
            p.wait_for("STOP!")
            p.settle(0.7)
            a = p.frame()
            p.press("Right")
            p.settle(0.5)
            b = p.frame()
            # The seek lands on frame a + 191; the stream then plays the frame after it.
            self.assertIn(b - a, (191, 192))
            p.press("End")
            p.settle(0.3)
            with open(os.path.join(p.cwd, "framemp3.cfg"), "rb") as f:
                self.assertEqual(f.read(), struct.pack("<iH", b, 0))
            p.press("PgUp")
            p.settle(0.5)
            self.assertLess(p.frame(), 5)
            # Home: the stored frame again, the song index from the file.
            p.raw = b""
            p.press("Home")
            p.wait_for("Playing: #0 tone.mp3", raw=True)
            p.settle(0.5)
            self.assertIn(p.frame() - b, (0, 1))
            p.send("a")
            p.wait_for("ended: 97")

    def test_a_bookmark_outside_the_list_keeps_the_song(self):
        with Player(files={"framemp3.cfg": struct.pack("<iH", 400, 7)}) as p:
            p.wait_for("| Frame:")
            p.raw = b""
            p.press("Home")
            p.wait_for("Playing: #0 tone.mp3", raw=True)
            p.settle(0.4)
            self.assertGreaterEqual(p.frame(), 400)
            self.assertLess(p.frame(), 430)
            p.send("a")
            p.wait_for("ended: 97")


def speeds(x, begin, end, lo, hi, block=882, freq=TONE):
    """The deck's speed in each block of x[begin:end]: the heard tone over the song's."""
    return [dominant_frequency(x, b, b + block, lo, hi, steps=40) / freq for b in range(begin, end - block + 1, block)]


def frames_heard(speed, block=882, per_frame=1152):
    """MPEG frames of sound heard over the blocks: song samples played, either way."""
    return sum(speed) * block / per_frame


def largest_step(x, begin, end):
    return max(abs(x[i + 1] - x[i]) for i in range(begin, end - 1))


CHIRP = None
CHIRP_FROM, CHIRP_TO, CHIRP_SECONDS = 300.0, 2300.0, 20.0


def chirp():
    global CHIRP
    if CHIRP is None:
        CHIRP = harness.chirp_mp3_bytes(CHIRP_FROM, CHIRP_TO, CHIRP_SECONDS)
    return CHIRP


def song_time(x, begin, block=1764):
    """Where in the sweep the sound of x[begin:begin + block] lies, in song seconds."""
    f = dominant_frequency(x, begin, begin + block, CHIRP_FROM - 50, CHIRP_TO + 50, steps=200)
    return (f - CHIRP_FROM) / (CHIRP_TO - CHIRP_FROM) * CHIRP_SECONDS


def unbroken(x, begin, end):
    """Whether x[begin:end] runs on as one sine: each sample follows from the
    two before it (x[n] = c x[n-1] - x[n-2], c fitted to the span) within a
    200th of the span's level. A loop's splice breaks that (its windows read
    the sweep anywhere); the sweep's few Hz in a span do not."""
    num = sum((x[n] + x[n - 2]) * x[n - 1] for n in range(begin, end))
    den = sum(float(x[n - 1]) ** 2 for n in range(begin, end))
    c = num / den if den else 0.0
    worst = max(abs(x[n] - c * x[n - 1] + x[n - 2]) for n in range(begin, end))
    return worst < harness.rms(x, begin, end) / 200


def unbroken_song_times(x, begin, end, block=882, step=441):
    """The song times of the windows of x[begin:end] that hold no break, and how many windows there were."""
    starts = range(begin, end - block + 1, step)
    return [song_time(x, b, block) for b in starts if unbroken(x, b, b + block)], len(starts)


@unittest.skipUnless(DRIVER, "MP3_PLAYER_DRIVER names the player driver")
class Deck(unittest.TestCase):
    """How the deck moves, measured in the sound: which moment a key acts on,
    what a fade takes in frames heard, and no clicks at its edges."""

    def test_f7_loops_what_was_heard_at_the_key(self):
        # On a sweep the frequency tells the song time. Held, the deck plays
        # its two halves over and over: what loops lies within a half (plus
        # the deck's other half) of what was heard at the key. Windows of
        # 20 ms are read where no splice of the loop lies in them (at -fast
        # the loop is 52 ms: a 40 ms window reads the splice, not the song).
        for args, half in (((), 9216 / RATE), (("-fast",), 1152 / RATE)):
            with self.subTest(args=args), Player(args=args, files={"chirp.mp3": chirp()}, songs=("chirp.mp3",)) as p:
                p.wait_for("| Frame:")
                p.settle(2.0)
                m = p.mark()
                p.press("F7")
                at_key = song_time(p.captured(0), m - 1764)
                p.settle(1.5)
                x = p.captured(0)
                looped, windows = unbroken_song_times(x, m + int(0.5 * RATE), m + int(1.4 * RATE))
                self.assertGreater(at_key, 1.5, at_key)
                # Most windows miss the splices: the loop is read all round.
                self.assertGreater(len(looped), 0.4 * windows, (windows, looped))
                for t in looped:
                    # (0.15 s: the mark and the key's moment at the deck lie a few fragments apart.)
                    self.assertGreater(t, at_key - 2 * half - 0.15, (at_key, looped))
                    self.assertLess(t, at_key + 2 * half + 0.15, (at_key, looped))
                # The loop goes round: its earliest and latest moments come again.
                self.assertGreater(max(looped) - min(looped), 0.5 * half, (at_key, looped))
                # F7 again: the song goes on from after the loop.
                p.press("F7")
                p.settle(1.0)
                x = p.captured(0)
                self.assertGreater(song_time(x, len(x) - 1764), at_key + 0.5)

    def test_hand_fades_count_frames_heard(self):
        # 5 off per frame heard, counted from when the change is heard: +40
        # is heard over 8 frames, -130 (twelve F1) over 26, Tab's backspin of
        # 300 over 60, whatever the passes of the loop.
        cases = (
            ("F2", 3, 990, 1100, 8),
            ("F1", 12, 690, 1010, 26),
            ("Tab", 1, 990, 1720, 60),
        )
        for args in ((), ("-fast",)):
            for key, presses, lo, hi, frames in cases:
                with self.subTest(args=args, key=key), Player(args=args) as p:
                    p.wait_for("| Frame:")
                    p.settle(2.5)   # the backspin goes back 1.6 s of the song
                    m = p.mark()
                    for _ in range(presses):
                        p.press(key)
                    p.settle(1.6 if key != "F2" else 0.8)
                    x = p.captured(0)
                    speed = speeds(x, m, len(x) - 882, lo, hi)
                    moved = [s for s in speed if abs(s - 1) > 0.004]
                    heard = frames_heard(moved)
                    self.assertGreater(heard, frames - 1.5, "%.1f frames: %s" % (heard, speed))
                    self.assertLess(heard, frames + 2, "%.1f frames: %s" % (heard, speed))
                    self.assertAlmostEqual(speed[-1], 1.0, delta=0.002)
                    if key == "F1":
                        # The whole hold-back is heard: 44100 - 13000 Hz (a frame of it).
                        self.assertTrue(any(abs(s - 31100 / 44100) < 0.003 for s in speed), speed)

    def test_backwards_play_goes_back_through_the_song(self):
        # On a sweep: F10 plays the song backwards, the heard place falling
        # steadily at the song's rate with no click, the status frame counting
        # down; F9 goes on forwards from there. Played back to the start the
        # deck stands there, silent, at frame 0, and F9 plays the song from it.
        frame = re.compile(rb"Frame: (\d{6})")
        for args in ((), ("-fast",)):
            with self.subTest(args=args), Player(args=args, files={"chirp.mp3": chirp()}, songs=("chirp.mp3",)) as p:
                p.wait_for("| Frame:")
                p.settle(3.0)
                m = p.mark()
                steady = largest_step(p.captured(0), m - int(0.3 * RATE), m)
                p.press("F10")
                p.settle(0.3)   # what was rendered before the turn
                p.raw = b""
                p.settle(1.3)
                x = p.captured(0)
                begin = m + int(0.3 * RATE)
                times = [song_time(x, b) for b in range(begin, begin + int(1.2 * RATE), 3528)]
                slope = (times[-1] - times[0]) / ((len(times) - 1) * 3528 / RATE)
                self.assertAlmostEqual(slope, -1.0, delta=0.05, msg=times)
                for a, b in zip(times, times[1:]):
                    self.assertLess(b, a + 0.01, times)
                for channel in (0, 1):
                    y = p.captured(channel)
                    self.assertLess(largest_step(y, m, len(y)), 1.2 * steady, (args, channel))
                shown = [int(f) for f in frame.findall(p.raw)]
                self.assertGreater(len(shown), 5)
                self.assertEqual(shown, sorted(shown, reverse=True), shown)
                self.assertGreater(shown[0] - shown[-1], 40, shown)
                # Forwards again from where it stands (a little more backwards
                # first: what was rendered before the turn).
                p.settle(0.3)
                m = p.mark()
                p.press("F9")
                p.settle(1.0)
                x = p.captured(0)
                turned = song_time(x, m - 1764)
                ahead = [song_time(x, b) for b in (m + int(0.4 * RATE), m + int(0.8 * RATE))]
                self.assertAlmostEqual(ahead[1] - ahead[0], 0.4, delta=0.05, msg=ahead)
                self.assertAlmostEqual(ahead[0], turned + 0.4, delta=0.25, msg=(turned, ahead))
                # Back to the song's start, where it stands.
                p.press("BackSpace")
                p.settle(0.8)
                p.press("F10")
                p.wait_for("Frame: 000000", timeout=5)
                p.settle(0.2)
                m = p.mark()
                p.settle(0.3)
                x = p.captured(0)
                self.assertLess(max(abs(v) for v in x[m:]), 20)
                self.assertEqual(p.frame(), 0)
                m = p.mark()
                p.press("F9")
                p.settle(1.0)
                x = p.captured(0)
                self.assertLess(song_time(x, m + int(0.5 * RATE)), 0.7)
                self.assertGreater(song_time(x, m + int(0.5 * RATE)), 0.2)

    def test_nudges_pause_mute_and_a_stopped_platter_do_not_click(self):
        # A 500 Hz tone: no sample step larger than the tone's own around
        # F11, F12, pause and mute; on a stopped platter the sound winds down
        # to silence, and pause, mute and a seek there are silent.
        tone = harness.mp3_bytes(500, 12)
        for args in ((), ("-fast",)):
            with self.subTest(args=args), Player(args=args, files={"t500.mp3": tone}, songs=("t500.mp3",)) as p:
                p.wait_for("| Frame:")
                p.settle(0.8)
                m = p.mark()
                steady = largest_step(p.captured(0), m - int(0.3 * RATE), m)
                self.assertGreater(steady, 300)
                for key in ("F11", "F12", "F11", "/", "/", "F8", "F8"):
                    m = p.mark()
                    p.press(key)
                    p.settle(0.3)
                    for channel in (0, 1):
                        x = p.captured(channel)
                        self.assertLess(largest_step(x, m, len(x)), 1.3 * steady, (args, key, channel))
                m = p.mark()
                p.send(" ")
                p.wait_for("STOP!")
                p.settle(1.0)
                x = p.captured(0)
                self.assertLess(largest_step(x, m, len(x)), 1.3 * steady, (args, "Space"))
                self.assertLess(max(abs(v) for v in x[len(x) - int(0.2 * RATE):]), 20, (args, "stopped"))
                for key in ("/", "/", "F8", "F8", "Right"):
                    m = p.mark()
                    p.press(key)
                    p.settle(0.3)
                    x = p.captured(0)
                    self.assertLess(largest_step(x, m, len(x)), 20, (args, "stopped", key))


@unittest.skipUnless(os.environ.get("VINYLOX_BIN"), "VINYLOX_BIN names the program")
class InTheProgram(unittest.TestCase):
    """The player as song selection calls it, in the real program."""

    def test_tag_line_song_information_and_a_command_key(self):
        tagged = sine_mp3(20, extra=("-b", "128", "--tt", "Sunny Tone", "--ta", "Test Band", "--tl", "Signals",
                                     "--ty", "1999", "--tg", "13", "--id3v1-only"))
        harness.BIN = os.environ["VINYLOX_BIN"]
        with Jukebox(args=["tagged.mp3"], files={"tagged.mp3": tagged}) as jb:
            jb.wait_for("| Frame:", timeout=15)
            raw = jb.raw.decode("utf-8", "replace")
            self.assertIn("\x1b[0;36mArtist:%-30s  Song:%-30s\n\rStyle: %s" % ("Test Band", "Sunny Tone", "Pop"), raw)
            row = jb.row_of("Artist:Test Band")
            self.assertEqual(jb.screen.buffer[row][0].fg, "cyan")
            self.assertEqual(jb.screen.buffer[row + 1][0].fg, "cyan")
            self.assertIn("128 Kbits/s at 44100 Hz in Stereo  | MPEG 1.0 Layer 3", jb.text())
            jb.send("i")
            jb.wait_for("Comment :")
            text = jb.text()
            for line in ("\u2500" * 9 + " ID3 Tag Info " + "\u2500" * 8 + "-", "Filename: tagged.mp3",
                         "Title   : Sunny Tone", "Artist  : Test Band", "Album   : Signals", "Year    : 1999",
                         "Style   : Pop"):
                self.assertIn(line, text)
            self.assertRegex(text, r"Size    : \d+Kb")
            # 'q' is a command key: it ends the song, and the program quits.
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_one_voice_plays_the_song_at_its_own_level(self):
        # The decoded song's peak is the reference: with -a the stream is the
        # only voice and is heard at that level; otherwise it shares the
        # output with the pads at half of it.
        folder = tempfile.mkdtemp(prefix="vinylox-mp3-ref-")
        path = os.path.join(folder, "tone.mp3")
        with open(path, "wb") as f:
            f.write(song())
        pcm = subprocess.run(["mpg123", "-q", "-s", path], check=True, capture_output=True).stdout
        os.remove(path)
        os.rmdir(folder)
        decoded = struct.unpack("<%dh" % (len(pcm) // 2), pcm[: len(pcm) // 2 * 2])
        reference = max(abs(v) for v in decoded[44100 * 2:44100 * 6])
        self.assertGreater(reference, 10000)
        harness.BIN = os.environ["VINYLOX_BIN"]
        for args, share in (([], 0.5), (["-a"], 1.0)):
            with Jukebox(args=args + ["tone.mp3"], files={"tone.mp3": song()}) as jb:
                jb.wait_for("| Frame:", timeout=15)
                end = time.monotonic() + 1.5
                while time.monotonic() < end:
                    jb.pump(0.05)
                for channel in (0, 1):
                    x = jb.captured(channel)
                    peak = max(abs(v) for v in x[len(x) - RATE:])
                    self.assertAlmostEqual(peak / reference, share, delta=0.03 * share, msg=(args, channel))
                jb.send("q")
                self.assertEqual(jb.wait_exit(), 0)

    def test_interrupt_at_a_list_prompt_shuts_down_in_order(self):
        # The timer feeds the engine while a list waits; Ctrl-C closes the
        # engine from the main flow. Many runs, both lists, both stream lengths,
        # the signal at different moments of the timer's period.
        names = ["s%02d.mp3" % i for i in range(30)]
        harness.BIN = os.environ["VINYLOX_BIN"]
        for run in range(16):
            args = (["-fast"] if run % 2 else []) + names
            key, prompt = ("m", "Song List   - - - -") if run % 4 < 2 else ("t", "Tag Song List   - - -")
            with Jukebox(args=args, files={n: song() for n in names}) as jb:
                jb.wait_for("| Frame:", timeout=15)
                jb.send(key)
                jb.wait_for(prompt)
                jb.pump(0.2 + 0.013 * run)
                jb.signal(signal.SIGINT)
                self.assertEqual(jb.wait_exit(), 1, (run, jb.text()))
                self.assertTrue(b"Next time press 'q' instead 'Control-C'" in jb.raw, run)
                self.assertFalse(b"AddressSanitizer" in jb.raw, run)

    def test_the_music_goes_on_while_the_song_list_waits(self):
        names = ["s%02d.mp3" % i for i in range(30)]
        harness.BIN = os.environ["VINYLOX_BIN"]
        with Jukebox(args=names, files={n: song() for n in names}) as jb:
            jb.wait_for("| Frame:", timeout=15)
            jb.send("m")
            jb.wait_for("Press Space to continue")   # the first page waits at its prompt
            start = len(jb.captured(0))
            end = time.monotonic() + 3.0   # longer than all the sound buffered
            while time.monotonic() < end:
                jb.pump(0.1)
            x = jb.captured(0)
            self.assertGreater(len(x) - start, int(2.5 * RATE))
            for t0 in (0.5, 1.5, 2.5):
                b = start + int(t0 * RATE)
                self.assertGreater(ac_rms(x, b, b + 4410), 3000, t0)
                self.assertAlmostEqual(tone_at(x, b, 0.3), TONE, delta=1.0)
            jb.send("\x1b")   # ESC leaves the list; the song goes on
            jb.wait_for("| Frame:")
            jb.pump(0.3)       # so that the next key is not read as Alt+q
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_the_loop_mixes_and_the_sound_thread_only_stands_in(self):
        # At the program's own fragments the playing loop mixes at each due
        # time, so its one wake does the mixing, the decode and the drawing, and
        # the sound thread sleeps; at a list prompt the loop stops mixing and the
        # thread mixes in its place, at the song's pace.
        names = ["s%02d.mp3" % i for i in range(30)]
        harness.BIN = os.environ["VINYLOX_BIN"]
        with Jukebox(args=names, files={n: song() for n in names}, own_fragments=True) as jb:
            jb.wait_for("| Frame:", timeout=15)
            jb.pump(1.0)
            sound = harness.thread_named(jb.pid, "sound")
            self.assertIsNotNone(sound, "no thread named sound")

            def measure(seconds):
                # Wakes: a preemption on a busy machine is none.
                def counts():
                    return (harness.context_switches(jb.pid, sound, wakes_only=True),
                            harness.context_switches(jb.pid, jb.pid, wakes_only=True),
                            harness.context_switches(jb.pid, wakes_only=True))

                c0, m0, t0 = counts(), len(jb.captured(0)), time.monotonic()
                end = t0 + seconds
                while time.monotonic() < end:
                    jb.pump(0.05)
                took = time.monotonic() - t0
                rates = [(b - a) / took for a, b in zip(c0, counts())]
                return rates + [(len(jb.captured(0)) - m0) / took / RATE]

            # The loop wakes once a due time; before, the sound thread woke as often, 2 ms earlier.
            thread_rate, loop_rate, process_rate, pace = measure(4.0)
            self.assertGreater(loop_rate, 5.0)
            self.assertLess(thread_rate, 0.25 * loop_rate,
                            "sound thread %.1f a second, the loop %.1f" % (thread_rate, loop_rate))
            self.assertLess(process_rate, 1.3 * loop_rate, "process %.1f a second" % process_rate)
            self.assertAlmostEqual(pace, 1.0, delta=0.05, msg="the loop mixing kept %.3f x real time" % pace)
            jb.send("m")
            jb.wait_for("Press Space to continue")
            jb.pump(0.3)
            thread_rate, _, _, pace = measure(3.0)
            self.assertGreater(thread_rate, 0.8 * loop_rate, "sound thread %.1f a second at the list" % thread_rate)
            self.assertAlmostEqual(pace, 1.0, delta=0.05, msg="at the list %.3f x real time" % pace)
            jb.send("\x1b")
            jb.wait_for("| Frame:")
            jb.pump(1.0)
            thread_rate, _, _, pace = measure(2.0)
            self.assertLess(thread_rate, 0.25 * loop_rate, "sound thread %.1f a second back in the loop" % thread_rate)
            self.assertAlmostEqual(pace, 1.0, delta=0.05, msg="back in the loop %.3f x real time" % pace)
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)


def tone_blocks(x, begin, end, freq=TONE, block=441):
    """The tone's complex amplitude in each block of x[begin:end], each taken
    against the same clock (absolute sample numbers), so that a steady tone
    gives the same phase in every block."""
    w = 2 * math.pi * freq / RATE
    out = []
    for b in range(begin, end - block + 1, block):
        re_ = im = 0.0
        for n in range(b, b + block):
            re_ += x[n] * math.cos(w * n)
            im -= x[n] * math.sin(w * n)
        out.append(complex(re_, im) * 2 / block)
    return out


def breaks_and_snr(x, begin, end):
    """Blocks of 10 ms whose phase jumps from the one before by more than 2
    degrees (a half lost or played twice moves the phase by 7 degrees at the
    least: 9216 samples are 208.98 periods), and the worst signal-to-noise of
    100 ms pieces against the one steady sine that fits the whole span."""
    blocks = tone_blocks(x, begin, end)
    jumps = [i for i in range(1, len(blocks))
             if abs(blocks[i]) < 100 or abs(blocks[i - 1]) < 100
             or abs(math.degrees(cmath_phase(blocks[i] / blocks[i - 1]))) > 2.0]
    mean = sum(blocks) / len(blocks)
    w = 2 * math.pi * TONE / RATE
    worst = float("inf")
    for b in range(begin, end - 4410 + 1, 4410):
        sig = noise = 0.0
        for n in range(b, b + 4410):
            fit = mean.real * math.cos(w * n) - mean.imag * math.sin(w * n)
            sig += fit * fit
            noise += (x[n] - fit) ** 2
        worst = min(worst, 10 * math.log10(sig / max(noise, 1e-9)))
    return jumps, worst


def cmath_phase(z):
    return math.atan2(z.imag, z.real)


def reference_decode(data):
    """The song as mpg123 decodes it, left channel."""
    p = subprocess.run(["mpg123", "-q", "-s", "-e", "s16", "-r", "44100", "--stereo", "-"], input=data,
                       capture_output=True, check=True)
    import array
    a = array.array("h")
    a.frombytes(p.stdout[: len(p.stdout) // 4 * 4])
    return a[0::2]


@unittest.skipUnless(DRIVER and os.environ.get("VINYLOX_BIN"), "the player driver and the program")
class StreamLengths(unittest.TestCase):
    """Every stream length heard as the song: a steady tone with nothing lost
    or played twice, at the song's pace, while the player's loop runs and
    while a list waits; with the program's own sound fragments, and with the
    10 ms fragments of a user's configuration (longer than a half of 144)."""

    # (stream length, options, the program's own fragments)
    LENGTHS = ((9216, (), True), (1152, ("-fast",), True), (144, ("-fast", "-fast"), True),
               (1152, ("-fast",), False), (144, ("-fast", "-fast"), False))

    @classmethod
    def setUpClass(cls):
        ref = reference_decode(song())
        _, cls.reference_snr = breaks_and_snr(ref, 2 * RATE, 6 * RATE)

    def check_span(self, x, begin, seconds, what):
        self.assertGreaterEqual(len(x), begin + int(seconds * RATE), what)
        jumps, snr = breaks_and_snr(x, begin, begin + int(seconds * RATE))
        self.assertEqual(jumps, [], "%s: breaks at blocks %s" % (what, jumps))
        # The decoder's own output against the same sine, with room for a loaded machine.
        self.assertGreater(snr, min(45.0, self.reference_snr - 20), "%s: %.1f dB (reference %.1f dB)"
                           % (what, snr, self.reference_snr))

    def test_player_loop(self):
        for length, options, own in self.LENGTHS:
            with self.subTest(stream_length=length, own_fragments=own), \
                    Player(args=options, own_fragments=own) as p:
                p.wait_for("| Frame:")
                p.settle(1.0)
                f0, m = p.frame(), p.mark()
                p.settle(4.0)
                f1, m1 = p.frame(), p.mark()
                # The frame shown moves with the sound heard (a second of it
                # is 38.3 frames), however busy the machine.
                pace = (f1 - f0) / ((m1 - m) / RATE)
                self.assertAlmostEqual(pace, RATE / 1152, delta=0.05 * RATE / 1152, msg="%d: %.1f frames/s" % (length, pace))
                self.check_span(p.captured(0), m, 3.5, "stream length %d" % length)

    def test_while_the_song_list_waits(self):
        names = ["s%02d.mp3" % i for i in range(30)]
        harness.BIN = os.environ["VINYLOX_BIN"]
        for length, options, own in self.LENGTHS:
            with self.subTest(stream_length=length, own_fragments=own), \
                    Jukebox(args=list(options) + names, files={n: song() for n in names}, own_fragments=own) as jb:
                jb.wait_for("| Frame:", timeout=15)
                end = time.monotonic() + 1.0   # past the song's onset
                while time.monotonic() < end:
                    jb.pump(0.1)
                jb.send("m")
                jb.wait_for("Press Space to continue")
                start = len(jb.captured(0))
                end = time.monotonic() + 3.5
                while time.monotonic() < end:
                    jb.pump(0.1)
                self.check_span(jb.captured(0), start, 3.0, "song list, stream length %d" % length)
                jb.send("\x1b")
                jb.wait_for("| Frame:")
                jb.pump(0.3)
                jb.send("q")
                self.assertEqual(jb.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
