# SPDX-License-Identifier: MIT
"""The song library on the real binary: scans, songs named on the command line, the list
pages, search, the playlist file, the tag list and its printing, number entry and the
next/previous/replay keys.

Song files are empty or junk unless a tag is needed, so every song ends at once, whether the
player behind it can play it or not; the one real MP3 (a 2-second beep) is only ever played
once, from the command line.
"""
import math
import os
import re
import select
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import wave

from harness import KEYS, Jukebox

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "library")
BEEP = os.path.join(FIXTURES, "mpeg", "real", "beep.mp3")   # basic256, GPL-2.0+; ID3v1 tag, style 0

YELLOW = b"\x1b[0;93m"              # colour 14
RULE = "\u2500" * 51
PAGE_PROMPT = "Song List   - - - - Press Space to continue - - - - ESC to cancel - - - -"
TAG_PAGE_PROMPT = "Tag Song List   - - - Press Space to continue - - - ESC to cancel - - -"
PRINT_QUESTION = "Information saved in TAGSMP3.TXT, Do you want print it? (y/n):"
SEARCH_PROMPT = "Search song to play (from the list):"
SONG_EXTENSIONS = (".mp3", ".mp2", ".flac", ".ogg", ".oga", ".opus", ".wav", ".mod", ".s3m", ".xm")
MODULE_EXTENSIONS = (".mod", ".s3m", ".xm")


def id3v1(title=b"", artist=b"", album=b"", year=b"", comment=b"", style=255):
    def field(value, width):
        return value[:width].ljust(width, b"\0")
    return b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) \
        + field(comment, 30) + bytes([style])


def tagged(**tag):
    """Junk that no player decodes, with an ID3v1 tag at its end."""
    return b"not an mpeg stream\n" * 8 + id3v1(**tag)


def scan_order(files, root=""):
    """The drive paths a scan from the root lists, in the scan's order: each folder's entries
    in byte order of their names, folders walked when met, hidden names and other files left out."""
    tree = {}
    for rel in files:
        node = tree
        parts = rel.split("/")
        for p in parts[:-1]:
            node = node.setdefault(p.encode(), {})
        node[parts[-1].encode()] = None
    out = []

    def walk(node, prefix):
        for name in sorted(node):
            if name.startswith(b"."):
                continue
            path = prefix + b"\\" + name
            if node[name] is not None:
                walk(node[name], path)
            elif name.lower().endswith(tuple(e.encode() for e in SONG_EXTENSIONS)):
                if path.lower()[3:] in (b"windows\\system\\conlock.mod", b"windows\\system\\redirect.mod",
                                        b"windows\\system\\winoa386.mod", b"windows\\command\\xcopy32.mod"):
                    continue
                out.append(path.decode())
    walk(tree, b"c:")
    return out


def library_tree():
    """A few hundred songs in artist and album folders, with the things a real music folder holds."""
    files = {}
    for a in range(12):
        for b in range(3):
            for t in range(8):
                ext = (".mp3", ".MP3", ".mp2", ".xm", ".Mod", ".S3M", ".mp3", ".XM")[(a + b + t) % 8]
                files["Artist%02d/Album%d/%02d Track%s" % (a, b, t + 1, ext)] = b""
            files["Artist%02d/Album%d/cover.jpg" % (a, b)] = b"\xff\xd8"
            files["Artist%02d/Album%d/notes.txt" % (a, b)] = b"liner notes"
    files.update({
        "Misc/track01.mp3": tagged(title=b"Moonbeat Serenade", artist=b"Anna"),
        "Misc/voice.wav": b"RIFF",
        "Misc/party.m3u": b"track01.mp3\n",
        "Misc/ab": b"",
        "Misc/x.xm": b"",
        "Misc/.hidden.mp3": b"",
        ".cache/old.mp3": b"",
        "Zeta/beatles.mp3": b"",
        "Zeta/zz.mp3": tagged(title=b"Untitled", artist=b"The Beat Makers", style=17),
        "windows/system/conlock.mod": b"",
        "windows/system/readme.mod": b"",
        "music/windows/system/conlock.mod": b"",
    })
    return files


def headers(raw, yellow_only=False):
    """(number, path) of every "Playing:" header in the raw output, in order."""
    pattern = (re.escape(YELLOW) if yellow_only else b"") + rb"Playing: #(\d+) ([^\x1b\r\n]*)"
    return [(int(n), p.decode("utf-8", "replace")) for n, p in re.findall(pattern, raw)]


def quiet_mp3(seconds):
    """A quiet 440 Hz tone as a mono 22.05 kHz MP3 (made with lame)."""
    folder = tempfile.mkdtemp(prefix="vinylox-e2e-song-")
    try:
        wav, mp3 = os.path.join(folder, "s.wav"), os.path.join(folder, "s.mp3")
        rate = 22050
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            period = [struct.pack("<h", int(2000 * math.sin(2 * math.pi * i / 50))) for i in range(50)]
            w.writeframes(b"".join(period) * (seconds * rate // 50))   # 441 Hz
        subprocess.run(["lame", "--quiet", "-b", "32", wav, mp3], check=True)
        with open(mp3, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def songs_found(raw):
    found = re.findall(rb"Song list loaded\. (\d+) songs found\.", raw)
    return [int(n) for n in found]


def send_and_wait(jb, keys, needle, timeout=10.0):
    """Sends keys and waits until the program's answer shows needle (for prompts that are not
    the command prompt)."""
    jb.raw = b""
    jb.send(keys)
    jb.wait_for(needle, raw=True, timeout=timeout)
    return jb.raw


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def m3u_of(paths):
    return b"".join(p.encode() + b"\n" for p in paths)


class FirstScan(unittest.TestCase):
    def test_the_scan_lists_every_song_of_the_tree_in_order(self):
        files = library_tree()
        expected = scan_order(files)
        self.assertGreater(len(expected), 280)
        with Jukebox(files=files) as jb:
            jb.wait_prompt(timeout=30)
            self.assertIn(b"Searching songs (in c:/). Press ESC to cancel...\r\n", jb.raw)
            self.assertEqual(songs_found(jb.raw), [len(expected)])
            # Random play: five songs per song in the list, each header naming the song of its
            # number, never the same song twice in a row, and never the first song first.
            played = headers(jb.raw, yellow_only=True)
            self.assertEqual(len(played), 5 * len(expected))
            self.assertEqual(len(headers(jb.raw)), len(played))
            for number, path in played:
                self.assertEqual(path, expected[number - 1])
            self.assertNotEqual(played[0][0], 1)
            self.assertTrue(all(a != b for a, b in zip(played, played[1:])))
            self.assertGreater(len(set(played)), len(expected) // 2)
            self.assertIn("Winamp songlist.m3u saved!", jb.command("w"))
            self.assertEqual(read_file(os.path.join(jb.cwd, "songlist.m3u")), m3u_of(expected))

    def test_options_leave_kinds_out_of_the_scan(self):
        files = library_tree()
        every = scan_order(files)
        for option, keep in (("-nomod", lambda p: not p.lower().endswith(MODULE_EXTENSIONS)),
                             ("-NOMP3", lambda p: p.lower().endswith(MODULE_EXTENSIONS))):
            expected = [p for p in every if keep(p)]
            with Jukebox(args=[option], files=files) as jb:
                jb.wait_prompt(timeout=30)
                self.assertEqual(songs_found(jb.raw), [len(expected)], option)
                jb.command("w")
                self.assertEqual(read_file(os.path.join(jb.cwd, "songlist.m3u")), m3u_of(expected), option)

    def test_random_play_of_one_song_plays_it_five_times(self):
        with Jukebox(files={"only/one.mp3": b"", "only/cover.jpg": b""}) as jb:
            jb.wait_prompt()
            self.assertEqual(songs_found(jb.raw), [1])
            self.assertEqual(headers(jb.raw), [(1, "c:\\only\\one.mp3")] * 5)
            self.assertEqual(headers(jb.command("a").encode()), [(1, "c:\\only\\one.mp3")] * 5)

    def test_quick_random_skips_go_on_with_one_sequence(self):
        # Twenty songs that play for a while; each 'a' skips to another at random
        # as soon as the song before it plays.
        song = quiet_mp3(20)
        files = {"mix/song%02d.mp3" % i: song for i in range(20)}
        with Jukebox(files=files) as jb:
            jb.wait_for("| Frame:", timeout=20)
            for _ in range(12):
                heard = len(jb.raw)
                jb.send("a")
                end = time.monotonic() + 10
                # The next song's status line, after its header.
                while not re.search(rb"Playing: #\d+.*?\| Frame:", jb.raw[heard:], re.S):
                    self.assertLess(time.monotonic(), end, jb.text())
                    jb.pump(0.02)
            picks = [n for n, _ in headers(jb.raw)]
            jb.send("q")
            self.assertEqual(jb.wait_exit(), 0)
        self.assertEqual(len(picks), 13, picks)
        for a, b in zip(picks, picks[1:]):
            self.assertNotEqual(a, b, picks)
        # Twelve uniform picks of twenty give five different songs or fewer about once in 60000 runs.
        self.assertGreaterEqual(len(set(picks)), 6, picks)


class CancelledScan(unittest.TestCase):
    """Any key stops a scan of a big tree at once; the songs found so far stay in the list."""

    FOLDERS = 30000
    EVERY = 25

    @classmethod
    def setUpClass(cls):
        cls.jb = Jukebox()
        cls.addClassCleanup(shutil.rmtree, cls.jb.scratch, True)
        cls.expected = []
        for i in range(cls.FOLDERS):
            folder = os.path.join(cls.jb.cwd, "d%03d" % (i // 100), "s%02d" % (i % 100))
            os.makedirs(folder)
            if i % cls.EVERY == 0:
                open(os.path.join(folder, "t%05d.mp3" % i), "wb").close()
                cls.expected.append("c:\\d%03d\\s%02d\\t%05d.mp3" % (i // 100, i % 100, i))
        cls.jb.__enter__()
        cls.addClassCleanup(cls.jb.close)

    def cancel(self, jb, started, key):
        jb.wait_for(started, raw=True, timeout=20)
        time.sleep(0.05)
        jb.raw = b""
        sent = time.monotonic()
        jb.send(key)
        # The time the answer arrives, before the terminal emulator takes it in.
        arrived = b""
        while b"songs found." not in arrived:
            r, _, _ = select.select([jb.fd], [], [], 20)
            self.assertTrue(r, "no answer to the key")
            arrived += os.read(jb.fd, 65536)
        elapsed = time.monotonic() - sent
        jb.raw += arrived
        jb.stream.feed(arrived)
        found = songs_found(jb.raw)[0]
        jb.wait_prompt(timeout=60)
        return found, elapsed

    def saved_list(self, jb):
        self.assertIn("Winamp songlist.m3u saved!", jb.command("w"))
        return read_file(os.path.join(jb.cwd, "songlist.m3u"))

    def test_a_key_cancels_the_first_scan_and_a_rescan(self):
        jb = self.jb
        # The first scan at start-up, then a rescan with Enter.
        for start, started, key in ((None, "Press ESC to cancel...", KEYS["Esc"]),
                                    ("\r", "Searching songs (in c:/)...", "k")):
            if start:
                jb.send(start)
            found, elapsed = self.cancel(jb, started, key)
            self.assertLess(elapsed, 0.5, key)
            self.assertGreater(found, 0, key)
            self.assertLess(found, len(self.expected), key)
            self.assertEqual(self.saved_list(jb), m3u_of(self.expected[:found]), key)


class CommandLine(unittest.TestCase):
    def test_files_and_playlists_play_in_order(self):
        files = {
            "a.mp3": b"",
            "songs/c.mp3": b"",
            "d.s3m": b"",
            "tune.xm": b"",
            "notes.txt": b"",
            # Comments, CR LF line ends, a blank line, a Windows path, no line end at the end.
            "list.m3u": b"#EXTM3U\r\n#EXTINF:12,Some - Song\r\nsongs\\c.mp3\r\n\r\nmissing.mp3\r\ninner.m3u",
            "inner.m3u": b"d.s3m\nlist.m3u\n",   # names the playlist that is reading it
        }
        args = ["a.mp3", "list.m3u", "notes.txt", "gone.mp3", "-nomod", "tune.xm"]
        with Jukebox(args=args, files=files) as jb:
            jb.wait_prompt()
            raw = jb.raw
            played = [(1, "a.mp3"), (2, "songs\\c.mp3"), (3, "d.s3m"), (4, "tune.xm")]
            self.assertEqual(headers(raw, yellow_only=True), played)
            self.assertEqual(headers(raw), played)
            first = raw.index(b"Playing: #1 ")
            for message in (b"In list: list.m3u, missing.mp3 not found!\r\n",
                            b"notes.txt is not a supported file format by Vinylox!\r\n",
                            b"File gone.mp3 not found!\r\n"):
                self.assertLess(raw.index(message), first, message)
            self.assertNotIn(b"Searching songs", raw)
            # Ordered play: each header is the rule and the yellow line below it.
            # (The players' own lines for these unplayable files come between the headers.)
            rows = [r for r in jb.text().split("\n") if r == RULE or r.startswith("Playing: #")]
            at = rows.index("Playing: #1 a.mp3")
            self.assertEqual(rows[at - 1:at + 7], [RULE, "Playing: #1 a.mp3", RULE, "Playing: #2 songs\\c.mp3",
                                                   RULE, "Playing: #3 d.s3m", RULE, "Playing: #4 tune.xm"])
            row = jb.row_of("Playing: #3 d.s3m")
            self.assertEqual({jb.screen.buffer[row][x].fg for x in range(len("Playing: #3 d.s3m"))}, {"brown"})
            self.assertEqual({jb.screen.buffer[row - 1][x].fg for x in range(51)}, {"default"})
            # The list plays on from the start: BackSpace after the end plays nothing, '+' the first.
            self.assertEqual(headers(jb.command(KEYS["BackSpace"]).encode()), [])
            self.assertEqual(headers(jb.command("+").encode()), played)


class ListPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = library_tree()
        cls.expected = scan_order(cls.files)
        cls.jb = Jukebox(files=cls.files).__enter__()
        cls.addClassCleanup(cls.jb.__exit__, None, None, None)
        cls.jb.wait_prompt(timeout=30)
        # Song 30 becomes the current song (the entry ends by itself: no song 300).
        assert len(cls.expected) < 300
        send_and_wait(cls.jb, "3", "Enter song number: #3\r")
        assert headers(cls.jb.command("0").encode()) == [(30, cls.expected[29])]

    def page_rows(self, first, last, current=None):
        return ["#%d:%s%s" % (n, self.expected[n - 1], " << Current" if n == current else "")
                for n in range(first, last + 1)]

    def test_pages_with_the_current_song_marked(self):
        jb = self.jb
        out = send_and_wait(jb, "m", PAGE_PROMPT)
        self.assertIn(b"Song File list:\r\n", out)
        self.assertIn(b"#27:", out)
        self.assertNotIn(b"#28:", out)
        send_and_wait(jb, " ", PAGE_PROMPT)
        # 27 songs to a page: the second fills the screen above its prompt, song 30 in yellow.
        rows = jb.text().split("\n")
        self.assertEqual(rows[:27], self.page_rows(28, 54, current=30))
        self.assertEqual(rows[27], PAGE_PROMPT)
        self.assertEqual({jb.screen.buffer[2][x].fg for x in range(len(rows[2]))}, {"brown"})
        self.assertEqual(jb.screen.buffer[3][0].fg, "default")
        self.assertIn(YELLOW + ("\n\r#30:%s << Current" % self.expected[29]).encode(), jb.raw)
        # ESC ends the listing with nothing left to run.
        out = jb.command(KEYS["Esc"])
        self.assertNotIn("#55:", out)
        self.assertNotIn("Invalid command", out)

    def test_space_to_the_end_and_another_key_as_the_next_command(self):
        jb = self.jb
        pages = len(self.expected) // 27
        send_and_wait(jb, "m", PAGE_PROMPT)
        for _ in range(pages - 1):
            send_and_wait(jb, " ", PAGE_PROMPT)
        out = jb.command(" ")
        last = len(self.expected)
        self.assertTrue(out.endswith("#%d:%s\r\n>" % (last, self.expected[-1])), out[-200:])
        self.assertNotIn(PAGE_PROMPT, out)
        # Another key at the page prompt stops the listing and runs as a command.
        send_and_wait(jb, "m", PAGE_PROMPT)
        out = jb.command("h")
        self.assertNotIn("#28:", out)
        self.assertIn("-See vinylox.txt for more information...", out)


class Search(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = library_tree()
        cls.expected = scan_order(cls.files)
        cls.jb = Jukebox(files=cls.files).__enter__()
        cls.addClassCleanup(cls.jb.__exit__, None, None, None)
        cls.jb.wait_prompt(timeout=30)

    def search(self, key, text=None):
        jb = self.jb
        if text is None:
            return jb.command(key)
        send_and_wait(jb, key, SEARCH_PROMPT)
        return jb.command(text + "\r")

    def number(self, path):
        return self.expected.index(path) + 1

    def test_paths_then_tags_and_repeat(self):
        beatles, zz, moon = (self.number(p) for p in ("c:\\Zeta\\beatles.mp3", "c:\\Zeta\\zz.mp3",
                                                      "c:\\Misc\\track01.mp3"))
        self.assertLess(moon, beatles)
        # The path of a later song wins over the title of an earlier one; exactly one song plays.
        out = self.search("b", "Beat")
        self.assertEqual(headers(out.encode()), [(beatles, "c:\\Zeta\\beatles.mp3")])
        self.assertNotIn("Searching...", out)
        # 'v' goes on after it: no other path holds the text, so the tags are read once and
        # the artist of the next song matches; the earlier title is behind the start.
        out = self.search("v")
        self.assertIn("\r\nSearching...\r\n", out)
        self.assertEqual(headers(out.encode()), [(zz, "c:\\Zeta\\zz.mp3")])
        out = self.search("v")
        self.assertIn("Song with Beat string not found!", out)
        self.assertEqual(headers(out.encode()), [])
        # After a failed search 'v' asks for a new text; the tags read before are used again.
        out = self.search("v", "moonBEAT")
        self.assertEqual(headers(out.encode()), [(moon, "c:\\Misc\\track01.mp3")])
        self.assertNotIn("Searching...", out)
        self.assertIn("Song with xyzzy string not found!", self.search("b", "xyzzy"))
        # The found song ended by itself, so BackSpace replays from the song after it.
        out = self.jb.command(KEYS["BackSpace"])
        self.assertEqual(headers(out.encode()),
                         [(n, self.expected[n - 1]) for n in range(moon + 1, len(self.expected) + 1)])


class Utf8Names(unittest.TestCase):
    FILES = {
        "Música/ñandú.mp3": b"",
        "Über/grüße.mp2": b"",
        "Кино/Группа крови.mp3": b"",
        "音楽/曲.mp3": b"",
        "Café/Ça va.xm": b"",
        "plain/zeta.mp3": b"",
    }

    def test_names_are_shown_saved_read_back_and_found(self):
        expected = scan_order(self.FILES)
        self.assertEqual(expected[0], "c:\\Café\\Ça va.xm")
        with Jukebox(files=self.FILES) as jb:
            jb.wait_prompt()
            self.assertEqual(songs_found(jb.raw), [6])
            out = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", jb.command("m")).replace(" << Current", "")
            self.assertEqual(re.findall(r"#\d+:[^\r\n]*", out), ["#%d:%s" % (n, p) for n, p in enumerate(expected, 1)])
            rows = jb.text().split("\n")
            for n, path in enumerate(expected, 1):
                self.assertTrue(any(r.startswith("#%d:%s" % (n, path)) for r in rows), path)
            jb.command("w")
            saved = read_file(os.path.join(jb.cwd, "songlist.m3u"))
            self.assertEqual(saved, m3u_of(expected))
            # A typed search matches the name as the host spells it.
            out = self.search(jb, "руппа крови")
            self.assertEqual(headers(out.encode()), [(expected.index("c:\\Кино\\Группа крови.mp3") + 1,
                                                      "c:\\Кино\\Группа крови.mp3")])
            self.assertIn("Playing: #%d c:\\Кино\\Группа крови.mp3" % (expected.index("c:\\Кино\\Группа крови.mp3") + 1),
                          jb.text())
            out = self.search(jb, "ñandú")
            self.assertEqual(headers(out.encode()), [(expected.index("c:\\Música\\ñandú.mp3") + 1,
                                                      "c:\\Música\\ñandú.mp3")])
            self.search(jb, "ёжик")
            self.assertIn("Song with ёжик string not found!", jb.text())
        # The same program reads the saved list back and plays every song in it.
        with Jukebox(args=["songlist.m3u"], files=dict(self.FILES, **{"songlist.m3u": saved})) as jb:
            jb.wait_prompt()
            self.assertNotIn(b"In list:", jb.raw)
            self.assertEqual(headers(jb.raw), [(n, p) for n, p in enumerate(expected, 1)])
            text = jb.text()
            for n, path in enumerate(expected, 1):
                self.assertIn("Playing: #%d %s" % (n, path), text)

    @staticmethod
    def search(jb, text):
        send_and_wait(jb, "b", SEARCH_PROMPT)
        return jb.command(text + "\r")


STYLES = {0: "Blues", 17: "Rock", 126: "", 128: "Unknown", 129: "Hardcore", 200: "Unknown"}


class TagList(unittest.TestCase):
    """'t' on 30 songs named by a playlist on the command line, with drive paths."""

    def setUp(self):
        with open(BEEP, "rb") as f:
            beep = f.read()
        self.songs = [
            ("Real/beep.mp3", beep, (b"checkout scanner beep", b"checkout scanner beep", 0)),
            ("Tags/nino.mp3", tagged(title=b"Ni\xf1o de la calle", artist=b"Mu\xf1eca", style=17),
             (b"Ni\xa4o de la calle", b"Mu\xa4eca", 17)),
            ("Tags/full.mp3", tagged(title=b"T" * 30, artist=b"A" * 30, style=129), (b"T" * 30, b"A" * 30, 129)),
            ("Tags/odd.mp3", tagged(title=b"Odd style", artist=b"Nobody", style=200), (b"Odd style", b"Nobody", 128)),
            ("Tags/blank.mp3", tagged(title=b"Blank style", style=126), (b"Blank style", b"", 126)),
            ("Plain/untagged.mp3", b"no tag here\n" * 20, None),
            ("Plain/short.mp3", b"TAG" + b"x" * 124, None),   # 127 bytes: no room for a tag
            ("Plain/empty.mp3", b"", None),
            ("Plain/gone.mp3", b"", None),                 # removed once the list is loaded
            ("Mods/tune.xm", b"not a module", (b"", b"", 128)),
        ]
        for n in range(len(self.songs), 30):
            self.songs.append(("More/song%02d.mp3" % n, tagged(title=b"Song %d" % n, artist=b"Band", style=n % 20),
                               (b"Song %d" % n, b"Band", n % 20)))
        self.files = {rel: data for rel, data, _ in self.songs}
        self.files["tags.m3u"] = b"".join(b"c:\\" + rel.replace("/", "\\").encode() + b"\r\n"
                                          for rel, _, _ in self.songs)

    def expected_file(self, entries):
        out = b"\t\tVinylox List By Orvend\r\n" + b"    \xda" + b"\xc4" * 31 + b"\xc2" + b"\xc4" * 32 + b"\xbf"
        for n, (rel, _, tag) in enumerate(self.songs[:entries], 1):
            out += b"\r\n %03d\xb3" % n
            if tag is None:
                out += b"\\" + rel.replace("/", "\\").encode()
            else:
                title, artist, style = tag
                name = STYLES.get(style)
                if name is None:
                    name = ["Blues", "Classic", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
                            "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
                            "Industrial"][style]
                out += title.ljust(30) + b" \xb3 " + artist.ljust(30) + b" \xb3 " + name.encode()
        if entries == len(self.songs):
            out += b"\r\n    \xc0" + b"\xc4" * 31 + b"\xc1" + b"\xc4" * 32 + b"\xd9"
        return out

    def test_tag_list_file_screen_and_printing(self):
        jb = Jukebox(args=["tags.m3u"], files=self.files)
        printer = os.path.join(jb.scratch, "lp0")
        open(printer, "wb").close()
        jb.env["VINYLOX_PRINTER"] = printer
        with jb:
            jb.wait_prompt(timeout=20)
            self.assertEqual(len(headers(jb.raw)), 30)
            os.remove(os.path.join(jb.cwd, "Plain", "gone.mp3"))
            tags_file = os.path.join(jb.cwd, "TAGSMP3.TXT")

            out = send_and_wait(jb, "t", TAG_PAGE_PROMPT)
            self.assertIn(b"Getting Tags...\r\n", out)
            self.assertNotIn(b"\r\n028", out)
            rows = jb.text().split("\n")
            self.assertIn("002\u2502Ni\u00f1o de la calle" + " " * 14 + "\u2502 Mu\u00f1eca" + " " * 24 + "\u2502 Rock",
                          rows)
            self.assertIn("006\u2502\\Plain\\untagged.mp3", rows)
            self.assertIn("009\u2502\\Plain\\gone.mp3", rows)
            send_and_wait(jb, " ", PRINT_QUESTION)
            self.assertEqual(read_file(tags_file), self.expected_file(30))
            out = jb.command("y")
            self.assertNotIn("couldn't be printed", out)
            self.assertEqual(read_file(printer), self.expected_file(30) + b"\x0c")

            # 'n' prints nothing; ESC at the page prompt leaves the file without its bottom border
            # and asks nothing; another key there runs as the next command.
            open(printer, "wb").close()
            send_and_wait(jb, "t", TAG_PAGE_PROMPT)
            send_and_wait(jb, " ", PRINT_QUESTION)
            self.assertNotIn("couldn't", jb.command("n"))
            self.assertEqual(read_file(printer), b"")
            send_and_wait(jb, "t", TAG_PAGE_PROMPT)
            out = jb.command(KEYS["Esc"])
            self.assertNotIn("Do you want", out)
            self.assertNotIn("Invalid", out)
            self.assertEqual(read_file(tags_file), self.expected_file(27))
            send_and_wait(jb, "t", TAG_PAGE_PROMPT)
            out = jb.command("w")
            self.assertNotIn("Do you want", out)
            self.assertIn("Winamp songlist.m3u saved!", out)
            self.assertEqual(read_file(printer), b"")

    def test_a_printer_that_cannot_be_reached(self):
        jb = Jukebox(args=["tags.m3u"], files=self.files)
        jb.env["VINYLOX_PRINTER"] = os.path.join(jb.scratch, "no", "such", "device")
        with jb:
            jb.wait_prompt(timeout=20)
            send_and_wait(jb, "t", TAG_PAGE_PROMPT)
            send_and_wait(jb, " ", PRINT_QUESTION)
            # The answer is echoed; the message follows it (wrapped at the 80th column).
            out = jb.command("Y").replace("\r\n", "")
            self.assertIn("YSong information couldn't be printed!!", out)


class NumberEntry(unittest.TestCase):
    """Number entry, '+', '-' and BackSpace on a list of 25 songs."""

    @classmethod
    def setUpClass(cls):
        cls.jb = Jukebox(files={"s%02d.mp3" % n: b"" for n in range(1, 26)}).__enter__()
        cls.addClassCleanup(cls.jb.__exit__, None, None, None)
        cls.jb.wait_prompt()
        assert songs_found(cls.jb.raw) == [25]

    def song(self, n):
        return (n, "c:\\s%02d.mp3" % n)

    def enter(self, *keys):
        """Types keys at the prompt, each once the number entry waits for it; returns what the
        last key brought."""
        typed = "" if keys[0] in "0*" else keys[0]
        send_and_wait(self.jb, keys[0], "Enter song number: #%s\r" % typed)
        for key in keys[1:-1]:
            typed = str(int(typed + key))
            send_and_wait(self.jb, key, "Enter song number: #%s\r" % typed)
        return self.jb.command(keys[-1])

    def test_numbers(self):
        out = self.enter("1", "2")      # 25 < 120: the entry ends by itself after the 2
        self.assertIn("Enter song number: #12\r", out)
        self.assertEqual(headers(out.encode()), [self.song(12)])
        self.assertIn("\r\n%s\r\n\x1b[0;93mPlaying: #12 c:\\s12.mp3\n" % RULE, out)   # number-entry header
        self.assertEqual(headers(self.enter("3", "\r").encode()), [self.song(3)])
        out = self.enter("3", "1")
        self.assertIn("The loaded list only have 25 songs sorry!\r\nRip and encode more songs if you can this "
                      "song number ;-)", out)
        self.assertEqual(headers(out.encode()), [])
        # '0' first: the prompt shows no number; the 7 that follows plays song 7.
        send_and_wait(self.jb, "0", "Enter song number: #\r")
        self.assertNotIn(b"#0", self.jb.raw)
        self.assertEqual(headers(self.jb.command("7").encode()), [self.song(7)])
        # '*' and no digit: number 0 is out of range.
        self.assertIn("only have 25 songs", self.enter("*", "\r"))

    def test_next_previous_and_replay_wrap(self):
        every = [self.song(n) for n in range(1, 26)]
        self.assertEqual(headers(self.enter("2", "5").encode()), [self.song(25)])
        self.assertEqual(headers(self.jb.command("+").encode()), every)      # after the last: from the first
        self.assertEqual(headers(self.enter("1", "\r").encode()), [self.song(1)])
        self.assertEqual(headers(self.jb.command("-").encode()), [self.song(25)])   # before the first: the last
        self.assertEqual(headers(self.enter("2", "3").encode()), [self.song(23)])
        out = self.jb.command(KEYS["BackSpace"])
        self.assertEqual(headers(out.encode()), every[22:])
        self.assertTrue(out.startswith(RULE + "\r\n\x1b[0;93mPlaying: #23 "), out[:120])   # ordered-play header
        # After a number entry of 0, '-' plays the last song and BackSpace starts from the first.
        self.assertIn("only have 25 songs", self.enter("*", "\r"))
        self.assertEqual(headers(self.jb.command("-").encode()), [self.song(25)])
        self.enter("*", "\r")
        self.assertEqual(headers(self.jb.command(KEYS["BackSpace"]).encode()), every)


if __name__ == "__main__":
    unittest.main()
