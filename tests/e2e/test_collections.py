# SPDX-License-Identifier: MIT
"""Collections of today on the real binary: a tree of 20,000 songs, and songs whose only tag
is an ID3v2 tag (in the tag list and on the player's screen)."""
import os
import re
import shutil
import struct
import unittest

from harness import Jukebox

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "library")
BEEP = os.path.join(FIXTURES, "mpeg", "real", "beep.mp3")      # basic256, GPL-2.0+; ID3v1 tag
BOUNCE = os.path.join(FIXTURES, "mpeg", "real", "bounce.mp3")  # basic256, GPL-2.0+; ID3v2.3 tag only
TAG_PAGE_PROMPT = "Tag Song List   - - - Press Space to continue - - - ESC to cancel - - -"
PRINT_QUESTION = "Information saved in TAGSMP3.TXT, Do you want print it? (y/n):"


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2(version, frames):
    """An ID3v2 tag of the given frames ((id, body) pairs) in the version's layout."""
    body = b""
    for fid, data in frames:
        if version == 2:
            body += fid.encode() + struct.pack(">I", len(data))[1:] + data
        else:
            size = struct.pack(">I", len(data)) if version == 3 else syncsafe(len(data))
            body += fid.encode() + size + b"\0\0" + data
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body)) + body


def utf16(text):
    return b"\x01\xff\xfe" + text.encode("utf-16-le")


JUNK = b"not an mpeg stream\n" * 8   # no player decodes it: the song ends at once


class TwentyThousandSongs(unittest.TestCase):
    FOLDERS, PER_FOLDER = 200, 100

    def test_every_song_is_listed_and_song_15000_plays_by_number(self):
        jb = Jukebox()
        self.addCleanup(shutil.rmtree, jb.scratch, True)
        expected = []
        for f in range(self.FOLDERS):
            folder = os.path.join(jb.cwd, "f%03d" % f)
            os.makedirs(folder)
            for s in range(self.PER_FOLDER):
                n = f * self.PER_FOLDER + s
                os.link(BEEP, os.path.join(folder, "t%05d.mp3" % n))   # a two-second beep
                expected.append("c:\\f%03d\\t%05d.mp3" % (f, n))
        with jb:
            jb.wait_for("Song list loaded. 20000 songs found.", raw=True, timeout=60)
            jb.wait_for("Playing: #", raw=True)
            # A digit ends the random song and starts number entry; the count allows five digits.
            jb.raw = b""
            jb.send("1")
            jb.wait_for("Enter song number: #1\r", raw=True)
            for typed in ("15", "150", "1500"):
                jb.send(typed[-1])
                jb.wait_for("Enter song number: #%s\r" % typed, raw=True)
            out = jb.command("0", timeout=30)
            self.assertIn("Enter song number: #15000\r", out)
            played = re.findall(r"Playing: #(\d+) ([^\x1b\r\n]*)", out)
            self.assertEqual(played, [("15000", expected[14999])])
            self.assertNotIn("only have", out)
            self.assertIn("Winamp songlist.m3u saved!", jb.command("w"))
            self.assertEqual(read_file(os.path.join(jb.cwd, "songlist.m3u")),
                             b"".join(p.encode() + b"\n" for p in expected))
            # Past the last song the message names the whole count.
            jb.send("2")
            jb.wait_for("Enter song number: #2\r", raw=True)
            for typed in ("20", "200", "2000"):
                jb.send(typed[-1])
                jb.wait_for("Enter song number: #%s\r" % typed, raw=True)
            self.assertIn("The loaded list only have 20000 songs sorry!", jb.command("1"))


class Id3v2Tags(unittest.TestCase):
    def test_tag_list_of_files_with_only_an_id3v2_tag(self):
        bounce = read_file(BOUNCE)
        tag_end = 10 + sum(b << (7 * (3 - i)) for i, b in enumerate(bounce[6:10]))
        songs = [
            # The real file's own tag, before audio that no player decodes.
            ("bounce.mp3", bounce[:tag_end] + JUNK,
             b"Things and Stuff 19 Jun 2010", b"Patrick Perdue", b"Unknown"),
            ("v24.mp3", id3v2(4, [("TIT2", b"\x03Ni\xc3\xb1o \xe2\x99\xaa"), ("TPE1", utf16("Mu\u00f1eca")),
                                  ("TCON", b"\x03(17)")]) + JUNK,
             b"Ni\xa4o ?", b"Mu\xa4eca", b"Rock"),
            ("v22.mp3", id3v2(2, [("TT2", b"\x00Caf\xe9"), ("TP1", b"\x00Band"), ("TCO", b"\x00Techno")]) + JUNK,
             b"Caf\x82", b"Band", b"Techno"),
            ("album-only.mp3", id3v2(3, [("TALB", b"\x00Only an album")]) + JUNK, None, None, None),
        ]
        files = {name: data for name, data, *_ in songs}
        files["list.m3u"] = b"".join(b"c:\\" + name.encode() + b"\r\n" for name, *_ in songs)
        with Jukebox(args=["list.m3u"], files=files) as jb:
            jb.wait_prompt(timeout=20)
            jb.raw = b""
            jb.send("t")
            jb.wait_for(PRINT_QUESTION, raw=True)
            expected = b"\t\tVinylox List By Orvend\r\n    \xda" + b"\xc4" * 31 + b"\xc2" + b"\xc4" * 32 + b"\xbf"
            for n, (name, _, title, artist, style) in enumerate(songs, 1):
                expected += b"\r\n %03d\xb3" % n
                if title is None:
                    expected += b"\\" + name.encode()
                else:
                    expected += title.ljust(30) + b" \xb3 " + artist.ljust(30) + b" \xb3 " + style
            expected += b"\r\n    \xc0" + b"\xc4" * 31 + b"\xc1" + b"\xc4" * 32 + b"\xd9"
            self.assertEqual(read_file(os.path.join(jb.cwd, "TAGSMP3.TXT")), expected)
            rows = jb.text().split("\n")
            self.assertIn("001\u2502Things and Stuff 19 Jun 2010  \u2502 Patrick Perdue" + " " * 16 + "\u2502 Unknown",
                          rows)
            # The file has '?' for what code page 437 lacks; the screen shows the tag as written.
            self.assertIn("002\u2502Ni\u00f1o \u266a" + " " * 24 + "\u2502 Mu\u00f1eca" + " " * 24 + "\u2502 Rock", rows)
            self.assertIn("004\u2502\\album-only.mp3", rows)
            jb.command("n")

    def test_the_player_shows_the_id3v2_tag_of_the_song_it_plays(self):
        with Jukebox(args=["bounce.mp3"], files={"bounce.mp3": read_file(BOUNCE)}) as jb:
            jb.wait_for("Artist:Patrick Perdue", timeout=20)
            text = jb.text()
            self.assertIn("Artist:%-30s  Song:%s" % ("Patrick Perdue", "Things and Stuff 19 Jun 2010"), text)
            self.assertIn("Style: Unknown", text)
            jb.wait_prompt(timeout=30)


if __name__ == "__main__":
    unittest.main()
