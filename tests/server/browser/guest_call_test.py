#!/usr/bin/env python3
"""The guests' page in real browsers against the real tq-studio-server, with
the test studio page (studio.html) as the other end. Run inside
tests/support/isolated: it gives the namespace a default route (Firefox
gathers no candidate without one), starts the server, PipeWire with its
PulseAudio service (Firefox's Web Audio needs one), coturn when a case
relays, and the browsers, all in a scratch folder, all stopped at the end.

  guest_call_test.py --server PATH --www DIR CASE [--keep] [--screenshot PNG]

Cases: chromium, firefox (a guest joins, is heard, hears the studio, records
a take whose pieces all reach the studio), reload (with pieces pending, the
guest is warned before leaving and sees the upload; it reloads and sends them
again), lost (a take through seconds in which both guests' audio clocks stood
still), relay (both browsers through coturn only), early (candidates that
arrive before the offer are kept and used), unanswered (a guest whose first
answer the studio lost joins again and gets into the call), states (studio not there
yet, room full, bad link, no permission, no device, the connection lost and
coming back, device choice, the page in Spanish)."""

import argparse
import base64
import hashlib
import json
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browsers import Chromium, Firefox, wait_for  # noqa: E402
from share import started  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STUDIO_TONE = 440.0
CHROMIUM_TONE = 330.0   # the fake microphone's file
FIREFOX_TONE = 660.0    # media.navigator.audio.fake_frequency
TURN_SECRET = "loopback-turn-secret-for-tests"
# The namespace's one network address (a veth whose far end leads nowhere).
# coturn stands for a machine on the network, so it listens and relays here,
# not on loopback: TQ Call's ICE agent (libnice) pins each socket to the
# interface of its address, so from 10.213.0.1 it never reaches 127.0.0.1.
NETWORK_ADDRESS = "10.213.0.1"
TURN_PORT = 3478


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stun_answers(host, port):
    """Whether a STUN binding request to host:port gets its success reply."""
    tid = os.urandom(12)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(1)
        s.sendto(struct.pack(">HHI", 0x0001, 0, 0x2112A442) + tid, (host, port))
        try:
            reply = s.recv(2048)
        except socket.timeout:
            return False
    return reply[:2] == b"\x01\x01" and reply[8:20] == tid


def write_tone(path, freq, seconds=30, rate=48000):
    frames = bytearray()
    for i in range(rate * seconds):
        v = int(0.3 * 32767 * math.sin(2 * math.pi * freq * i / rate))
        frames += struct.pack("<hh", v, v)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", len(frames)) + frames)


def near(value, want, tolerance=0.03):
    return value and abs(value - want) <= want * tolerance


class Rig:
    """Everything one case runs, in one scratch folder; stop() ends it all."""

    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="tq-guest-")
        self.procs = []
        self.browsers = []
        self.key = "studio-key-" + os.urandom(6).hex()
        # A keyed room, as TQ Call's studio page makes them.
        digest = hashlib.sha256(b"tq-room:" + self.key.encode()).digest()
        self.room = "~" + base64.urlsafe_b64encode(digest).decode()[:22]
        www = os.path.join(self.dir, "www")
        shutil.copytree(args.www, www)
        os.makedirs(os.path.join(www, "studio-test"))
        for name in ("studio.html", "studio.js"):
            shutil.copy(os.path.join(HERE, name), os.path.join(www, "studio-test", name))
        self.www = www
        self.tone = os.path.join(self.dir, "tone.wav")
        write_tone(self.tone, CHROMIUM_TONE)
        self.default_route()

    def run(self, name, argv, **kw):
        log = open(os.path.join(self.dir, name + ".log"), "wb")
        p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, start_new_session=True, **kw)
        started(p.pid)
        self.procs.append((name, p))
        return p

    def default_route(self):
        # A veth pair whose far end leads nowhere: traffic stays on loopback.
        for cmd in (["ip", "link", "add", "tq0", "type", "veth", "peer", "name", "tq1"],
                    ["ip", "addr", "add", f"{NETWORK_ADDRESS}/24", "dev", "tq0"],
                    ["ip", "link", "set", "tq1", "up"], ["ip", "link", "set", "tq0", "up"],
                    ["ip", "route", "add", "default", "via", "10.213.0.2", "dev", "tq0"]):
            subprocess.run(cmd, check=True)

    def server(self, turn=False):
        self.port = free_port()
        self.server_argv = [self.args.server, "--listen", "127.0.0.1", "--port", str(self.port), "--static", self.www]
        if turn:
            self.server_argv += ["--turn", f"turn:{NETWORK_ADDRESS}:{TURN_PORT}?transport=udp", "--turn-secret", TURN_SECRET]
        self.server_proc = self.run("server", self.server_argv)
        wait_for("the server", lambda: socket.create_connection(("127.0.0.1", self.port), 1).close() or True, 60)
        self.base = f"http://127.0.0.1:{self.port}"

    def stop_server(self):
        os.killpg(self.server_proc.pid, signal.SIGTERM)
        self.server_proc.wait(60)

    def start_server_again(self):
        """The same server on the same port, with no room in memory."""
        self.server_proc = self.run("server-again", self.server_argv)
        wait_for("the server again", lambda: socket.create_connection(("127.0.0.1", self.port), 1).close() or True, 60)

    def coturn(self, secret=TURN_SECRET, name="coturn"):
        """coturn, with the web service's TURN secret unless told another."""
        self.run(name, ["turnserver", "-n", "--listening-ip", NETWORK_ADDRESS, "--relay-ip", NETWORK_ADDRESS,
                            "--listening-port", str(TURN_PORT), "--use-auth-secret", "--static-auth-secret", secret,
                            "--realm", "tq.test", "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-cli",
                            "--log-file", "stdout", "--pidfile", os.path.join(self.dir, "turnserver.pid")])
        # A peer that gathers before coturn listens gets no relay candidate and never asks again.
        wait_for("coturn", lambda: stun_answers(NETWORK_ADDRESS, TURN_PORT), 60)

    def end(self, name):
        """Stops one of the rig's processes (with what it started) and waits for it."""
        for n, p in self.procs:
            if n == name and p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait()

    def pulse(self):
        run = os.environ["XDG_RUNTIME_DIR"]
        self.run("pipewire", [os.path.join(HERE, "..", "..", "support", "pipewire-session"), os.path.join(self.dir, "pw")])
        wait_for("PipeWire", lambda: os.path.exists(os.path.join(run, "pipewire-0")), 60)
        conf = os.path.join(self.dir, "pulse-conf", "pipewire", "pipewire-pulse.conf.d")
        os.makedirs(conf)
        with open(os.path.join(conf, "50-headless.conf"), "w") as f:
            f.write("context.properties = { support.dbus = false }\n")
        self.run("pipewire-pulse", ["pipewire-pulse"], env=dict(os.environ, XDG_CONFIG_HOME=os.path.dirname(os.path.dirname(conf))))
        wait_for("PipeWire's PulseAudio socket", lambda: os.path.exists(os.path.join(run, "pulse", "native")), 60)

    def chromium(self, name, lang="en-US", allow_devices=True, fake_devices=True):
        b = Chromium(os.path.join(self.dir, name), audio_file=self.tone, lang=lang, allow_devices=allow_devices,
                     fake_devices=fake_devices)
        self.browsers.append(b)
        return b

    def firefox(self):
        b = Firefox(os.path.join(self.dir, "ff"))
        self.browsers.append(b)
        return b

    def studio(self, relay=False, hold=False, name="studio", drop=None):
        s = self.chromium(name)
        s.open(f"{self.base}/studio-test/studio.html#r={self.room}&k={self.key}&freq={STUDIO_TONE:g}"
               + ("&relay=1" if relay else "") + ("&hold=1" if hold else "")
               + (f"&drop={drop:g}" if drop is not None else ""))
        wait_for("the studio's welcome", lambda: s.evaluate("document.body.dataset.state") == "ready", 120)
        return s

    def guest_url(self, relay=False):
        return f"{self.base}/call/#r={self.room}" + ("&relay=1" if relay else "")

    def stop(self, ok):
        for b in self.browsers:
            try:
                b.close()
            except Exception as e:
                print("closing a browser:", e)
        for name, p in reversed(self.procs):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        if ok and not self.args.keep:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print("scratch kept in", self.dir)


def state(page):
    return page.evaluate("document.body.dataset.state")


def join(page, url, name):
    if url:
        page.open(url)
    wait_for(f"{name}'s devices", lambda: state(page) in ("ready", "no-camera"), 120)
    page.evaluate(f"(document.getElementById('name').value = {json.dumps(name)}, document.getElementById('joinButton').click(), 1)")


# Whether leaving the page now would ask the guest first (the page's own
# beforeunload handler; headless browsers show no dialog).
LEAVING = ("(() => { const e = new Event('beforeunload', { cancelable: true }); "
           "window.dispatchEvent(e); return e.defaultPrevented; })()")
UPLOAD = "[document.getElementById('upload').hidden, document.getElementById('uploadBar').value]"


def report(studio):
    return studio.evaluate("studio.report()")


def guest_of(studio, gid):
    for slot, g in report(studio)["guests"].items():
        if g["gid"] == gid:
            return g
    return None


def check_call(studio, page, tone):
    """The guest is in the call; each side hears the other's tone; the codecs
    and the answer's Opus parameters are the ones asked for."""
    wait_for("the guest in the call", lambda: state(page) == "in-call", 120)
    gid = page.evaluate("document.body.dataset.gid")
    g = wait_for("the studio hearing the guest",
                 lambda: (lambda g: g if g and g["level"] > -50 and near(g["pitch"], tone) else None)(guest_of(studio, gid)), 120)
    wait_for("the guest hearing the studio",
             lambda: near(float(page.evaluate("document.body.dataset.heardPitch || 0")), STUDIO_TONE), 120)
    g = wait_for("the guest's video", lambda: (lambda g: g if g["videoFrames"] > 0 else None)(guest_of(studio, gid)), 120)
    assert g["codecs"]["audio"]["mimeType"].lower() == "audio/opus" and g["codecs"]["audio"]["clockRate"] == 48000, g["codecs"]
    assert g["codecs"]["video"]["mimeType"].lower() == "video/vp8", g["codecs"]
    fmtp = [l for l in g["answer"].split("\r\n") if l.startswith("a=fmtp:") and "useinbandfec" in l]
    assert fmtp, "the answer has no Opus parameters"
    params = dict(p.split("=", 1) for p in fmtp[0].split(" ", 1)[1].split(";"))
    assert params["useinbandfec"] == "1" and int(params["maxaveragebitrate"]) >= 128000 and params["stereo"] == "1", params
    return gid, g


def record_take(studio, page, gid, take, seconds=2):
    """Records a take until the studio has `seconds` of the guest's voice;
    returns the guest's own SHA-256 of the WAV's PCM."""
    studio.evaluate(f"studio.record(true, {json.dumps(take)})")
    wait_for("the guest recording", lambda: page.evaluate("document.body.dataset.recording") == "1", 60)

    def voice_bytes():
        for f in report(studio)["files"]:
            if f["gid"] == gid and f["kind"] == "wav" and f["bytes"] >= seconds * 48000 * f["ch"] * 3:
                return True
        return False
    wait_for("the studio getting the take's voice", voice_bytes, 120)
    before = len((page.evaluate("document.body.dataset.wavSha256") or "").split())
    studio.evaluate(f"studio.record(false, {json.dumps(take)})")
    shas = wait_for("the guest's WAV hash",
                    lambda: (lambda s: s if len(s) > before else None)((page.evaluate("document.body.dataset.wavSha256") or "").split()), 60)
    return shas[-1]


def check_files(studio, gid, take, sha, video_ext):
    files = {f["kind"]: f for f in report(studio)["files"] if f["gid"] == gid and f["take"] == take}
    wav, video, meta = files["wav"], files["video"], files["meta"]
    assert wav["last"] and wav["sha256"] == sha, (wav, sha)
    assert (wav["sr"], wav["bits"]) == (48000, 24) and wav["ch"] in (1, 2) and wav["bytes"] % (3 * wav["ch"]) == 0, wav
    assert video["last"] and video["ext"] == video_ext and video["bytes"] > 0, video
    magic = bytes(video["head"])
    assert (magic[4:8] == b"ftyp") if video_ext == "mp4" else magic.startswith(b"\x1a\x45\xdf\xa3"), magic
    assert meta["last"] and meta["ext"] == "json", meta
    return files


def case_call(rig, browser):
    rig.server()
    if browser == "firefox":
        rig.pulse()
    studio = rig.studio()
    page = rig.firefox() if browser == "firefox" else rig.chromium("guest")
    page.open(rig.guest_url())
    if browser == "chromium":  # Firefox's fake microphone has no processing to turn on
        wait_for("the browser's processing on", lambda: page.evaluate("document.body.dataset.echoCancellation") == "true")
    else:
        wait_for("the devices", lambda: state(page) in ("ready", "no-camera"))
    page.evaluate("(document.getElementById('headphones').click(), 1)")
    wait_for("the browser's processing off for headphones",
             lambda: page.evaluate("document.body.dataset.echoCancellation") == "false")
    join(page, None, "Ana")
    gid, _ = check_call(studio, page, FIREFOX_TONE if browser == "firefox" else CHROMIUM_TONE)
    sha = record_take(studio, page, gid, "Take 1")
    wait_for("every piece acknowledged", lambda: page.evaluate("document.body.dataset.pending") == "0", 120)
    files = check_files(studio, gid, "Take 1", sha, "webm" if browser == "firefox" else "mp4")
    total = sum(f["bytes"] for f in files.values())
    g = wait_for("the guest's progress", lambda: (lambda g: g if g["progress"] and g["progress"]["acked"] == total else None)(guest_of(studio, gid)), 60)
    assert g["progress"]["total"] == total and g["refused"] == 0, g
    print(f"{browser}: take of {files['wav']['bytes']} WAV bytes ({files['wav']['ch']} ch), "
          f"{files['video']['bytes']} {files['video']['ext']} bytes, all acknowledged")


# Every AudioContext the page makes from here on, for a case to stop their clocks.
WATCH_CONTEXTS = """(() => {
  window.tqContexts = [];
  window.AudioContext = class extends window.AudioContext {
    constructor(...args) { super(...args); window.tqContexts.push(this); }
  };
  return 1;
})()"""


def clocks(page, call):
    page.evaluate(f"Promise.all(window.tqContexts.filter((c) => c.state !== 'closed').map((c) => c.{call}())).then(() => 1)")


def case_lost(rig):
    """A starved browser's audio clock loses time (its output underruns): here
    both guests' contexts stand still for LOST seconds in the middle of a
    take. Each WAV still lasts the take, the lost time recorded as silence,
    and each page says so."""
    lost = 4
    rig.server()
    rig.pulse()
    studio = rig.studio()
    guests = {}
    for name, browser, tone in (("Ana", "chromium", CHROMIUM_TONE), ("Bea", "firefox", FIREFOX_TONE)):
        page = rig.firefox() if browser == "firefox" else rig.chromium("guest")
        page.open(rig.guest_url())
        wait_for(f"{name}'s devices", lambda: state(page) in ("ready", "no-camera"), 120)
        page.evaluate(WATCH_CONTEXTS)  # before joining, which makes the recorder's context
        join(page, None, name)
        guests[name] = (page, check_call(studio, page, tone)[0])
    studio.evaluate('studio.record(true, "Take 1")')
    wav = lambda gid: next((f for f in report(studio)["files"] if f["gid"] == gid and f["kind"] == "wav"), None)
    seconds = lambda f: f["bytes"] / (3 * f["ch"] * f["sr"])
    before = {}
    for name, (page, gid) in guests.items():
        wait_for(f"{name} recording", lambda: page.evaluate("document.body.dataset.recording") == "1", 60)
        before[name] = seconds(wait_for(f"a second of {name}'s take at the studio",
                                        lambda: (lambda f: f if f and seconds(f) >= 1 else None)(wav(gid)), 120))
    for page, _ in guests.values():
        clocks(page, "suspend")
    time.sleep(lost)
    for page, _ in guests.values():
        clocks(page, "resume")
    studio.evaluate('studio.record(false, "Take 1")')
    for name, (page, gid) in guests.items():
        wait_for(f"{name}'s WAV hash", lambda: page.evaluate("document.body.dataset.wavSha256"), 60)
        whole = wait_for(f"{name}'s whole WAV at the studio", lambda: (lambda f: f if f and f["last"] else None)(wav(gid)), 120)
        # The recorder may notice the loss a check late and floors it: half a second of slack.
        assert seconds(whole) >= before[name] + lost - 0.5, \
            f"{name}: a WAV of {seconds(whole):.2f} s; {before[name]:.2f} s recorded before the clock stood still for {lost} s"
        said = [line for line in page.console if "of sound lost" in line]
        assert said, f"{name}'s page did not say that sound was lost"
        print(f"lost: {name}: {before[name]:.2f} s recorded, the clock still for {lost} s, a WAV of {seconds(whole):.2f} s")


def case_reload(rig):
    rig.server()
    studio = rig.studio(hold=True)
    page = rig.chromium("guest")
    join(page, rig.guest_url(), "Ana")
    gid, _ = check_call(studio, page, CHROMIUM_TONE)
    sha = record_take(studio, page, gid, "Take 1")

    def all_arrived():
        files = {f["kind"]: f for f in report(studio)["files"] if f["gid"] == gid}
        return len(files) == 3 and all(f["last"] and f["bytes"] >= 0 for f in files.values())
    wait_for("every piece at the studio, none acknowledged", all_arrived, 120)
    pending = int(page.evaluate("document.body.dataset.pending"))
    assert pending > 0, "the guest forgot pieces the studio never acknowledged"
    assert page.evaluate(LEAVING), "no warning before leaving with pieces pending"
    hidden, shown = page.evaluate(UPLOAD)
    assert not hidden and shown < 1, ("the upload's progress", hidden, shown)
    page.evaluate("(window.beforeReload = true)")
    page.reload()
    wait_for("the guest back in the call",
             lambda: page.evaluate("!window.beforeReload && document.body && document.body.dataset.state") == "in-call", 120)
    assert page.evaluate("document.body.dataset.gid") == gid, "the reload got another identity"
    assert int(page.evaluate("document.body.dataset.pending")) == pending
    studio.evaluate("studio.hold(false)")
    wait_for("every piece acknowledged after the reload", lambda: page.evaluate("document.body.dataset.pending") == "0", 120)
    files = check_files(studio, gid, "Take 1", sha, "mp4")
    assert files["wav"]["dupes"] > 0, "nothing was sent again after the reload"
    wait_for("the bar full", lambda: page.evaluate(UPLOAD) == [False, 1], 60)
    assert not page.evaluate(LEAVING), "a warning with nothing pending"
    print(f"reload: {pending} bytes pending over the reload, sent again and acknowledged; WAV hash unchanged")


def case_relay(rig):
    rig.coturn()
    rig.server(turn=True)
    rig.pulse()
    studio = rig.studio(relay=True)
    chromium = rig.chromium("guest")
    firefox = rig.firefox()
    join(chromium, rig.guest_url(relay=True), "Ana")
    join(firefox, rig.guest_url(relay=True), "Bea")
    for page, tone, ext in ((chromium, CHROMIUM_TONE, "mp4"), (firefox, FIREFOX_TONE, "webm")):
        gid, _ = check_call(studio, page, tone)
        g = wait_for("a relayed path", lambda: (lambda g: g if g["relayed"] else None)(guest_of(studio, gid)), 60)
        sha = record_take(studio, page, gid, f"Relay {ext}", seconds=1)
        wait_for("every piece acknowledged", lambda: page.evaluate("document.body.dataset.pending") == "0", 120)
        check_files(studio, gid, f"Relay {ext}", sha, ext)
    print("relay: Chromium and Firefox guests through coturn only, heard, hearing, pieces acknowledged")


# A studio's peer connection in the guest's own page, and the page's GuestPeer
# given every studio candidate before the offer. The studio never gets the
# guest's candidates, so the two connect only if the guest kept the early ones
# (the studio then learns the guest's address from its checks).
EARLY = """(async () => {
  const { GuestPeer } = await import('./rtc.js');
  const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
  const studio = new RTCPeerConnection();
  const candidates = [];
  const gathered = new Promise((done) => {
    studio.onicecandidate = (e) => (e.candidate ? candidates.push(e.candidate) : done());
  });
  studio.addTransceiver('audio');
  studio.createDataChannel('pieces');
  const offer = await studio.createOffer();  // no candidates in it, unlike the later localDescription
  await studio.setLocalDescription(offer);
  await gathered;
  let answer = null;
  const guest = new GuestPeer({ ice: [], relay: false, stream: mic, early: [],
    send: (m) => { if (m.t === 'answer') answer = m.sdp; }, onTrack() {}, onChannel() {}, onState() {} });
  for (const c of candidates) await guest.candidate(c.candidate, c.sdpMLineIndex);
  await guest.answer(offer.sdp, false);
  await studio.setRemoteDescription({ type: 'answer', sdp: answer });
  window.early = { studio, guest };
  return candidates.length;
})()"""


def case_early(rig):
    rig.server()
    page = rig.chromium("guest")
    page.open(rig.guest_url())
    wait_for("the page's devices", lambda: state(page) in ("ready", "no-camera"), 120)
    assert page.evaluate(EARLY) > 0, "the studio gathered no candidate"
    wait_for("the call over the early candidates",
             lambda: page.evaluate("window.early.studio.connectionState") == "connected", 120)
    print("early: candidates that came before the offer were kept and connected the call")


def case_unanswered(rig):
    """The studio loses each guest's first answer and closes that offer
    unanswered, as TQ Call does when its time runs out; nothing tells the
    guest. Her page notices that the call does not come up, says the
    connection is coming back, and joins again, which brings a fresh offer."""
    rig.server()
    rig.pulse()
    studio = rig.studio(drop=5)
    guests = []
    for name, browser, tone in (("Ana", "chromium", CHROMIUM_TONE), ("Bea", "firefox", FIREFOX_TONE)):
        page = rig.firefox() if browser == "firefox" else rig.chromium("guest")
        join(page, rig.guest_url(), name)
        guests.append((name, page, tone))
    for name, page, tone in guests:
        gid, _ = check_call(studio, page, tone)
        slot = page.evaluate("document.body.dataset.slot")
        log = report(studio)["log"]
        assert f"answer {slot} lost" in log, f"{name}'s first answer reached the studio: {log}"
        joins = sum(1 for line in log if line.startswith(f"guest {slot} joined"))
        assert joins >= 2, f"{name} in the call without joining again: {log}"
        assert any("tq-guest: state reconnecting" in line for line in page.console), \
            f"{name}'s page never said the call was coming back"
        print(f"unanswered: {name} joined {joins} times, her first answer lost, then in the call")


def case_states(rig):
    rig.server()
    first = rig.chromium("guest")
    first.open(rig.guest_url())
    wait_for("the join form", lambda: state(first) in ("ready", "no-camera"), 120)
    shot = os.path.join(rig.dir, "guest-page.png")
    first.evaluate("(document.getElementById('name').value = 'Ana', 1)")
    wait_for("the preview playing", lambda: first.evaluate("document.getElementById('preview').readyState >= 2"), 60)
    first.screenshot(shot)
    if rig.args.screenshot:
        shutil.copy(shot, rig.args.screenshot)

    # Device choice: "No camera", then the camera again by its id.
    choose = "(() => {{ const c = document.getElementById('camera'); {}; c.dispatchEvent(new Event('change')); return 1; }})()"
    cameras = "document.getElementById('preview').srcObject.getVideoTracks().length"
    first.evaluate(choose.format("c.value = 'none'"))
    wait_for("the voice alone", lambda: first.evaluate(cameras) == 0 and state(first) == "ready", 60)
    first.evaluate(choose.format("c.selectedIndex = 0"))
    wait_for("the camera again", lambda: first.evaluate(cameras) == 1 and state(first) == "ready", 60)
    first.evaluate("(document.getElementById('joinButton').click(), 1)")
    wait_for("studio-not-there-yet", lambda: state(first) == "waiting-studio", 120)
    studio = rig.studio()
    wait_for("the call once the studio came", lambda: state(first) == "in-call", 120)
    studio.evaluate("(studio.addSocketGuests(3), 1)")
    wait_for("three more guests", lambda: studio.evaluate("studio.socketGuests().join()") == "welcome,welcome,welcome", 60)

    late = rig.chromium("late", lang="es-ES")
    join(late, rig.guest_url(), "Eva")
    wait_for("room-full", lambda: state(late) == "full", 120)
    text = late.evaluate("document.getElementById('status').textContent")
    assert "llena" in text, f"not in Spanish: {text}"

    late.navigate(f"{rig.base}/call/?bad#r=no")  # a new document, not a fragment change
    wait_for("bad-link", lambda: state(late) == "bad-link", 60)

    refused = rig.chromium("refused", allow_devices=False)
    refused.open(rig.guest_url())
    wait_for("no-permission", lambda: state(refused) == "no-permission", 60)

    deviceless = rig.chromium("deviceless", fake_devices=False)
    deviceless.open(rig.guest_url())
    wait_for("no-device", lambda: state(deviceless) == "no-device", 60)

    # The connection lost and coming back: the server restarts under the
    # guest, remembering no room; the guest's token brings its gid back.
    gid = first.evaluate("document.body.dataset.gid")
    rig.stop_server()
    wait_for("reconnecting", lambda: state(first) == "reconnecting", 60)
    rig.start_server_again()
    wait_for("back, waiting for the studio", lambda: state(first) == "waiting-studio", 120)
    assert first.evaluate("document.body.dataset.gid") == gid, "the guest came back with another identity"
    rig.studio(name="studio-again")
    wait_for("the call again once the studio came back", lambda: state(first) == "in-call", 120)
    print("states: waiting for the studio, then in the call; room full (in Spanish); bad link; no permission; "
          "no device; connection lost, back with the same gid and in the call again")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--www", required=True)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--screenshot")
    ap.add_argument("case", choices=["chromium", "firefox", "reload", "lost", "relay", "states", "early",
                                         "unanswered"])
    args = ap.parse_args()
    rig = Rig(args)
    ok = False
    try:
        if args.case in ("chromium", "firefox"):
            case_call(rig, args.case)
        else:
            globals()["case_" + args.case](rig)
        ok = True
    finally:
        if not ok:
            for b in rig.browsers:
                print(f"--- console of {b.dir}")
                print("\n".join(b.console[-40:]))
        rig.stop(ok)


if __name__ == "__main__":
    main()
