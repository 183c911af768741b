# SPDX-License-Identifier: MIT
"""Start-up, the command prompt, sample pads and the ways out, on the real binary."""
import math
import os
import signal
import struct
import subprocess
import unittest
import wave

from harness import BIN, KEYS, RATE, Jukebox, alt, dominant_frequency, rms, thd_n_db, voc_bytes

BOX = {"h": "\u2500", "v": "\u2502"}


def tone_wav(path, freq=1000.0, seconds=1.0, rate=22050):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / rate)))
                          for i in range(int(seconds * rate)))
        w.writeframes(frames)


class StartUp(unittest.TestCase):
    def test_first_screen_without_configuration(self):
        with Jukebox() as jb:
            jb.wait_prompt()
            raw = jb.raw
            self.assertIn(b"\aConfiguration file VINYLOX.CFG not found!\r\n", raw)
            self.assertIn(b"Playing with ALSA\r\nDescription: ", raw)
            # The banner is green and fills three rows of exactly 80 columns.
            self.assertIn("\x1b[0;32m\u250c".encode(), raw)
            lines = jb.text().split("\n")
            top = next(i for i, l in enumerate(lines) if l.startswith("\u250c"))
            self.assertEqual(len(lines[top]), 80)
            self.assertEqual(lines[top + 1], "\u2502DOS Vinylox   Beta 09/02/2002\u2502Programmed by Orvend"
                             + " " * 28 + "\u2502")
            self.assertTrue(lines[top + 2].startswith("\u2514") and lines[top + 2].endswith("\u2518"))
            self.assertEqual(lines[top][30], "\u252c")
            self.assertEqual(lines[top + 2][30], "\u2534")
            self.assertEqual(lines[top + 3], "")
            self.assertIn("Searching songs (in c:/). Press ESC to cancel...", jb.text())
            self.assertIn("Song list loaded. 0 songs found.", jb.text())
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_long_options_answer_without_sound_or_terminal(self):
        for option, expect in (("--version", "vinylox "), ("--help", "Usage: vinylox")):
            out = subprocess.run([BIN, option], capture_output=True, text=True, timeout=10,
                                 env={"PATH": os.environ.get("PATH", "")}, stdin=subprocess.DEVNULL)
            self.assertEqual(out.returncode, 0)
            self.assertTrue(out.stdout.startswith(expect), out.stdout)

    def test_no_sound_device(self):
        env = dict(os.environ, ALSA_CONFIG_PATH="/nonexistent/asound.conf")
        out = subprocess.run([BIN], capture_output=True, timeout=20, env=env, stdin=subprocess.DEVNULL)
        self.assertEqual(out.returncode, 1)
        self.assertIn(b"-Sorry! The program hasn't found any sound card installed in your system", out.stdout)

    def test_missing_file_argument_prevents_the_scan(self):
        with Jukebox(args=["nothere.mp3", "-vumeter"]) as jb:
            jb.wait_prompt()
            self.assertIn("File nothere.mp3 not found!", jb.text())
            self.assertNotIn("Searching songs", jb.text())
            # The named file left a list of no songs: random play has nothing to play.
            self.assertNotIn("Unable", jb.command("a"))
            jb.send("\r")
            jb.wait_for("Searching songs (in c:/)...")

    def test_amplification_option(self):
        with Jukebox(args=["-a"]) as jb:
            jb.wait_prompt()
            self.assertIn("Amplification set!\nRemember: You won't be able to play samples with Alt+Num at "
                          "the same time as mp3", jb.text())

    def test_scripted_standard_input(self):
        env = dict(os.environ)
        with Jukebox() as jb:   # only for its sound configuration
            env.update({k: jb.env[k] for k in ("ALSA_CONFIG_PATH", "ALLEGRO")})
            out = subprocess.run([BIN], input=b"hk", capture_output=True, timeout=20, env=env, cwd=jb.cwd)
        self.assertEqual(out.returncode, 0)   # the end of input quits
        self.assertIn(b"-See vinylox.txt for more information...", out.stdout)
        self.assertIn(b"Invalid command. Press h to help.", out.stdout)
        self.assertNotIn(b"\x1b[", out.stdout)


class Prompt(unittest.TestCase):
    def setUp(self):
        self.jb = Jukebox().__enter__()
        self.jb.wait_prompt()

    def tearDown(self):
        self.jb.__exit__(None, None, None)

    def command(self, keys):
        return self.jb.command(keys)

    def test_help_screen_layout(self):
        out = self.command("H")
        lines = out.split("\r\n")
        start = next(i for i, l in enumerate(lines) if "\u250c" in l)
        h, v = BOX["h"], BOX["v"]
        expect = [
            " " * 13 + "\u250c" + h * 42 + "\u2510",
            " " * 13 + v + " " * 12 + "Vinylox by Orvend" + " " * 13 + v,
            " " * 13 + v + "  Supports Mp3,Mp2,Xm,S3m,Mod,CD-DA" + " " * 7 + v,
            h * 13 + "\u2534" + h * 13 + "\u252c" + h * 28 + "\u2534" + h * 22,
            "          Command          " + v + "               Description",
            h * 27 + "\u253c" + h * 51,
            "         Enter             " + v + " Search for songs in the drive specified",
            " " * 27 + v + " in VINYLOX.CFG and play a random one",
            "           d               " + v + " Change the songs drive",
        ]
        self.assertEqual(lines[start:start + len(expect)], expect)
        self.assertIn("           \u00ba               " + v + " Open/Close CD door", lines)
        self.assertIn("      BackSpace <-         " + v + " Replay the last song played on the list", lines)
        self.assertIn("        Number             " + v + " Play the song of the list with the number entered", lines)
        self.assertIn("-See vinylox.txt for more information...", lines)

    def test_waiting_at_the_prompt_takes_no_processor_time(self):
        import time
        before = self.jb.cpu_seconds(main_thread_only=True)
        time.sleep(3)
        self.assertLess(self.jb.cpu_seconds(main_thread_only=True) - before, 0.03)

    def test_invalid_and_no_list_messages(self):
        for key in ("k", KEYS["Esc"], "H\x08"[1:]):
            out = self.command(key)
            if key == "\x08":
                self.assertNotIn("Invalid", out)       # replay without a list says nothing
                self.assertNotIn("Unable", out)
            else:
                self.assertIn("Invalid command. Press h to help.", out)
        for key in ("a", "m", "t", "w", "+", "-", "*", "5"):
            self.assertIn("Unable to play any songs. Load the song list by pressing Enter and verify if any song "
                          "files were found ", self.command(key).replace("\r\n", ""), key)
        self.assertNotIn("Invalid", self.command("."))

    def test_cd_keys_without_a_disc(self):
        self.assertIn("There isn't CD inserted!", self.command("c"))
        self.assertIn("There isn't CD inserted!", self.command("X"))
        self.assertIn("Openning the CD door...", self.command("\u00ba"))
        self.assertIn("Closing the CD door...", self.command("\u00ba"))

    def test_drive_and_directory(self):
        os.makedirs(os.path.join(self.jb.cwd, "Music", "Album"))
        out = self.command("d" + "e")
        self.assertIn("New drive letter (ex:A,C,D):e", out)
        self.assertIn("Press Enter to researching for songs in the drive E:", out)
        self.command("dc")
        # An extended key names no drive, and neither its bytes run a command (F10 is 'D', PgDn 'Q').
        for key in ("F10", "PgDn"):
            out = self.command("d" + KEYS[key])
            self.assertIn("Press Enter to researching for songs in the drive C:", out, key)
            self.jb.pump(0.5)   # a byte left behind would run at the prompt by now
            self.assertEqual(self.jb.raw.count(b"New drive letter"), 1, key)
            self.assertFalse(self.jb.exited(), key)
        self.jb.send("#")
        self.jb.wait_for("Change directory \\ to:")
        out = self.command("music/album\r")
        self.assertIn("Press Enter to researching for songs in c:/Music/Album.", out)
        self.jb.send("#")
        self.jb.wait_for("Change directory c:/Music/Album to:")
        out = self.command("../../../..\r")
        self.assertIn("Press Enter to researching for songs in c:/.", out)
        out = self.command("\r")
        self.assertIn("Searching songs (in c:/)...", out)


class WaysOut(unittest.TestCase):
    def test_quit_restores_the_terminal(self):
        with Jukebox() as jb:
            jb.wait_prompt()
            self.assertEqual(jb.terminal_modes(), (False, False))
            jb.send("Q")
            self.assertEqual(jb.wait_exit(), 0)
            self.assertEqual(jb.terminal_modes(), (True, True))
            self.assertTrue(jb.raw.endswith(b"\x1b[0m\x1b[?25h\x1b[0 q") or b"\x1b[?25h" in jb.raw[-40:])

    def test_interrupt_and_other_signals(self):
        for how in ("ctrl-c", signal.SIGTERM, signal.SIGHUP, signal.SIGFPE):
            with Jukebox() as jb:
                jb.wait_prompt()
                if how == "ctrl-c":
                    jb.send("\x03")
                else:
                    jb.signal(how)
                status = jb.wait_exit()
                self.assertEqual(status, 1, how)
                if how == "ctrl-c":
                    self.assertIn("Shutting Down Vinylox... Next time press 'q' instead 'Control-C'\n"
                                  "Have a nice day :-)", jb.text())
                if how == signal.SIGFPE:
                    self.assertIn("An internal error (floating point) happened!", jb.text())
                if how != signal.SIGHUP:
                    self.assertEqual(jb.terminal_modes(), (True, True), how)


    def test_an_engine_fault_ends_through_the_way_out(self):
        # The song is deleted while it plays: going back to its start must open
        # it again by its path, which the engine cannot go on without.
        song = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "mp3",
                            "mp3_44k_st_128_id3v24.mp3")   # generated, 10 s, ID3v2.4 tag
        with open(song, "rb") as f:
            data = f.read()
        with Jukebox(args=["song.mp3"], files={"song.mp3": data}) as jb:
            jb.wait_for("| Frame:", timeout=20)
            self.assertEqual(jb.terminal_modes(), (False, False))
            os.remove(os.path.join(jb.cwd, "song.mp3"))
            jb.key("BackSpace")
            self.assertEqual(jb.wait_exit(), 255)
            self.assertEqual(jb.terminal_modes(), (True, True))
            # The message comes after the console has its colours and cursor back.
            restored = jb.raw.rfind(b"\x1b[?25h")
            self.assertGreaterEqual(restored, 0)
            self.assertTrue(jb.raw[restored:].endswith(b"could not reopen file"), jb.raw[-120:])

    def test_crash_signal_restores_the_terminal(self):
        with Jukebox() as jb:
            jb.wait_prompt()
            jb.signal(signal.SIGSEGV)
            self.assertEqual(jb.wait_exit(), -signal.SIGSEGV)
            self.assertEqual(jb.terminal_modes(), (True, True))
            self.assertIn(b"\x1b[?25h", jb.raw[-30:])

    def test_an_x_display_is_never_opened(self):
        # With a DISPLAY that cannot be reached the sound library still starts.
        with Jukebox(env={"DISPLAY": ":97"}) as jb:
            jb.wait_prompt()
            self.assertIn("Playing with ALSA", jb.text())


class Footprint(unittest.TestCase):
    MP3 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "mp3", "bounce.mp3")

    def test_playing_an_mp3_maps_no_library_it_has_no_use_for(self):
        with open(self.MP3, "rb") as f:
            song = f.read()
        # No session bus, no CD drive or image named.
        with Jukebox(args=["bounce.mp3"], files={"bounce.mp3": song},
                     env={"DBUS_SESSION_BUS_ADDRESS": "", "VINYLOX_CD": ""}) as jb:
            jb.wait_for("| Frame:", timeout=20)
            with open("/proc/%d/maps" % jb.pid) as f:
                mapped = {os.path.basename(line.split()[5]).split(".so")[0]
                          for line in f if len(line.split()) > 5}
        for used in ("libmpg123", "liballeg", "libasound"):
            self.assertIn(used, mapped)
        # libsndfile brings the FLAC, Vorbis, Opus, Ogg and MPEG encoder libraries;
        # of Allegro's driver modules only the digital sound ones are loaded, and
        # its ALSA one is not: the program's own driver plays.
        unused = ["libsystemd", "libxmp", "libsndfile", "libFLAC", "libvorbis", "libvorbisenc", "libopus",
                  "libogg", "libmp3lame", "alleg-dga2", "alleg-alsamidi", "alleg-alsadigi", "libXxf86dga"]
        # A sanitizer build takes the shared C++ runtime, and keeps libcdio once
        # loaded so that the leak checker can name it.
        if "libasan" not in mapped:
            unused += ["libstdc++", "libcdio"]
        for library in unused:
            self.assertNotIn(library, mapped)


class SamplePads(unittest.TestCase):
    def test_pads_load_and_fire(self):
        pads = "# pads\r\nmissing.wav\r\n\r\ntone.wav\nnot-a-sample.txt\n" + "y" * 300 + ".wav\ntone.wav"
        # -nomp3: the scan leaves the pads' WAV files out, which would be songs.
        with Jukebox(args=["-nomp3"], files={"SAMPLES.INI": pads}) as jb:
            tone_wav(os.path.join(jb.cwd, "tone.wav"))
            with open(os.path.join(jb.cwd, "not-a-sample.txt"), "w") as f:
                f.write("hello")
            jb.restart()
            jb.wait_prompt()
            text = jb.text()
            self.assertIn("Error loading missing.wav", text)
            self.assertIn("Sample #01:tone.wav     loaded. Trigger ALT + 1", text)
            self.assertIn("Error loading not-a-sample.txt", text)
            self.assertIn("Error loading " + "y" * 40, text)   # a 300-byte line is cut at its buffer
            self.assertIn("Sample #02:tone.wav     loaded. Trigger ALT + 2", text)
            before = len(jb.captured())
            self.assertNotIn("Playing sample", jb.command(alt(3)))   # no third pad: nothing
            self.assertIn("Playing sample n\u00ba 1", jb.command(alt(1)))
            import time
            time.sleep(1.3)
            heard = jb.captured()[before:]
            loud = [i for i, v in enumerate(heard) if abs(v) > 1000]
            self.assertTrue(loud, "the pad was not heard")
            start = loud[0]
            self.assertAlmostEqual(dominant_frequency(heard, start + 2000, start + 12000, 500, 2000), 1000, delta=25)
            self.assertGreater(rms(heard, start, start + 10000), 1000)

    def test_low_rate_pads_sound_as_clean_as_their_files(self):
        # Steady tones in VOC pads at 8000 and 11025 Hz, heard at the mixer's
        # 44.1 kHz: at their own pitch, and the tone against everything else
        # (THD+N, the median of three tenths of a second) as clean as the file
        # holds it. Mixed at their own rates they came out 1 % flat (8 kHz)
        # and 9 to 32 dB.
        pads = (  # rate, bits, tone, THD+N at least (dB): 8-bit files hold about 52 dB
            (8000, 16, 1000, 70), (11025, 16, 4000, 70), (8000, 8, 3000, 46))
        files = {"SAMPLES.INI": "".join("pad%d.voc\n" % i for i in range(len(pads)))}
        for i, (rate, bits, tone, _) in enumerate(pads):
            files["pad%d.voc" % i] = voc_bytes(rate, tone, seconds=1.0, bits=bits)
        with Jukebox(files=files) as jb:
            jb.wait_prompt()
            for i, (rate, bits, tone, least) in enumerate(pads):
                before = len(jb.captured())
                self.assertIn("Playing sample n\u00ba %d" % (i + 1), jb.command(alt(i + 1)))
                jb.pump(1.3)
                heard = jb.captured()[before:]
                start = next((j for j, v in enumerate(heard) if abs(v) > 1000), None)
                self.assertIsNotNone(start, "pad %d was not heard" % (i + 1))
                tenth = RATE // 10
                db = sorted(thd_n_db(heard[b:b + tenth], tone / RATE)
                            for b in range(start + tenth, start + 4 * tenth, tenth))
                self.assertGreater(db[1], least, "%d Hz %d-bit pad of %d Hz: %s dB"
                                   % (rate, bits, tone, ["%.1f" % d for d in db]))


if __name__ == "__main__":
    unittest.main()
