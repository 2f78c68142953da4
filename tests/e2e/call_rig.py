"""What the end-to-end tests of TQ Call's own call share: tq-call --headless
in a scratch home that outlives a restart, the plug-ins in tq-host, the WAV
files they and the guests write, and a bare studio on the signaling socket.
Builds on the browser rig of tests/server/browser (Rig, browsers)."""

import base64
import glob
import json
import math
import os
import signal
import socket
import struct
import subprocess
from array import array

# ---- TQ Call


class TqCall:
    """tq-call --headless for one session of the rig's room, fed page
    messages on its input. Killed and started again, it finds the same home,
    sessions and recording folder."""

    def __init__(self, rig, binary):
        self.rig, self.binary = rig, binary
        self.home = os.path.join(rig.dir, "home")
        self.root = os.path.join(rig.dir, "recordings")
        config = os.path.join(self.home, "config", "TQ Call")
        os.makedirs(config)
        with open(os.path.join(config, "settings.ini"), "w") as f:
            f.write(f"[TQ Call]\nstudioURL={rig.base}/call/studio\nrootFolder={self.root}\n")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.dirname(config),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_STATE_HOME=os.path.join(self.home, "state"), LANGUAGE="en")
        self.log = os.path.join(self.home, "state", "TQ Call", "TQ Call.log")
        self.runs = 0
        self.start()

    def start(self):
        self.runs += 1
        self.output = os.path.join(self.rig.dir, f"tq-call-{self.runs}.log")
        self.proc = self.rig.run(f"tq-call-{self.runs}", [self.binary, "--headless"], stdin=subprocess.PIPE,
                                 env=self.env)
        self.send({"t": "getSessions"})
        self.send({"t": "saveSessions", "sessions": [{"id": "S1", "title": "Guests", "room": self.rig.room,
                                                      "key": self.rig.key}]})
        self.send({"t": "open", "id": "S1"})
        self.send({"t": "ready"})

    def send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def kill(self):
        os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.proc.stdin.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()

    def guests(self):
        """The latest guest list TQ Call gave its page (tqGuests), by slot."""
        latest = {}
        prefix = "window.tqGuests&&tqGuests("
        with open(self.output, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith(prefix):
                    latest = {g["g"]: g for g in json.loads(line[len(prefix):-2])}
        return latest

    def files(self):
        """Every file in the recording folders, by name (relative to the root)."""
        found = {}
        for path in glob.glob(os.path.join(glob.escape(self.root), "**", "*"), recursive=True):
            if os.path.isfile(path):
                found[os.path.relpath(path, self.root)] = path
        return found

    def logged(self, text):
        """The first line of TQ Call's log holding `text`, or None."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return next((line.rstrip("\n") for line in f if text in line), None)
        except FileNotFoundError:
            return None

    def tail(self, lines=40):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except FileNotFoundError:
            return "(no log)"


# ---- WAV files


def read_wav(path):
    """(rate, channels, left channel as floats) of a PCM (16/24-bit) or
    32-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    fmt, pcm, at = None, b"", 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        elif cid == b"data":
            pcm = data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    code, channels, rate, _, align, bits = fmt
    frames = len(pcm) // align
    if code == 3 and bits == 32:
        left = array("f", pcm[:frames * align])[::channels]
        return rate, channels, list(left)
    width = bits // 8
    step = align
    lo = [pcm[i::step] for i in range(width)]
    scale = float(1 << (bits - 1))
    left = []
    for k in range(frames):
        v = 0
        for i in range(width):
            v |= lo[i][k] << (8 * i)
        if v >= 1 << (bits - 1):
            v -= 1 << bits
        left.append(v / scale)
    return rate, channels, left


def sounding_from(samples, floor=1e-3):
    """Index of the first sample above the floor: where a reader locked."""
    for i, v in enumerate(samples):
        if abs(v) > floor:
            return i
    return len(samples)


def windows(samples, rate):
    """Peaks of the 10 ms windows, and the level of the whole sound: the
    peak nine windows in ten stay under. Not the median: a starved sender's
    concealed, faded windows can be half of them, and a level judged there
    would blame the studio; a sender at the wrong gain is off in every
    window, this one too."""
    n = rate // 100
    peaks = [max(abs(v) for v in samples[i:i + n]) for i in range(0, len(samples) - n + 1, n)]
    return n, peaks, sorted(peaks)[len(peaks) * 9 // 10] if peaks else 0.0


def sounding(samples, rate):
    """The 10 ms windows that are not silent, one after the other: a take
    keeps the time a starved browser lost as silence, which says nothing of
    the level of what it did record."""
    n = rate // 100
    return [v for i in range(0, len(samples) - n + 1, n) if max(abs(v) for v in samples[i:i + n]) > 1e-4
            for v in samples[i:i + n]]


def tone(samples, rate):
    """(pitch, level) where the signal sounds: rising crossings with
    hysteresis (coding noise near a zero crossing is no second one) counted
    over the 10 ms windows near the sound's level, and that level (see
    windows). Windows where the sound broke off (see breaks) do not count,
    so a busy machine's dropouts do not move the pitch."""
    n, peaks, level = windows(samples, rate)
    if len(peaks) < 25 or level <= 0:
        return 0.0, 0.0
    rising, used, low = 0, 0, False
    for k, p in enumerate(peaks):
        if p < 0.5 * level:
            low = False  # the wave after a break is a new one
            continue
        used += 1
        for v in samples[k * n:(k + 1) * n]:
            if v < -0.2 * level:
                low = True
            elif v > 0.2 * level and low:
                rising, low = rising + 1, False
    return rising / (used * n) * rate, level


def breaks(samples, rate):
    """Start times (s, from the first sample given) of 10 ms windows whose
    peak falls below half the sound's level (see windows): a dropout, a
    resync's jump into silence or concealment fading the voice out."""
    n, peaks, level = windows(samples, rate)
    return [k * n / rate for k, p in enumerate(peaks) if p < 0.5 * level]


def db(value):
    return 20 * math.log10(max(value, 1e-9))


# ---- the plug-ins


def receive(rig, host, bundle, slot, seconds, name):
    """Starts TQ Receive on guest `slot` in tq-host for `seconds`; wait on
    the returned process, then read `name`.wav and `name`.txt (its listing)."""
    out = os.path.join(rig.dir, name)
    with open(out + ".txt", "wb") as listing:
        return subprocess.Popen([host, bundle, "--param", f"src={15 + slot}", "--list", "--seconds", str(seconds),
                                 "--out", out + ".wav"], stdout=listing, stderr=subprocess.STDOUT), out


def listed(path, parameter):
    """The text of one parameter in what `tq-host --list` printed."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 4 and fields[1] == parameter:
                return fields[3]
    return None


# ---- media files


def probe(path):
    """ffprobe's streams (codec types and names) and duration of a file."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type,codec_name",
                          "-of", "json", path], capture_output=True, text=True)
    if out.returncode != 0:
        raise AssertionError(f"ffprobe cannot read {path}: {out.stderr.strip()}")
    info = json.loads(out.stdout)
    duration = info.get("format", {}).get("duration")
    return {s["codec_type"]: s.get("codec_name") for s in info.get("streams", [])}, float(duration or 0)


# ---- a bare studio


class BareStudio:
    """A studio on the signaling socket that claims the room and sends what it
    is told, and nothing else: while it holds the room no guest has a peer,
    so nothing the guests recorded is acknowledged."""

    def __init__(self, port, room, key):
        self.sock = socket.create_connection(("127.0.0.1", port), 60)
        nonce = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /call/ws?r={room} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {nonce}\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           ).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("the server closed the bare studio's upgrade")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise AssertionError(f"no WebSocket for the bare studio: {head[:80]!r}")
        self.send({"t": "studio", "room": room, "key": key})
        welcome = self.receive()
        if welcome.get("t") != "welcome":
            raise AssertionError(f"the bare studio was not welcomed: {welcome}")

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the server closed the bare studio's socket")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def receive(self):
        """The next text message (pings and other control frames skipped)."""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            if b0 & 0x0F == 1:
                return json.loads(payload)

    def _frame(self, opcode, data):
        mask = os.urandom(4)
        n = len(data)
        size = bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
        self.sock.sendall(bytes([0x80 | opcode]) + size + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def send(self, message):
        self._frame(1, json.dumps(message).encode())

    def close(self):
        try:
            self._frame(8, struct.pack(">H", 1000))
        finally:
            self.sock.close()
