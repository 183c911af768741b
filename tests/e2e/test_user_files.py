# SPDX-License-Identifier: MIT
"""Files as users bring them, on the real binary: configuration files in lower case, a hidden
song named on the command line, modules short of a few bytes, and Unreal packages by their own
.umx name."""
import io
import math
import os
import struct
import time
import unittest
import wave

from harness import Jukebox, rms

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "modules")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def tone_wav_bytes(freq=1000.0, seconds=0.5, rate=22050):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / rate)))
                               for i in range(int(seconds * rate))))
    return out.getvalue()


class LowerCaseNames(unittest.TestCase):
    def test_configuration_and_sample_list_in_lower_case(self):
        files = {"vinylox.cfg": "Drive=d\r\nCD=1\r\nPitch=1.6\r\nVolume=200\r\n",
                 "samples.ini": "tone.wav\r\n", "tone.wav": tone_wav_bytes(),
                 "songs/empty.txt": ""}
        with Jukebox(files=files) as jb:
            jb.env["VINYLOX_DRIVE_D"] = os.path.join(jb.cwd, "songs")
            jb.restart()
            jb.wait_prompt()
            text = jb.text()
            self.assertNotIn("Configuration file VINYLOX.CFG not found!", text)
            self.assertIn("Searching songs (in d:/)", text)   # the song drive the file names
            self.assertIn("Sample #01:tone.wav     loaded. Trigger ALT + 1", text)
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_a_hidden_file_named_on_the_command_line_is_played(self):
        with Jukebox(args=[".h.mp3"], files={".h.mp3": b"not an mpeg stream\n" * 8}) as jb:
            jb.wait_prompt()
            text = jb.text()
            self.assertNotIn("File .h.mp3 not found!", text)
            self.assertIn("Playing: #1 .h.mp3", text)
            self.assertNotIn("Searching songs", text)


class ModulesAsCollectionsHoldThem(unittest.TestCase):
    def heard_while_playing(self, name, data, song_name):
        with Jukebox(args=[name], files={name: data}) as jb:
            jb.wait_for("Song name:" + song_name)
            jb.wait_for("Pattern: ")
            begin = len(jb.captured())
            deadline = time.time() + 2.0
            while time.time() < deadline:
                jb.pump()
            heard = jb.captured()[begin:]
            self.assertNotIn("is not a valid module type", jb.text())
            self.assertNotIn("is not a supported file format", jb.text())
            jb.send("q")
            jb.wait_exit()
            return rms(heard)

    def test_modules_short_by_a_few_bytes_play(self):
        for name, title, cut in (("mph.xm", "VoR Theme", 7), ("loser.s3m", "Mission failed", 16), ("tuxr.mod", "Tux: AQFH", 1)):
            with self.subTest(name=name):
                whole = fixture(name)
                self.assertGreater(self.heard_while_playing(name, whole[:-cut], title), 200)

    def test_an_unreal_package_plays_by_its_own_name(self):
        self.assertGreater(self.heard_while_playing("Loser.UMX", fixture("loser.umx"), "Mission failed"), 200)


if __name__ == "__main__":
    unittest.main()
