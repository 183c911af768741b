# SPDX-License-Identifier: MIT
"""FLAC, Ogg Vorbis, Opus and WAV songs on the turntable, end to end: files
made at test time with sox, flac, oggenc and opusenc, played by the player
with the real console, and checked by what is heard."""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(__file__))
from test_mp3_player import DRIVER, RATE, Player, ac_rms, longest_quiet, tone_at  # noqa: E402
import harness  # noqa: E402  (test_mp3_player puts the e2e folder on the path)
from harness import Jukebox, tone_power  # noqa: E402

# The song: four steps of five seconds, each a tone of its own, so that
# what is heard tells where the song is.
STEP_SECONDS = 5
STEPS = (1000.0, 1200.0, 1400.0, 1600.0)
BLOCK = 1152   # sample frames a frame counts for these songs


def stairs_wav(path):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = bytearray()
        phase = 0.0
        for freq in STEPS:
            for _ in range(STEP_SECONDS * RATE):
                v = struct.pack("<h", int(12000 * math.sin(phase)))
                frames += v + v
                phase += 2 * math.pi * freq / RATE
        w.writeframes(bytes(frames))


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# (file name, how it is made from the 44.1 kHz 16-bit stereo WAV, rate, header line's end)
FORMATS = (
    ("song.flac", lambda src, out: run("flac", "--silent", "-f", src, "-o", out), 44100,
     "Stereo  | FLAC 16-bit 2 channels"),
    ("hires.flac", lambda src, out: (run("sox", src, "-r", "96000", "-b", "24", out + ".wav"),
                                     run("flac", "--silent", "-f", out + ".wav", "-o", out)), 96000,
     "Stereo  | FLAC 24-bit 2 channels"),
    # The tone in the centre channel alone: the mix-down puts it left and right.
    ("surround.flac", lambda src, out: (run("sox", src, out + ".wav", "remix", "0", "0", "1", "0", "0", "0"),
                                        run("flac", "--silent", "-f", out + ".wav", "-o", out)), 44100,
     "Stereo  | FLAC 16-bit 6 channels"),
    ("song.ogg", lambda src, out: run("oggenc", "-Q", "-q", "5", src, "-o", out), 44100,
     "Stereo  | Ogg Vorbis float 2 channels"),
    ("song.opus", lambda src, out: run("opusenc", "--quiet", "--bitrate", "128", src, out), 48000,
     "Stereo  | Opus float 2 channels"),
    ("mono.wav", lambda src, out: run("sox", src, "-r", "8000", "-c", "1", "-e", "floating-point", "-b", "32", out),
     8000, "Mono  | WAV 32-bit float 1 channel"),
    ("studio.wav", lambda src, out: run("sox", src, "-r", "192000", "-b", "24", out), 192000,
     "Stereo  | WAV 24-bit 2 channels"),
)


def step_tone(frame, rate):
    """The tone of the song at the start of a frame."""
    return STEPS[min(len(STEPS) - 1, int(frame * BLOCK / rate) // STEP_SECONDS)]


@unittest.skipUnless(DRIVER, "MP3_PLAYER_DRIVER names the player driver")
class FormatSongs(unittest.TestCase):
    """The stairs song in every format, made once for the class's tests."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="vinylox-formats-")
        src = os.path.join(cls.folder, "stairs.wav")
        stairs_wav(src)
        cls.songs = {}
        for name, make, _, _ in FORMATS:
            out = os.path.join(cls.folder, name)
            make(src, out)
            with open(out, "rb") as f:
                cls.songs[name] = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def heard(self, p, after=0.25, seconds=0.3):
        """The step whose tone is heard from `after` seconds past now, with
        nine tenths of the power of the four tones in it."""
        m = p.mark()
        p.settle(after + seconds + 0.2)
        x, begin = p.captured(0), m + int(after * RATE)
        power = [tone_power(x, f, begin, begin + int(seconds * RATE)) for f in STEPS]
        loudest = max(range(len(STEPS)), key=lambda i: power[i])
        self.assertGreater(power[loudest], 0.9 * sum(power), "no one step is heard")
        return STEPS[loudest]


class Formats(FormatSongs):
    def test_tone_pitch_and_seeks_are_heard(self):
        for name, _, rate, header in FORMATS:
            with self.subTest(song=name), Player(files={name: self.songs[name]}, songs=(name,)) as p:
                p.wait_for("| Frame:")
                self.assertIn("Kbits/s at %d Hz in %s" % (rate, header), p.text())
                self.assertRegex(p.status_line(), r"Time: 00:0\d/00:20 ")
                p.settle(0.6)
                x = p.captured(0)
                m = len(x)
                before = tone_at(x, m - int(0.4 * RATE), 0.4)
                self.assertAlmostEqual(before, STEPS[0], delta=0.5)
                # Both channels carry the tone, the centre channel's mixed
                # down at a third of its level (0.707 of the weights 1 + 0.707 + 0.707).
                self.assertGreater(ac_rms(p.captured(1), m - 4410, m), 1000)
                self.assertGreater(ac_rms(x, m - 4410, m), 1000)
                # Two pitch steps up, heard in the ratio the pitch line gives.
                p.raw = b""
                p.press("F6")
                p.press("F6")
                p.wait_for("+0.3", raw=True)
                shown = re.search(r"(\d+)/(\d+) \+0\.3", p.raw.decode("latin-1"))
                ratio = int(shown.group(1)) / int(shown.group(2))
                self.assertEqual(int(shown.group(2)), rate)
                m = p.mark()
                p.settle(0.7)
                heard = tone_at(p.captured(0), m + int(0.2 * RATE), 0.4)
                self.assertAlmostEqual(heard / before, ratio, delta=0.0006, msg="%.2f Hz" % heard)
                p.raw = b""
                p.press("f")
                p.wait_for(" 0.0%", raw=True)
                # Right: five seconds on, into the second step.
                a = p.frame()
                p.press("Right")
                tone = self.heard(p)
                b = p.frame()
                self.assertGreaterEqual(b - a, rate * 5 // BLOCK)
                self.assertEqual(tone, step_tone(a + rate * 5 // BLOCK, rate), "frame %d" % b)
                # PgUp: back a minute, to the first frame.
                p.press("PgUp")
                self.assertEqual(self.heard(p), STEPS[0])
                self.assertLess(p.frame() * BLOCK / rate, 1.5)
                p.send("a")
                p.wait_for("ended: 97")


class TurntableKeys:
    """The turntable's keys on the formats of a class below (two classes, which
    ctest runs side by side)."""
    formats = ()

    def test_the_turntable_keys_are_heard(self):
        """Mute, pause, surround, pan, backwards and forwards play, the
        platter's stop and start, backspin, the time stretch and the
        bookmark, on each format."""
        for name, _, rate, _ in self.formats:
            with self.subTest(song=name), Player(files={name: self.songs[name]}, songs=(name,)) as p:
                def level(after=0.3, seconds=0.3, channel=0):
                    m = p.mark()
                    p.settle(after + seconds + 0.1)
                    return ac_rms(p.captured(channel), m + int(after * RATE), m + int((after + seconds) * RATE))

                p.wait_for("| Frame:")
                p.settle(0.5)
                loud = level()
                self.assertGreater(loud, 1000)
                # The stretch: shown on the status line, the pitch kept (in the first step).
                p.send("p")
                p.wait_for("TS 01")
                p.settle(0.6)
                self.assertAlmostEqual(tone_at(p.captured(0), p.mark() - int(0.45 * RATE)), STEPS[0], delta=1.5)
                p.send("o")
                p.wait_for("TS 00")
                for key, back in (("F8", "F8"), ("/", "/")):   # mute, pause
                    p.press(key)
                    self.assertLess(level(), 1.0, key)
                    p.press(back)
                    self.assertGreater(level(), 0.7 * loud, key)
                # Surround: the right channel of a stereo song the inverse of the left.
                p.send("s")
                p.wait_for("Surround On ")
                m = p.mark()
                p.settle(0.6)
                left, right = p.captured(0), p.captured(1)
                window = range(m + int(0.25 * RATE), m + int(0.35 * RATE))
                alike = sum(left[i] * right[i] for i in window) / sum(left[i] ** 2 for i in window)
                self.assertLess(alike, -0.5) if "Mono" not in p.text() else self.assertGreater(alike, 0.5)
                p.send("s")
                p.wait_for("Surround OFF")
                # Pan all the way left: the right channel falls.
                for _ in range(20):
                    p.press("F3")
                p.settle(0.3)
                self.assertLess(level(channel=1), 0.5 * level(channel=0))
                p.raw = b""
                for _ in range(20):
                    p.press("F4")
                    p.settle(0.02)
                    if b"Panning=Center" in p.raw:
                        break
                self.assertIn(b"Panning=Center", p.raw)
                # Backwards and forwards again: the tone goes on.
                p.press("F10")
                self.assertGreater(level(), 0.7 * loud)
                p.press("F9")
                p.settle(0.3)
                a = p.frame()
                p.settle(0.4)
                self.assertGreater(p.frame(), a)
                # The platter stops (silence, the frame held) and starts again; a backspin plays on.
                p.send(" ")
                p.wait_for("STOP!")
                p.settle(1.5)
                a = p.frame()
                self.assertLess(level(), 1.0)
                self.assertEqual(p.frame(), a)
                p.send(" ")
                p.wait_for("GO!")
                p.settle(1.5)
                p.press("Tab")
                p.settle(1.0)
                self.assertGreater(level(), 0.7 * loud)
                # The bookmark: End stores the frame heard, Home comes back to it.
                p.press("End")
                p.settle(0.3)
                with open(os.path.join(p.cwd, "framemp3.cfg"), "rb") as f:
                    stored = struct.unpack("<iH", f.read())[0]
                p.press("PgUp")
                p.settle(0.5)
                m = p.mark()
                p.press("Home")
                p.settle(0.4)
                # Within the frames played since the key, counted in the sound
                # heard (so a busy machine's longer wait is allowed for); the
                # frame shown leads the sound captured by what is mixed ahead of
                # it (some 0.12 s here), and play goes on from the frame after.
                shown, since = p.frame(), (p.mark() - m) / RATE
                self.assertLessEqual(abs(shown - stored), int((since + 0.2) * rate / BLOCK) + 2,
                                     "%.2f s heard" % since)
                p.send("a")
                p.wait_for("ended: 97")


# The texts in UTF-8: the title's accented letters are read as one letter each.
TAG = {"title": "Tone d'\u00e9t\u00e9", "artist": "Test Band", "album": "Signals", "date": "1999-06-01",
       "genre": "Pop", "comment": "made by a test"}


def wav_with_info(src, out):
    """The WAV with a LIST INFO chunk after its data (name, artist, product,
    creation date, genre, comment), as recorders write it."""
    with open(src, "rb") as f:
        riff = f.read()
    entries = b""
    for key, field in (("INAM", "title"), ("IART", "artist"), ("IPRD", "album"), ("ICRD", "date"),
                       ("IGNR", "genre"), ("ICMT", "comment")):
        text = TAG[field].encode() + b"\0"
        if len(text) % 2:
            text += b"\0"
        entries += key.encode() + struct.pack("<I", len(text)) + text
    chunk = b"LIST" + struct.pack("<I", 4 + len(entries)) + b"INFO" + entries
    body = riff[8:] + chunk
    with open(out, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


# (file name, how it is tagged)
TAGGED = (
    ("tagged.flac", lambda src, out: run("flac", "--silent", "-f", *[a for k, v in TAG.items()
                                                                     for a in ("-T", "%s=%s" % (k.upper(), v))],
                                        src, "-o", out)),
    ("tagged.ogg", lambda src, out: run("oggenc", "-Q", "-t", TAG["title"], "-a", TAG["artist"], "-l", TAG["album"],
                                        "-d", TAG["date"], "-G", TAG["genre"], "-c", "COMMENT=" + TAG["comment"],
                                        src, "-o", out)),
    ("tagged.opus", lambda src, out: run("opusenc", "--quiet", "--title", TAG["title"], "--artist", TAG["artist"],
                                         "--album", TAG["album"], "--date", TAG["date"], "--genre", TAG["genre"],
                                         "--comment", "COMMENT=" + TAG["comment"], src, out)),
    ("tagged.wav", wav_with_info),
)


@unittest.skipUnless(os.environ.get("VINYLOX_BIN"), "VINYLOX_BIN names the program")
class FlacTurntableKeys(TurntableKeys, FormatSongs):
    formats = FORMATS[:3]


class OtherTurntableKeys(TurntableKeys, FormatSongs):
    formats = FORMATS[3:]


class Tags(unittest.TestCase):
    """Vorbis comments and WAV INFO chunks where ID3 tags are shown."""

    def test_tag_line_and_song_information(self):
        folder = tempfile.mkdtemp(prefix="vinylox-tags-")
        self.addCleanup(shutil.rmtree, folder, True)
        src = os.path.join(folder, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", "4", "sine", "1000",
                                "vol", "0.3"], check=True)
        harness.BIN = os.environ["VINYLOX_BIN"]
        for name, make in TAGGED:
            out = os.path.join(folder, name)
            make(src, out)
            with open(out, "rb") as f:
                data = f.read()
            with self.subTest(song=name), Jukebox(args=[name], files={name: data}) as jb:
                jb.wait_for("| Frame:", timeout=15)
                raw = jb.raw.decode("utf-8", "replace")
                self.assertIn("Artist:%-30s  Song:%-30s\n\rStyle: %s" % ("Test Band", "Tone d'\u00e9t\u00e9", "Pop"), raw)
                jb.send("i")
                jb.wait_for("Comment :")
                text = jb.text()
                for line in ("Filename: " + name, "Title   : Tone d'\u00e9t\u00e9", "Artist  : Test Band",
                             "Album   : Signals", "Year    : 1999", "Style   : Pop",
                             "Comment : made by a test"):
                    self.assertIn(line, text)
                jb.send("q")
                self.assertEqual(jb.wait_exit(), 0)


@unittest.skipUnless(os.environ.get("VINYLOX_BIN"), "VINYLOX_BIN names the program")
class Gapless(unittest.TestCase):
    """Two halves of one tone, played one after the other, join without a gap."""

    def halves(self, folder, encode):
        whole = os.path.join(folder, "whole.wav")
        run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", whole, "synth", "6", "sine", "440", "vol", "0.4")
        names = []
        for k, trim in enumerate((("0", "3"), ("3",))):
            half = os.path.join(folder, "half%d.wav" % k)
            run("sox", whole, half, "trim", *trim)
            names.append(encode(half, os.path.join(folder, "%d" % (k + 1))))
        files = {}
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                files[n] = f.read()
        return names, files

    def test_two_halves_of_a_tone_join_without_a_gap(self):
        encoders = (
            ("MP3", lambda src, out: (run("lame", "--quiet", "-b", "128", src, out + ".mp3"), out + ".mp3")[1]),
            ("FLAC", lambda src, out: (run("flac", "--silent", "-f", src, "-o", out + ".flac"), out + ".flac")[1]),
        )
        harness.BIN = os.environ["VINYLOX_BIN"]
        for kind, encode in encoders:
            folder = tempfile.mkdtemp(prefix="vinylox-gapless-")
            self.addCleanup(shutil.rmtree, folder, True)
            names, files = self.halves(folder, lambda src, out: os.path.basename(encode(src, out)))
            with self.subTest(kind=kind), Jukebox(args=names, files=files) as jb:
                jb.wait_for("Playing: #2 " + names[1], timeout=15)
                jb.wait_for("| Frame:", timeout=5)
                # The second song plays out: the prompt comes back, and what
                # was mixed last reaches the capture.
                jb.wait_prompt(timeout=10)
                for _ in range(10):
                    jb.pump(0.05)
                x = jb.captured(0)
                loud = [i for i, v in enumerate(x) if abs(v) > 300]
                first, last = loud[0], loud[-1]
                # Six seconds of tone (to a cycle of 440 Hz), no quiet run over a millisecond.
                self.assertAlmostEqual((last - first) / RATE, 6.0, delta=0.003)
                self.assertEqual(longest_quiet(x, first, last, 300, int(0.001 * RATE)), 0)
                self.assertAlmostEqual(tone_at(x, first + 3 * RATE - 8820, 0.4, 400, 480), 440, delta=0.5)


if __name__ == "__main__":
    unittest.main()
