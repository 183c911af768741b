# SPDX-License-Identifier: MIT
"""The media player service on a session bus of the test's own (dbus-daemon),
driven with playerctl as a desktop would drive it: what is shown, what is heard."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import RATE, Jukebox, dominant_frequency, rms
from test_modules import tone_mod

MAKE_DISC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cdaudio", "make_disc.sh")

bus = None
address = None
songs = {}
images = None


def mp3(freq, seconds, tags=()):
    return harness.mp3_bytes(freq, seconds, RATE, lame=("-b", "128", *tags))


def setUpModule():
    global bus, address, images
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    songs["tagged.mp3"] = mp3(440, 40, ("--id3v1-only", "--tt", "Song A", "--ta", "Caf\xe9 Band", "--tl", "Tones"))
    songs["plain.mp3"] = mp3(660, 40)
    # ID3v2 only (lame writes UTF-16 for what Latin-1 lacks): texts beyond Latin-1.
    songs["unicode.mp3"] = mp3(440, 20, ("--id3v2-only", "--id3v2-utf16", "--tt", "D\u00e9j\u00e0 vu \u2014 \u00c7a va",
                                         "--ta", "\u041c\u0443\u0437\u044b\u043a\u0430", "--tl", "\u65e5\u672c\u8a9e"))
    images = tempfile.mkdtemp(prefix="vinylox-mpris-cd-")
    subprocess.run(["sh", MAKE_DISC, images, "disc", "audio:440:20", "audio:1000:20"], check=True)


def tearDownModule():
    bus.terminate()
    bus.wait()
    bus.stdout.close()
    shutil.rmtree(images, ignore_errors=True)


def playerctl(*args, env=None):
    e = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    e.update(env or {})
    r = subprocess.run(["playerctl", "-p", "vinylox", *args], capture_output=True, text=True, env=e, timeout=20)
    return r.stdout.strip()


def player_property(name):
    """A property of the Player interface as busctl prints it ("d 1", "b true")."""
    r = subprocess.run(["busctl", "--address=" + address, "get-property", "org.mpris.MediaPlayer2.vinylox",
                        "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", name],
                       capture_output=True, text=True, timeout=20)
    return r.stdout.strip()


FRAME_S = 1152 / RATE   # one MPEG frame of the test songs


def on_bus(**env):
    return dict({"DBUS_SESSION_BUS_ADDRESS": address}, **env)


class BusCase(unittest.TestCase):
    def until(self, jb, query, wanted, timeout=10.0):
        """Asks playerctl until the answer is wanted (a text, or a test of the text)."""
        end = time.monotonic() + timeout
        while True:
            jb.pump(0.05)   # keep reading the screen: a program blocked on output stops its sound
            got = playerctl(*query)
            if (wanted(got) if callable(wanted) else got == wanted):
                return got
            if time.monotonic() > end:
                self.fail("playerctl %s gave %r; screen:\n%s" % (" ".join(query), got, jb.text()))
            jb.pump(0.1)

    def idle(self, *jukeboxes, seconds):
        """Lets time pass while the screens are read."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for jb in jukeboxes:
                jb.pump(0.02)

    def heard(self, jb, seconds):
        """The left channel of the next seconds of sound, read while the screen is pumped."""
        begin = len(jb.captured())
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            jb.pump(0.05)
        return jb.captured()[begin:]

    def rate(self, jb, wanted, timeout=10.0):
        """Rate as busctl reads it, once wanted(rate) holds."""
        end = time.monotonic() + timeout
        while True:
            jb.pump(0.05)
            got = float(player_property("Rate").split()[1])
            if wanted(got):
                return got
            if time.monotonic() > end:
                self.fail("Rate stays %r; screen:\n%s" % (got, jb.text()))

    def position(self, jb):
        return float(self.until(jb, ("position",), lambda t: re.fullmatch(r"[0-9.]+", t) is not None))


class Mp3Song(BusCase):
    def test_status_metadata_position_seek_pause_volume_next_and_stop(self):
        with Jukebox(args=["tagged.mp3", "plain.mp3"], files=songs, env=on_bus()) as jb:
            jb.wait_for("Frame:")
            self.until(jb, ("status",), "Playing")
            meta = playerctl("metadata")
            print("\n" + meta)
            self.assertRegex(meta, r"vinylox mpris:trackid +'/org/vinylox/song/1'")
            self.assertRegex(meta, r"vinylox xesam:title +Song A")
            self.assertRegex(meta, r"vinylox xesam:artist +Caf\u00e9 Band")   # Latin-1 in the tag, UTF-8 on the bus
            self.assertRegex(meta, r"vinylox xesam:album +Tones")
            self.assertRegex(meta, r"vinylox xesam:url +file://%s/tagged.mp3" % re.escape(jb.cwd))
            self.assertRegex(meta, r"vinylox mpris:length +40\d{6}")

            # Position follows the heard frame.
            first = self.position(jb)
            self.idle(jb, seconds=1.0)
            second = self.position(jb)
            self.assertGreater(second - first, 0.6)
            self.assertLess(second - first, 1.6)

            # The signals a desktop widget follows, watched from here on.
            signals = tempfile.TemporaryFile(mode="w+")
            monitor = subprocess.Popen(["dbus-monitor", "--session", "type='signal',path='/org/mpris/MediaPlayer2'"],
                                       stdout=signals, stderr=subprocess.DEVNULL,
                                       env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
            self.idle(jb, seconds=0.5)

            # SetPosition and Seek jump as the frame counter shows.
            playerctl("position", "20")
            jb.wait_for("Time: 00:2")
            self.assertGreaterEqual(self.position(jb), 20.0)
            self.assertLess(self.position(jb), 22.0)
            playerctl("position", "5-")
            jb.wait_for("Time: 00:1")
            at = self.position(jb)
            self.assertGreaterEqual(at, 15.0)
            self.assertLess(at, 18.0)

            # Play-pause as the pause key: silence and the word on screen, then the tone again.
            playerctl("play-pause")
            jb.wait_for("Paused")
            self.until(jb, ("status",), "Paused")
            self.idle(jb, seconds=0.3)
            self.assertLess(rms(self.heard(jb, 0.5)), 50)
            playerctl("pause")   # already paused: nothing changes
            self.idle(jb, seconds=0.3)
            self.assertEqual(playerctl("status"), "Paused")
            playerctl("play")
            self.until(jb, ("status",), "Playing")
            self.idle(jb, seconds=0.3)
            loud = self.heard(jb, 0.5)
            self.assertGreater(rms(loud), 1000)
            self.assertAlmostEqual(dominant_frequency(loud, 0, 8820, 300, 800), 440, delta=5)

            # Volume: 0.5 is 128 of 255, shown and heard as the volume keys would.
            playerctl("volume", "0.5")
            jb.wait_for("Volumen:128")
            self.assertEqual(self.until(jb, ("volume",), lambda t: t.startswith("0.50")), "0.501961")
            self.idle(jb, seconds=0.3)
            self.assertAlmostEqual(rms(self.heard(jb, 0.5)) / rms(loud), 128 / 255, delta=0.06)

            # Next: the song ends as if by itself and ordered play goes on.
            playerctl("next")
            self.until(jb, ("metadata", "xesam:title"), "plain.mp3")
            self.idle(jb, seconds=0.5)
            self.assertAlmostEqual(dominant_frequency(self.heard(jb, 0.5), 0, 8820, 300, 800), 660, delta=5)
            self.assertEqual(playerctl("metadata", "mpris:trackid").strip("'"), "/org/vinylox/song/2")

            # Stop as '.': the song ends quietly and the prompt follows.
            playerctl("stop")
            jb.wait_prompt()
            self.until(jb, ("status",), "Stopped")
            self.assertEqual(playerctl("metadata"), "")
            self.assertNotIn("Invalid command", jb.text())
            self.idle(jb, seconds=0.3)
            self.assertLess(rms(self.heard(jb, 0.5)), 50)

            # Seeked after the jump to 20 s (the frame holding it), PropertiesChanged at the pause.
            self.idle(jb, seconds=0.3)
            monitor.terminate()
            monitor.wait()
            signals.seek(0)
            seen = signals.read()
            signals.close()
            jumps = [int(v) for v in re.findall(r"member=Seeked\n\s+int64 (-?\d+)", seen)]
            self.assertTrue(any(19900000 <= v <= 20100000 for v in jumps), jumps)
            self.assertRegex(seen, r"member=PropertiesChanged\n(\s+.*\n)*?\s+string \"PlaybackStatus\"\n"
                                   r"\s+variant\s+string \"Paused\"")
            self.assertRegex(seen, r"string \"Metadata\"(\n.*)*?string \"xesam:title\"\n\s+variant\s+string \"plain.mp3\"")

            # At the prompt Play is BackSpace: the last song played on the list again.
            playerctl("play")
            self.until(jb, ("metadata", "xesam:title"), "plain.mp3")
            self.until(jb, ("status",), "Playing")
            playerctl("stop")
            jb.wait_prompt()
            playerctl("-a", "stop")
            # Quit as 'q' at the prompt.
            subprocess.run(["dbus-send", "--session", "--dest=org.mpris.MediaPlayer2.vinylox", "--type=method_call",
                            "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"],
                           env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address), check=True)
            self.assertEqual(jb.wait_exit(), 0)


class DeckPicture(BusCase):
    def test_texts_as_written_on_the_bus_and_on_a_utf8_screen(self):
        with Jukebox(args=["unicode.mp3"], files=songs, env=on_bus()) as jb:
            jb.wait_for("Frame:")
            self.until(jb, ("metadata", "xesam:title"), "D\u00e9j\u00e0 vu \u2014 \u00c7a va")
            self.assertEqual(playerctl("metadata", "xesam:artist"), "\u041c\u0443\u0437\u044b\u043a\u0430")
            self.assertEqual(playerctl("metadata", "xesam:album"), "\u65e5\u672c\u8a9e")
            # The header pads the artist to its 30 columns by characters.
            self.assertIn("Artist:\u041c\u0443\u0437\u044b\u043a\u0430" + " " * 24 + "  Song:D\u00e9j\u00e0 vu",
                          jb.text())

    def test_seeks_land_on_the_nearest_frame_and_small_seeks_add_up(self):
        with Jukebox(args=["plain.mp3"], files=songs, env=on_bus()) as jb:
            jb.wait_for("Frame:")
            # The platter stopped, the position moves only by the seeks.
            jb.send(" ")
            jb.wait_for("STOP!")
            self.until(jb, ("status",), "Paused")
            signals = tempfile.TemporaryFile(mode="w+")
            monitor = subprocess.Popen(["dbus-monitor", "--session", "type='signal',member='Seeked'"],
                                       stdout=signals, stderr=subprocess.DEVNULL,
                                       env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
            self.idle(jb, seconds=0.5)
            playerctl("position", "10")
            # 10 s is 382.8 frames: frame 383 is the nearest.
            at = float(self.until(jb, ("position",), lambda t: re.fullmatch(r"[0-9.]+", t) and float(t) > 9.5))
            self.assertAlmostEqual(at, 383 * FRAME_S, delta=2e-6)
            # 100 x 10 ms is one second: each seek is less than a frame, and they add up.
            for _ in range(100):
                playerctl("position", "0.01+")
                jb.pump(0.01)
            self.idle(jb, seconds=0.3)
            at = self.position(jb)
            self.assertLessEqual(abs(at - 11.0), FRAME_S / 2 + 1e-6, at)
            for _ in range(5):
                playerctl("position", "2+")
                jb.pump(0.01)
            self.idle(jb, seconds=0.3)
            at = self.position(jb)
            self.assertLessEqual(abs(at - 21.0), FRAME_S / 2 + 1e-6, at)
            monitor.terminate()
            monitor.wait()
            signals.seek(0)
            jumps = [int(v) for v in re.findall(r"member=Seeked\n\s+int64 (-?\d+)", signals.read())]
            signals.close()
            # Seeked tells where each seek landed: the last one where the position stands.
            self.assertEqual(len(jumps), 106, jumps[:8])
            self.assertAlmostEqual(jumps[0], 383 * FRAME_S * 1e6, delta=2)
            self.assertAlmostEqual(jumps[-1] / 1e6, at, delta=2e-6)

    def test_rate_follows_the_platter_and_a_stopped_platter_is_paused(self):
        with Jukebox(args=["plain.mp3"], files=songs, env=on_bus()) as jb:
            jb.wait_for("Frame:")
            self.until(jb, ("status",), "Playing")
            self.assertEqual(player_property("Rate"), "d 1")
            jb.key("F6")
            base, rate = map(int, re.search(r"(\d+)/(\d+) \+", jb.wait_for("%")).groups())
            self.assertGreater(base, rate)
            got = self.rate(jb, lambda r: r != 1.0)
            self.assertAlmostEqual(got, base / rate, delta=1e-5)   # busctl prints six digits
            self.assertGreaterEqual(float(player_property("MaximumRate").split()[1]), got)
            # The platter stopped: Paused, the position stands, and Play starts it again.
            jb.send(" ")
            jb.wait_for("STOP!")
            self.until(jb, ("status",), "Paused")
            self.idle(jb, seconds=1.0)
            first = self.position(jb)
            self.idle(jb, seconds=1.0)
            self.assertEqual(self.position(jb), first)
            self.assertAlmostEqual(float(player_property("Rate").split()[1]), base / rate, delta=1e-5)
            playerctl("play")
            jb.wait_for("GO!")
            self.until(jb, ("status",), "Playing")
            self.idle(jb, seconds=1.0)
            self.assertGreater(self.position(jb) - first, 0.3)
            self.idle(jb, seconds=0.3)
            self.assertAlmostEqual(dominant_frequency(self.heard(jb, 0.5), 0, 8820, 300, 1200), 660 * base / rate,
                                   delta=8)

    def test_a_played_out_list_cannot_play(self):
        with Jukebox(args=["empty.mp3"], files={"empty.mp3": b""}, env=on_bus()) as jb:
            jb.wait_prompt()
            self.until(jb, ("status",), "Stopped")
            self.assertEqual(player_property("CanPlay"), "b false")
            playerctl("play")
            self.idle(jb, seconds=0.5)
            self.assertEqual(playerctl("status"), "Stopped")
            # '+' starts the list again: the song after the last is the first.
            self.assertIn("Playing: #1 empty.mp3", jb.command("+"))
            self.assertEqual(player_property("CanPlay"), "b false")


class ModuleAndCd(BusCase):
    def test_module_metadata_and_stop(self):
        with Jukebox(args=["tone.mod"], files={"tone.mod": tone_mod(orders=60)}, env=on_bus()) as jb:
            jb.wait_for("Pattern:")
            self.until(jb, ("status",), "Playing")
            meta = playerctl("metadata")
            print("\n" + meta)
            self.assertRegex(meta, r"vinylox xesam:title +on-off tone")
            self.assertRegex(meta, r"vinylox xesam:url +file://%s/tone.mod" % re.escape(jb.cwd))
            self.assertEqual(playerctl("metadata", "mpris:trackid").strip("'"), "/org/vinylox/song/1")
            # The position is the heard one, in the song's own time.
            first = self.position(jb)
            self.idle(jb, seconds=1.5)
            self.assertGreater(self.position(jb) - first, 1.0)
            self.assertLess(self.position(jb) - first, 2.2)
            playerctl("play-pause")
            jb.wait_for("Paused")
            self.until(jb, ("status",), "Paused")
            playerctl("play-pause")
            self.until(jb, ("status",), "Playing")
            playerctl("stop")
            jb.wait_prompt()
            self.until(jb, ("status",), "Stopped")

    def test_cd_track_metadata_seek_and_next(self):
        with Jukebox(env=on_bus(VINYLOX_CD=os.path.join(images, "disc.cue"))) as jb:
            jb.wait_prompt()
            self.until(jb, ("status",), "Stopped")
            jb.send("c")
            jb.wait_for("Frame #")
            self.until(jb, ("status",), "Playing")
            meta = playerctl("metadata")
            print("\n" + meta)
            self.assertRegex(meta, r"vinylox xesam:title +CD track 1")
            start, end = map(int, re.search(r"From frame (\d+) to (\d+)", jb.text()).groups())
            self.assertRegex(meta, r"vinylox mpris:length +%d\n" % ((end - start) * 1000000 // 75))
            self.assertEqual(playerctl("metadata", "mpris:trackid").strip("'"), "/org/vinylox/cd/1")
            playerctl("position", "12")
            jb.wait_for("Time: 00:12/")
            self.assertGreaterEqual(self.position(jb), 12.0)
            playerctl("next")
            self.until(jb, ("metadata", "xesam:title"), "CD track 2")
            jb.wait_for("Playing: CD Track #2")
            self.idle(jb, seconds=0.4)
            self.assertAlmostEqual(dominant_frequency(self.heard(jb, 0.5), 0, 8820, 700, 1300), 1000, delta=8)


class Quiet(BusCase):
    def test_off_taken_or_absent_the_program_runs_without_a_word(self):
        for env in ({"VINYLOX_MPRIS": "0", "DBUS_SESSION_BUS_ADDRESS": address},
                    {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}):
            with self.subTest(env=env):
                with Jukebox(args=["tagged.mp3"], files=songs, env=env) as jb:
                    jb.wait_for("Frame:")
                    self.idle(jb, seconds=0.5)
                    self.assertEqual(subprocess.run(["playerctl", "-l"], capture_output=True, text=True,
                                                    env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
                                                    ).stdout.strip(), "")
                    self.assertNotRegex(jb.text(), r"(?i)bus|mpris|fail|error")
                    self.assertGreater(rms(self.heard(jb, 0.5)), 1000)
        # The name taken: the second program plays on, quiet, and the first keeps the name.
        with Jukebox(args=["tone.mod"], files={"tone.mod": tone_mod(orders=60)}, env=on_bus()) as first:
            first.wait_for("Pattern:")
            self.until(first, ("status",), "Playing")
            with Jukebox(args=["tagged.mp3"], files=songs, env=on_bus()) as second:
                second.wait_for("Frame:")
                self.idle(first, second, seconds=1.0)
                self.assertNotRegex(second.text(), r"(?i)bus|mpris|fail|error")
                self.assertEqual(playerctl("metadata", "xesam:title"), "on-off tone")
                self.assertGreater(rms(self.heard(second, 0.5)), 1000)


if __name__ == "__main__":
    unittest.main()
