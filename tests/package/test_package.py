# SPDX-License-Identifier: MIT
"""The Debian package: cpack builds it from this build, dpkg-deb unpacks it into a
scratch root, and the program, the manual page and the demo songs are tried there."""
import glob
import math
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import wave

import harness
from harness import RATE, Jukebox

BUILD = os.environ["VINYLOX_BUILD"]
VERSION = os.environ["VINYLOX_VERSION"]
BLOCK = RATE // 20   # 50 ms


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


def envelope(x, seconds):
    """RMS of each 50 ms block over the first seconds of x."""
    out = []
    for b in range(min(len(x) // BLOCK, int(seconds * 20))):
        seg = x[b * BLOCK:(b + 1) * BLOCK]
        out.append(math.sqrt(sum(float(v) * v for v in seg) / BLOCK))
    return out


def correlation(a, b):
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    num = sum((p - ma) * (q - mb) for p, q in zip(a, b))
    den = math.sqrt(sum((p - ma) ** 2 for p in a) * sum((q - mb) ** 2 for q in b))
    return num / den if den else 0.0


def best_match(heard, reference):
    """The best correlation of the reference's envelope with the heard one, over
    starting delays of up to 2 s (the program starts up before it plays)."""
    return max(correlation(heard[d:], reference) for d in range(0, min(40, len(heard) - len(reference) + 1)))


def left_channel(wav_path):
    import array
    with wave.open(wav_path) as w:
        assert w.getframerate() == RATE and w.getnchannels() == 2 and w.getsampwidth() == 2
        a = array.array("h")
        a.frombytes(w.readframes(w.getnframes()))
    return a[0::2]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vinylox-deb-")
        try:
            made = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        "-B", cls.work])
            if made.returncode != 0:
                raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
            debs = glob.glob(os.path.join(cls.work, "vinylox_%s_*.deb" % VERSION))
            if len(debs) != 1:
                raise AssertionError("expected one vinylox_%s_*.deb, got %r" % (VERSION, debs))
            cls.deb = debs[0]
            cls.root = os.path.join(cls.work, "root")
            unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
            if unpacked.returncode != 0:
                raise AssertionError("dpkg-deb -x failed:\n" + unpacked.stderr)
            cls.bin = os.path.join(cls.root, "usr", "bin", "vinylox")
            cls.docs = os.path.join(cls.root, "usr", "share", "doc", "vinylox")
        except Exception:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_control_fields(self):
        fields = run(["dpkg-deb", "-f", self.deb]).stdout
        self.assertIn("Package: vinylox\n", fields)
        self.assertIn("Version: %s\n" % VERSION, fields)
        self.assertIn("Section: sound\n", fields)
        self.assertRegex(fields, r"Maintainer: \S.* <\S+@\S+>")
        self.assertRegex(fields, r"Description: \S.*\n \S")
        # Found from the binary's libraries, not written by hand.
        depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1)
        for lib in ("liballegro4.4", "libmpg123-0", "libsndfile1", "libxmp4", "libcdio19", "libasound2", "libc6"):
            self.assertIn(lib + " (>= ", depends)
        # The session bus library is loaded only when there is a bus: named by hand.
        recommends = re.search(r"^Recommends: (.*)$", fields, re.M)
        self.assertIsNotNone(recommends, fields)
        self.assertIn("libsystemd0 (>= ", recommends.group(1))

    def test_contents(self):
        listing = run(["dpkg", "-c", self.deb]).stdout
        paths = set(re.findall(r"\./(\S.*?)\s*$", listing, re.M))
        for p in ("usr/bin/vinylox", "usr/share/man/man1/vinylox.1.gz", "usr/share/doc/vinylox/vinylox.txt",
                  "usr/share/doc/vinylox/README.md", "usr/share/doc/vinylox/LICENSE",
                  "usr/share/doc/vinylox/copyright", "usr/share/doc/vinylox/changelog.gz",
                  "usr/share/doc/vinylox/demo-songs/SOURCES.tsv"):
            self.assertIn(p, paths)
        # Every demo module with its origin and its licence, in SOURCES.tsv and in copyright.
        with open(os.path.join(self.docs, "demo-songs", "SOURCES.tsv")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
        with open(os.path.join(self.docs, "copyright")) as f:
            copyright_text = f.read()
        self.assertTrue(rows)
        for row in rows:
            name, licence = os.path.basename(row[0]), row[-1]
            self.assertIn("usr/share/doc/vinylox/demo-songs/" + name, paths)
            self.assertRegex(copyright_text, r"Files: demo-songs/%s\n.*\nLicense: %s" %
                             (re.escape(name), re.escape(licence.replace("GPL-2.0+", "GPL-2+"))))
        self.assertTrue([p for p in paths if p.endswith(".mp3")], "the demo MP3s are in the package")
        sections = run(["readelf", "-S", "-W", self.bin]).stdout
        self.assertIn(".text", sections)
        self.assertNotIn(".symtab", sections, "the packaged binary is stripped")

    def test_lintian_reports_no_error(self):
        checked = run(["lintian", "--no-tag-display-limit", self.deb])
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout)

    def test_installed_program_answers_version_and_help(self):
        version = run([self.bin, "--version"])
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertEqual(version.stdout, "vinylox %s\n" % VERSION)
        help_text = run([self.bin, "--help"])
        self.assertEqual(help_text.returncode, 0)
        # The manual page describes every option that --help lists.
        page = run(["man", "-l", os.path.join(self.root, "usr/share/man/man1/vinylox.1.gz")],
                   env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LANG="C.UTF-8"))
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertIn("vinylox - keyboard-driven music jukebox", page.stdout)
        options = page.stdout[page.stdout.index("\nOPTIONS\n"):page.stdout.index("\nKEYS AT THE PROMPT\n")]
        listed = re.findall(r"^  (-\S+)", help_text.stdout, re.M) + ["--help", "--version"]
        self.assertIn("-vumeter", listed)
        for option in listed:
            self.assertRegex(options, r"\n {7}%s\s" % re.escape(option))
        with open(os.path.join(self.docs, "vinylox.txt"), encoding="utf-8") as f:
            self.assertIn("KEYS OF THE MP3 PLAYER", f.read())

    def heard(self, song, seconds):
        """What the installed program plays of an installed demo song, from the song's folder."""
        folder = os.path.join(self.docs, "demo-songs")
        old_bin = harness.BIN
        harness.BIN = self.bin
        try:
            with Jukebox(args=[song], cwd=folder) as jb:
                jb.wait_for("Playing" if song.endswith(".mp3") else "Pattern:", timeout=20)
                end = time.monotonic() + seconds + 2
                while time.monotonic() < end:
                    jb.pump(0.05)
                jb.send("q")
                jb.wait_exit(10)
                self.assertEqual(jb.status, 0)
                return jb.captured(0)
        finally:
            harness.BIN = old_bin

    def reference(self, args, seconds):
        """The envelope of a reference decoder's WAV output ({} in args is the file)."""
        out = os.path.join(self.work, "reference.wav")
        made = run([out if a == "{}" else a for a in args])
        self.assertEqual(made.returncode, 0, made.stderr)
        return envelope(left_channel(out), seconds)

    def test_installed_program_plays_the_demo_songs(self):
        folder = os.path.join(self.docs, "demo-songs")
        mp3 = os.path.join(folder, "Night Bus.mp3")
        module = os.path.join(folder, "mph.xm")
        cases = [
            ("Night Bus.mp3", ["mpg123", "-q", "-w", "{}", mp3]),
            ("mph.xm", ["xmp", "-q", "-o", "{}", module]),
        ]
        for song, reference_args in cases:
            with self.subTest(song=song):
                heard = envelope(self.heard(song, 5), 7)
                self.assertGreater(max(heard, default=0), 500, "no sound heard")
                ref = self.reference(reference_args, 4)
                match = best_match(heard, ref)
                # The same song correlates at about 0.9, the other demo song at about 0.1.
                self.assertGreater(match, 0.7, "the heard level does not follow the song's")


if __name__ == "__main__":
    unittest.main()
