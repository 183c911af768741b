# SPDX-License-Identifier: MIT
"""Runs the real vinylox binary in a pseudo-terminal with sound going to a file.

The screen is read through a terminal emulator (pyte) and as raw bytes; what
Allegro mixed is captured by ALSA's file plugin in front of a null device
(s16le, stereo, 44.1 kHz), so tests can check what was heard.
"""
import array
import fcntl
import math
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import wave

import pyte

BIN = os.environ.get("VINYLOX_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "vinylox"))
RATE = 44100

# Key sequences as an xterm sends them.
KEYS = {
    "F1": "\x1bOP", "F2": "\x1bOQ", "F3": "\x1bOR", "F4": "\x1bOS",
    "F5": "\x1b[15~", "F6": "\x1b[17~", "F7": "\x1b[18~", "F8": "\x1b[19~",
    "F9": "\x1b[20~", "F10": "\x1b[21~", "F11": "\x1b[23~", "F12": "\x1b[24~",
    "Up": "\x1b[A", "Down": "\x1b[B", "Right": "\x1b[C", "Left": "\x1b[D",
    "Home": "\x1b[H", "End": "\x1b[F", "PgUp": "\x1b[5~", "PgDn": "\x1b[6~",
    "Ins": "\x1b[2~", "Del": "\x1b[3~", "CtrlIns": "\x1b[2;5~",
    "AltF1": "\x1b[1;3P", "AltF5": "\x1b[15;3~", "AltF6": "\x1b[17;3~",
    "Enter": "\r", "Esc": "\x1b", "Tab": "\t", "BackSpace": "\x7f",
}


def alt(digit):
    return "\x1b" + str(digit)


def write_sound_config(folder, raw_path, fragments=True):
    with open(os.path.join(folder, "asound.conf"), "w") as f:
        # The program writes signed 16-bit frames, which the file holds as they come.
        f.write('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "| cat >> %s"\n'
                '  format "raw"\n}\npcm.null { type null }\n' % raw_path)
    if fragments:
        # Allegro's fragments of 10 ms; without this file the program picks its own.
        with open(os.path.join(folder, "allegro.cfg"), "w") as f:
            f.write("[sound]\nalsa_fragsize = 441\n")


class Jukebox:
    """One run of the program. Use as a context manager."""

    def __init__(self, args=(), cwd=None, env=None, rows=28, cols=80, files=None, own_fragments=False):
        self.scratch = tempfile.mkdtemp(prefix="vinylox-e2e-")
        self.cwd = cwd or os.path.join(self.scratch, "run")
        os.makedirs(self.cwd, exist_ok=True)
        for name, content in (files or {}).items():
            path = os.path.join(self.cwd, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        sound = os.path.join(self.scratch, "sound")
        os.makedirs(sound)
        self.raw_path = os.path.join(self.scratch, "out.raw")
        write_sound_config(sound, self.raw_path, fragments=not own_fragments)
        self.env = dict(os.environ)
        self.env.update({"ALSA_CONFIG_PATH": os.path.join(sound, "asound.conf"), "ALLEGRO": sound,
                         "TERM": "xterm", "LANG": "C.UTF-8"})
        self.env.pop("LC_ALL", None)
        self.env.update(env or {})
        self.rows, self.cols = rows, cols
        self.args = list(args)
        self.screen = pyte.Screen(cols, rows)
        # The emulator answers what a terminal answers (the cursor's position) as typed input.
        self.screen.write_process_input = lambda answer: os.write(self.fd, answer.encode())
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.status = None
        self.pid = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start(self):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.cwd)
            os.execve(BIN, [BIN] + self.args, self.env)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.cols, 0, 0))

    def restart(self):
        """Ends this run and starts the program again in the same folder, with a
        clean screen: for files the test puts there after the first start."""
        self.close()
        self.raw = b""
        self.screen.reset()
        self.status = None
        self.start()

    def close(self):
        if self.status is None and self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait_exit(5)
        try:
            os.close(self.fd)
        except OSError:
            pass

    # ---- reading the screen -------------------------------------------------

    def pump(self, timeout=0.05):
        """Reads what the program printed so far into the screen."""
        end = time.monotonic() + timeout
        while True:
            left = max(0.0, end - time.monotonic())
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            self.raw += data
            self.stream.feed(data)
            if time.monotonic() >= end:
                return   # output that never pauses must not hold the reader

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def wait_for(self, needle, timeout=10.0, raw=False):
        """Waits until the screen (or the raw output) shows needle; returns the screen text."""
        end = time.monotonic() + timeout
        while True:
            self.pump(0.05)
            hay = self.raw if raw else self.text()
            if (needle.encode() if raw and isinstance(needle, str) else needle) in hay:
                return self.text()
            if time.monotonic() > end:
                raise AssertionError("timed out waiting for %r; screen:\n%s" % (needle, self.text()))
            if self.exited():
                self.pump(0.2)
                hay = self.raw if raw else self.text()
                if (needle.encode() if raw and isinstance(needle, str) else needle) in hay:
                    return self.text()
                raise AssertionError("program ended (status %r) before %r; screen:\n%s"
                                     % (self.status, needle, self.text()))

    def wait_prompt(self, timeout=10.0):
        """Waits for the command prompt at the start of a line with nothing typed after it."""
        end = time.monotonic() + timeout
        while True:
            self.pump(0.05)
            row = self.screen.cursor.y
            line = self.screen.display[row]
            if line.rstrip() == ">" and self.screen.cursor.x == 1:
                return
            if time.monotonic() > end:
                raise AssertionError("no prompt; screen:\n%s" % self.text())
            if self.exited():
                raise AssertionError("program ended (status %r); screen:\n%s" % (self.status, self.text()))

    def command(self, keys, timeout=10.0):
        """Sends keys at the prompt and waits for the next prompt; returns what was printed."""
        self.raw = b""
        self.send(keys)
        end = time.monotonic() + timeout
        while True:
            self.pump(0.05)
            if b"\r\n>" in self.raw and self.raw.rstrip(b"\x1b[0m").endswith(b"\r\n>") \
                    and self.screen.cursor.x == 1:
                return self.raw.decode("utf-8", "replace")
            if time.monotonic() > end:
                raise AssertionError("no new prompt after %r; screen:\n%s" % (keys, self.text()))
            if self.exited():
                raise AssertionError("program ended (status %r); screen:\n%s" % (self.status, self.text()))

    def row_of(self, needle):
        for i, line in enumerate(self.screen.display):
            if needle in line:
                return i
        return -1

    # ---- keys ---------------------------------------------------------------

    def send(self, keys):
        if isinstance(keys, str):
            keys = keys.encode("utf-8") if any(ord(c) > 127 for c in keys) else keys.encode("latin-1")
        os.write(self.fd, keys)

    def key(self, name):
        self.send(KEYS[name])

    # ---- the process ----------------------------------------------------------

    def exited(self):
        if self.status is not None:
            return True
        pid, st = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.status = os.waitstatus_to_exitcode(st)
        return True

    def wait_exit(self, timeout=10.0):
        end = time.monotonic() + timeout
        while not self.exited():
            self.pump(0.05)
            if time.monotonic() > end:
                raise AssertionError("program did not end; screen:\n%s" % self.text())
        self.pump(0.2)
        return self.status

    def cpu_seconds(self, main_thread_only=False):
        """Processor time the program has used (all threads, or its main thread)."""
        path = "/proc/%d/task/%d/stat" % (self.pid, self.pid) if main_thread_only else "/proc/%d/stat" % self.pid
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def signal(self, sig):
        os.kill(self.pid, sig)

    def terminal_modes(self):
        """The pty's modes as the program left them: (lflag has ICANON, lflag has ECHO)."""
        attrs = termios.tcgetattr(self.fd)
        return bool(attrs[3] & termios.ICANON), bool(attrs[3] & termios.ECHO)

    # ---- sound ----------------------------------------------------------------

    def captured(self, channel=0):
        """Samples of one channel of what was heard so far."""
        a = array.array("h")
        try:
            with open(self.raw_path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return a
        data = data[: len(data) // 4 * 4]
        a.frombytes(data)
        return a[channel::2]


def thread_named(pid, name):
    """The id of the process's thread of that name, or None."""
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == name:
                return int(tid)
    return None


def context_switches(pid, tid=None, wakes_only=False):
    """Context switches (voluntary and not) so far of one thread, or of all the
    process's; with wakes_only the voluntary ones alone (each a sleep, so each a
    wake), which a busy machine's preemptions do not add to."""
    total = 0
    kinds = ("voluntary_ctxt_switches",) if wakes_only else ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")
    for t in [str(tid)] if tid else os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                for line in f:
                    if line.startswith(kinds):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def rms(x, begin=0, end=None):
    end = len(x) if end is None else min(end, len(x))
    if end <= begin:
        return 0.0
    return math.sqrt(sum(float(v) * v for v in x[begin:end]) / (end - begin))


def tone_power(x, freq, begin, end, rate=RATE):
    """Goertzel power of one frequency over x[begin:end]."""
    w = 2 * math.pi * freq / rate
    coeff = 2 * math.cos(w)
    s1 = s2 = 0.0
    for v in x[begin:end]:
        s0 = v + coeff * s1 - s2
        s2, s1 = s1, s0
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def dominant_frequency(x, begin, end, lo, hi, rate=RATE, steps=60):
    """The frequency between lo and hi with the most power, refined by a golden-section search.

    The grid is searched on the power summed over stretches of about a grid step's
    resolution: over the whole of a long window a tone whose cycles fit it a whole
    number of times has every grid point on a zero of its spectrum."""
    best, best_p = lo, -1.0
    step = (hi - lo) / steps
    piece = max(1, min(end - begin, int(rate / step)))
    for i in range(steps + 1):
        f = lo + i * step
        p = sum(tone_power(x, f, at, min(at + piece, end), rate) for at in range(begin, end, piece))
        if p > best_p:
            best, best_p = f, p
    a, b = best - step, best + step
    g = (math.sqrt(5) - 1) / 2
    for _ in range(30):
        c, d = b - g * (b - a), a + g * (b - a)
        if tone_power(x, c, begin, end, rate) > tone_power(x, d, begin, end, rate):
            b = d
        else:
            a = c
    return (a + b) / 2


def thd_n_db(x, cycles):
    """The tone of `cycles` per sample against everything else in x, in dB: a
    least-squares fit of a sine, a cosine and a constant, and what it leaves."""
    w = 2 * math.pi * cycles
    basis = [(math.sin(w * i), math.cos(w * i), 1.0) for i in range(len(x))]
    m = [[sum(b[r] * b[c] for b in basis) for c in range(3)] + [sum(b[r] * v for b, v in zip(basis, x))]
         for r in range(3)]
    for p in range(3):
        for r in range(p + 1, 3):
            f = m[r][p] / m[p][p]
            m[r] = [a - f * b for a, b in zip(m[r], m[p])]
    k = [0.0, 0.0, 0.0]
    for r in (2, 1, 0):
        k[r] = (m[r][3] - sum(m[r][c] * k[c] for c in range(r + 1, 3))) / m[r][r]
    tone = rest = 0.0
    for b, v in zip(basis, x):
        fit = k[0] * b[0] + k[1] * b[1]
        tone += fit * fit
        rest += (v - fit - k[2]) ** 2
    return 10 * math.log10(tone / max(rest, 1e-9))


def mp3_bytes(freq, seconds, rate=RATE, channels=2, lame=("-b", "128"), amplitude=12000):
    """A steady sine as lame encodes it (lame's options in `lame`: bit rate,
    mode, tags), as the bytes of the file."""
    period = int(rate) if float(freq).is_integer() else int(seconds * rate)   # a whole tone repeats each second
    block = b"".join(struct.pack("<h", int(amplitude * math.sin(2 * math.pi * freq * i / rate))) * channels
                     for i in range(min(period, int(seconds * rate))))
    return encode_mp3(block, seconds, rate, channels, lame)


def chirp_mp3_bytes(f0, f1, seconds, rate=RATE, lame=("-b", "128"), amplitude=12000):
    """A stereo sine sweeping linearly from f0 to f1 Hz: its frequency tells
    the song time, (f - f0) / (f1 - f0) * seconds."""
    k = (f1 - f0) / seconds
    block = b"".join(struct.pack("<h", int(amplitude * math.sin(2 * math.pi * (f0 * t + k * t * t / 2)))) * 2
                     for t in (i / rate for i in range(int(seconds * rate))))
    return encode_mp3(block, seconds, rate, 2, lame)


def encode_mp3(block, seconds, rate, channels, lame):
    """`seconds` of the signed 16-bit frames in `block`, repeated, as lame encodes them."""
    whole, part = divmod(int(seconds * rate), len(block) // (2 * channels))
    folder = tempfile.mkdtemp(prefix="vinylox-mp3-")
    try:
        wav, mp3 = os.path.join(folder, "tone.wav"), os.path.join(folder, "tone.mp3")
        with wave.open(wav, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(block * whole + block[:part * 2 * channels])
        subprocess.run(["lame", "--quiet", *lame, wav, mp3], check=True)
        with open(mp3, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def voc_bytes(rate, freq, seconds=1.0, bits=8, amplitude=0.9):
    """A mono VOC file of a steady sine: 8-bit unsigned in a sound data block
    (its rate a time constant: exact at 8000 Hz), 16-bit signed in a
    new-format block (its rate in hertz)."""
    n = int(rate * seconds)
    head = b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129)
    wave_at = [amplitude * math.sin(2 * math.pi * freq * i / rate) for i in range(n)]
    if bits == 8:
        body = bytes([256 - round(1000000 / rate), 0]) + bytes(128 + round(127 * v) for v in wave_at)
        kind = 1
    else:
        body = struct.pack("<IBBHxxxx", rate, 16, 1, 4) + b"".join(struct.pack("<h", round(32767 * v)) for v in wave_at)
        kind = 9
    return head + bytes([kind]) + struct.pack("<I", len(body))[:3] + body + b"\x00"
