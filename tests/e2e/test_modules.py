# SPDX-License-Identifier: MIT
"""The module player on the real binary: its screen, its keys heard, refusals."""
import array
import ctypes
import ctypes.util
import os
import re
import struct
import time
import unittest

from harness import KEYS, RATE, Jukebox, dominant_frequency, rms

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "modules")


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def tone_mod(orders=2):
    """A 4-channel MOD: a 16-byte square at period 214, on for one row and off for
    the next, at speed 6 and BPM 125 (120 ms a row)."""
    out = b"on-off tone".ljust(20, b"\0")
    square = bytes([100] * 8 + [156] * 8)   # +100 and -100 as signed bytes
    out += b"square".ljust(22, b"\0") + struct.pack(">HBBHH", len(square) // 2, 0, 64, 0, len(square) // 2)
    for _ in range(30):
        out += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    out += bytes([orders, 127]) + bytes(128) + b"M.K."
    for row in range(64):
        cells = [b"\0\0\0\0"] * 4
        if row == 0:
            cells[0] = bytes([0x00, 214, 0x1C, 64])     # note, sample 1, volume 64
            cells[1] = bytes([0, 0, 0x0F, 6])           # speed 6
        else:
            cells[0] = bytes([0, 0, 0x0C, 0 if row % 2 else 64])
        out += b"".join(cells)
    return out + square


def on_times(x, begin, end):
    """Sample indexes where the tone switches on after at least 1.5 ms of quiet."""
    seg = x[begin:end]
    peak = max((abs(v) for v in seg), default=0)
    ons, on, quiet = [], True, 0
    for i, v in enumerate(seg):
        loud = abs(v) > peak / 2
        quiet = 0 if loud else quiet + 1
        if not on and loud:
            ons.append(begin + i)
            on = True
        elif on and quiet > 66:
            on = False
    return ons


def measure(x, begin, end):
    """(samples per on-off cycle, tone frequency) over x[begin:end]."""
    ons = on_times(x, begin, end)
    if len(ons) < 4:
        raise AssertionError("no steady tone between %d and %d (%d switch-ons)" % (begin, end, len(ons)))
    cycle = (ons[-1] - ons[0]) / (len(ons) - 1)
    half = int(cycle / 2)
    freqs = [dominant_frequency(x, on + half // 8, on + half - half // 8, 900, 1200) for on in ons[:3]]
    return cycle, sum(freqs) / len(freqs)


def libxmp_render(module, seconds):
    """Left channel of what libxmp renders of module at 44.1 kHz with its own defaults."""
    lib = ctypes.CDLL(ctypes.util.find_library("xmp") or "libxmp.so.4")
    lib.xmp_create_context.restype = ctypes.c_void_p
    lib.xmp_load_module_from_memory.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_long]
    lib.xmp_start_player.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    lib.xmp_play_buffer.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    for name in ("xmp_end_player", "xmp_release_module", "xmp_free_context"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
    ctx = lib.xmp_create_context()
    try:
        if lib.xmp_load_module_from_memory(ctx, module, len(module)) != 0:
            raise AssertionError("libxmp refuses the module")
        lib.xmp_start_player(ctx, RATE, 0)
        buf = ctypes.create_string_buffer(int(seconds * RATE) * 4)
        lib.xmp_play_buffer(ctx, buf, len(buf), 0)
        lib.xmp_end_player(ctx)
        lib.xmp_release_module(ctx)
    finally:
        lib.xmp_free_context(ctx)
    a = array.array("h")
    a.frombytes(buf.raw)
    return a[0::2]


class ModulePlayer(unittest.TestCase):
    def test_heard_at_the_level_libxmp_renders(self):
        module = tone_mod()
        reference = max(abs(v) for v in libxmp_render(module, 2.0))
        self.assertGreater(reference, 1000)
        with Jukebox(args=["tone.mod"], files={"tone.mod": module}) as jb:
            jb.wait_for("Pattern: 000/002")
            time.sleep(1.0)
            jb.pump()
            x = jb.captured()
            peak = max(abs(v) for v in x[len(x) - RATE:])
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)
        self.assertAlmostEqual(peak / reference, 1.0, delta=0.03)

    def test_screen_of_a_playing_module_and_a_command_key(self):
        with Jukebox(args=["hiscreen.mod"], files={"hiscreen.mod": fixture("hiscreen.mod")}) as jb:
            jb.wait_for("Pattern: 000/001")
            self.assertIn(b"Loading...\r\n", jb.raw)
            # The cyan line takes the row "Loading..." was printed on.
            row = jb.row_of("Song name:best-in")
            self.assertGreaterEqual(row, 0)
            line = jb.screen.display[row]
            self.assertEqual(line.rstrip(), "Song name:best-in" + " " * 28 + "N\u00ba of Channels:4    Size:2Kb")
            self.assertEqual(jb.screen.buffer[row][0].fg, "cyan")
            self.assertEqual(jb.row_of("Loading..."), -1)
            # The status line below it is rewritten in place while the rows go by.
            status = jb.screen.display[row + 1]
            self.assertTrue(status.startswith("Pattern: 000/001, Row: "), status)
            first = status
            time.sleep(0.5)
            jb.pump()
            self.assertNotEqual(jb.screen.display[row + 1], first)
            self.assertTrue(jb.screen.display[row + 1].startswith("Pattern: 000/001, Row: "))
            self.assertIn(", BPM: 125", jb.screen.display[row + 1])
            # q belongs to the command loop: the song ends and the program quits.
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_mute_comes_back_and_extended_keys_do_not_leave_the_song(self):
        with Jukebox(args=["mph.xm"], files={"mph.xm": fixture("mph.xm")}) as jb:
            jb.wait_for("Pattern:")

            def level():
                time.sleep(0.6)   # what is already buffered plays out first
                a = len(jb.captured())
                time.sleep(0.8)
                return rms(jb.captured()[a:])

            self.assertGreater(level(), 200)
            jb.key("F8")
            self.assertLess(level(), 5)
            jb.key("F8")
            self.assertGreater(level(), 200)
            jb.key("Down")
            self.assertGreater(level(), 200)
            # Extended keys this player has no use for are no command keys, though
            # PgDn, F9 and F10 share their codes with 'q', 'c' and 'd'.
            for key in ("PgDn", "F9", "F10"):
                jb.key(key)
                time.sleep(0.3)
                self.assertFalse(jb.exited(), key)
                self.assertGreater(level(), 200, key)
                jb.pump()
                self.assertIn("Pattern:", jb.screen.display[jb.screen.cursor.y], key)
            text = jb.text()
            self.assertNotIn("There isn't CD inserted!", text)
            self.assertNotIn("New drive letter", text)
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_each_message_wipes_what_a_longer_one_left(self):
        with Jukebox(args=["mph.xm"], files={"mph.xm": fixture("mph.xm")}) as jb:
            jb.wait_for("Pattern:")
            jb.send("o" * 12)
            jb.wait_for("Time streching:-12%", raw=True)
            # The message field: the status row from column 41 to its end, holding
            # the last message alone.
            steps = [("Down", r"Volumen:253"), ("o", r"Time streching:-13%"), ("F6", r"Pitch:\+1%"),
                     ("p", r"Time streching:-11%"), ("Del", r"Track \d+ marked"), ("p", r"Time streching:-10%"),
                     ("Up", r"Volumen:255")]
            for key, field in steps:
                jb.raw = b""
                jb.key(key) if key in KEYS else jb.send(key)
                # The message, and the status line drawn after it.
                end = time.monotonic() + 5
                while not re.search(field.encode() + rb".*Pattern:.*\r", jb.raw, re.S):
                    self.assertLess(time.monotonic(), end, (key, jb.raw))
                    jb.pump(0.05)
                row = jb.row_of("Pattern:")
                line = jb.screen.display[row]
                self.assertTrue(line.startswith("Pattern:"), (key, line))
                self.assertRegex(line[40:].rstrip(), "^" + field + "$", key)
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_an_extended_key_at_a_one_key_prompt_is_one_key(self):
        # PgDn and F10 share their second bytes with 'Q' (quit) and 'D' (the drive
        # command): at each prompt the key answers as any other key, and the song
        # plays on.
        files = {"song%02d.mod" % n: fixture("tuxr.mod") for n in range(1, 29)}
        page = "Press Space to continue"
        prompts = [   # keys to the prompt, the prompt, what its answer shows and does not show
            (["/"], "Paused", b"\r      ", None),                            # the word wiped
            (["i"], "Sample List   - - - - " + page, b"31>", None),            # the list goes on
            (["m"], "Song List   - - - - " + page, None, b"#28:"),             # the list stops
            (["t"], "Tag Song List   - - - " + page, None, b"Do you want print it?"),
            (["t", " "], "Do you want print it? (y/n):", None, b"couldn't be printed"),   # no printing
        ]
        with Jukebox(args=sorted(files), files=files) as jb:
            jb.wait_for("Pattern: 000/008")
            for keys, prompt, shown, not_shown in prompts:
                for key in ("PgDn", "F10"):
                    jb.raw = b""
                    for k in keys:
                        jb.send(k)
                        jb.wait_for(prompt if k == keys[-1] else page, raw=True)
                    jb.raw = b""
                    jb.key(key)
                    jb.wait_for("Pattern:", raw=True)
                    time.sleep(0.3)
                    jb.pump()
                    self.assertFalse(jb.exited(), (prompt, key))
                    if shown:
                        self.assertIn(shown, jb.raw, (prompt, key))
                    for text in (not_shown, b"New drive letter", b"Tag Song List"):
                        if text:
                            self.assertNotIn(text, jb.raw, (prompt, key))
                    self.assertIn("Pattern:", jb.screen.display[jb.screen.cursor.y], (prompt, key))
            self.assertGreater(rms(jb.captured()[-RATE // 2:]), 200)
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_playing_takes_little_of_the_main_thread(self):
        with Jukebox(args=["tuxr.mod"], files={"tuxr.mod": fixture("tuxr.mod")}) as jb:
            jb.wait_for("Pattern: 000/008")
            before = jb.cpu_seconds(main_thread_only=True)
            time.sleep(3)
            self.assertLess(jb.cpu_seconds(main_thread_only=True) - before, 0.15)
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_interrupt_while_a_module_plays(self):
        with Jukebox(args=["tuxr.mod"], files={"tuxr.mod": fixture("tuxr.mod")}) as jb:
            jb.wait_for("Pattern: 000/008")
            jb.send("\x03")
            self.assertEqual(jb.wait_exit(), 1)
            self.assertIn("Shutting Down Vinylox... Next time press 'q' instead 'Control-C'", jb.text())
            self.assertEqual(jb.terminal_modes(), (True, True))

    def test_impulse_tracker_file_is_refused_and_the_next_song_plays(self):
        # Songs are taken by their names and modules by their content: an IT under a MOD name.
        files = {"matth.mod": fixture("gd-matth.it"), "best.mod": fixture("hiscreen.mod")}
        with Jukebox(args=["matth.mod", "best.mod"], files=files) as jb:
            jb.wait_for("Song name:best-in")
            lines = jb.text().split("\n")
            # The title line is written over "Loading...", which is not cleared first.
            at = next(i for i, l in enumerate(lines) if l.startswith("Matthias"))
            self.assertEqual(lines[at:at + 3], ["Matthias..", "", "matth.mod is not a valid module type. Sorry!"])
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)

    def test_pitch_tempo_and_normal_keys_are_heard(self):
        with Jukebox(args=["tone.mod"], files={"tone.mod": tone_mod()}) as jb:
            jb.wait_for("Pattern: 000/002")
            bounds = []

            def phase(keys):
                if keys:
                    jb.key(keys) if keys in KEYS else jb.send(keys)
                time.sleep(0.4)
                jb.pump()
                begin = len(jb.captured())
                time.sleep(1.3)
                jb.pump()
                bounds.append((begin, len(jb.captured())))

            phase(None)       # normal
            phase("F6")       # pitch and tempo up 1 %
            phase("f")        # both back to normal
            phase("p")        # tempo alone up 1 %
            text = jb.text()
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)
            left = jb.captured()
            (c0, f0), (c1, f1), (c2, f2), (c3, f3) = (measure(left, b, e) for b, e in bounds)
            self.assertAlmostEqual(f1 / f0, 1.01, delta=0.002)
            self.assertAlmostEqual(c1 / c0, 1 / 1.01, delta=0.0015)
            self.assertAlmostEqual(f2 / f0, 1.0, delta=0.002)
            self.assertAlmostEqual(c2 / c0, 1.0, delta=0.0015)
            self.assertAlmostEqual(f3 / f0, 1.0, delta=0.002)
            self.assertAlmostEqual(c3 / c0, 1 / 1.01, delta=0.0015)
            self.assertGreater(rms(left, bounds[0][0], bounds[0][1]), 500)
            self.assertIn("Time streching:+1%", text)


if __name__ == "__main__":
    unittest.main()
