#!/usr/bin/env python3
"""Two real guests in one call held by TQ Call: tq-studio-server on loopback,
tq-call --headless, a Chromium guest (Ana, a 330 Hz file as her microphone)
and a Firefox guest (Bea, its 660 Hz fake microphone), both with headphones
(no voice processing). Run inside tests/support/isolated.

  guests_test.py --server PATH --www DIR --call PATH --ring PATH
                 --host PATH --receive VST3 --send LV2 CASE [--keep]

Cases:
  call    each guest reaches TQ Receive in tq-host named, at her pitch and
          level; TQ Send's tone in tq-host reaches both guests; a take by
          both lands with each WAV byte-identical to the guest's recording and
          playable movies (QuickTime from Chromium's MP4, Matroska from
          Firefox's WebM).
  load    with two CPU hogs running, TQ Receive plays both voices without a
          break once locked.
  resume  TQ Call killed mid-upload and started again, and a guest reloading
          with pieces unacknowledged: every file lands whole and once.
  relay   both guests allowed TURN relays only (coturn): while coturn
          refuses the web service's credentials, each guest's page says
          nothing reaches her and TQ Call logs why; once it takes them,
          both are heard."""

import argparse
import hashlib
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server", "browser"))
from browsers import wait_for  # noqa: E402
from call_rig import (BareStudio, TqCall, breaks, db, listed, probe, read_wav, receive,  # noqa: E402
                      sounding, sounding_from, tone)
from guest_call_test import CHROMIUM_TONE, FIREFOX_TONE, TURN_SECRET, Rig, near, state  # noqa: E402
from share import remote_share  # noqa: E402

STUDIO_TONE = 440.0
# TQ Call's log line when its TURN server gave it no relayed address.
TURN_REFUSED = "el servidor TURN"
# TQ Send's tone: -12 dBFS peak, so -15 dBFS RMS, as the page measures it.
STUDIO_RMS_DB = -15.05


class Guest:
    def __init__(self, name, page, pitch, video, movie):
        self.name, self.page, self.pitch, self.video, self.movie = name, page, pitch, video, movie
        self.slot = None

    def data(self, field):
        return self.page.evaluate(f"document.body.dataset.{field}")


def setup(rig, a, relay=False, turn_secret=TURN_SECRET):
    """The web service (and coturn, with `turn_secret`), TQ Call, and both
    guests in the call."""
    with remote_share():
        if relay:
            rig.coturn(turn_secret)
        rig.server(turn=relay)
        rig.pulse()
        guests = [Guest("Ana", rig.chromium("ana"), CHROMIUM_TONE, "mp4", "mov"),
                  Guest("Bea", rig.firefox(), FIREFOX_TONE, "webm", "mkv")]
    call = TqCall(rig, a.call)
    rig.calls.append(call)
    for g in guests:
        enter(rig, g, relay)
    if turn_secret == TURN_SECRET:
        in_call(call, guests)
    return call, guests


def enter(rig, guest, relay=False):
    """Opens the guest's page, picks headphones (the browser's voice
    processing off, so her level is her microphone's) and joins at once, while
    the page still takes the devices again for the headphones: the call and
    her recordings must start from the new ones."""
    page = guest.page
    page.open(rig.guest_url(relay))
    wait_for(f"{guest.name}'s devices", lambda: state(page) in ("ready", "no-camera"), 120)
    page.evaluate(f"(document.getElementById('headphones').click(), "
                  f"document.getElementById('name').value = {json.dumps(guest.name)}, "
                  "document.getElementById('joinButton').click(), 1)")
    wait_for(f"{guest.name}'s processing off", lambda: page.evaluate("document.body.dataset.echoCancellation") == "false")


def in_call(call, guests):
    for g in guests:
        wait_for(f"{g.name} in the call", lambda: state(g.page) == "in-call", 180)
        g.slot = int(g.data("slot"))
    for g in guests:
        wait_for(f"{g.name} connected in TQ Call's guest list",
                 lambda: (call.guests().get(g.slot) or {}).get("state") == "connected", 120)


def voices_reach_receive(rig, a, guests, seconds=6, name="receive"):
    """TQ Receive on each guest's slot, side by side; returns per guest the
    samples from the reader's lock on and the listing."""
    runs = [(g,) + receive(rig, a.host, a.receive, g.slot, seconds, f"{name}-{g.slot}") for g in guests]
    heard = {}
    for g, proc, out in runs:
        if proc.wait(300) != 0:
            raise AssertionError(f"tq-host with TQ Receive on {g.name}'s slot failed:\n" + open(out + ".txt").read())
        rate, _, left = read_wav(out + ".wav")
        heard[g.name] = (rate, left[sounding_from(left):], out + ".txt")
    return heard


def check_voices(rig, a, guests):
    """Each voice in TQ Receive at its pitch, named; returns each one's peak."""
    peaks = {}
    for g in guests:
        def at_pitch():
            heard = voices_reach_receive(rig, a, [g], seconds=4, name=f"receive-{g.name}")
            rate, left, listing = heard[g.name]
            pitch, peak = tone(left, rate)
            return (pitch, peak, listing) if near(pitch, g.pitch) else None
        pitch, peak, listing = wait_for(f"{g.name}'s tone in TQ Receive", at_pitch, 300, every=1)
        source = listed(listing, "Source")
        assert source == f"Call {g.slot} · {g.name}", f"TQ Receive on {g.name}'s slot shows {source!r}"
        peaks[g.name] = peak
        print(f"{g.name} (slot {g.slot}) in TQ Receive as {source!r}: {pitch:.1f} Hz, peak {db(peak):.1f} dBFS")
    return peaks


def check_studio_heard(guests):
    for g in guests:
        def heard():
            pitch, level = float(g.data("heardPitch") or 0), float(g.data("heardLevel") or -200)
            return (pitch, level) if near(pitch, STUDIO_TONE) and abs(level - STUDIO_RMS_DB) <= 3 else None
        pitch, level = wait_for(f"{g.name} hearing TQ Send's {STUDIO_TONE:g} Hz at {STUDIO_RMS_DB} dB", heard, 180)
        print(f"{g.name} hears TQ Send: {pitch:.1f} Hz at {level:.1f} dB RMS")


def record(call, guests, take, seconds=3):
    """A take of `seconds` or more of every guest's voice on disk; returns
    each guest's own hashes of her WAV's PCM and of her video."""
    call.send({"t": "rec", "on": True, "take": take})
    for g in guests:
        wait_for(f"{g.name} recording", lambda: g.data("recording") == "1", 120)
    for g in guests:
        wav = lambda: call.files().get(f"{wav_name(call, g, take)}")
        wait_for(f"{seconds} s of {g.name}'s take on disk",
                 lambda: wav() and os.path.getsize(wav()) > 44 + 48000 * 3 * seconds, 180)
    call.send({"t": "rec", "on": False, "take": take})
    return {g.name: finished(g) for g in guests}


def wav_name(call, g, take):
    folders = {os.path.dirname(n) for n in call.files()}
    for folder in folders:
        name = os.path.join(folder, f"{g.name} - {take}.wav")
        if name in call.files():
            return name
    return None


def finished(g, before=0):
    """The guest's hashes of her latest take once she has stored it whole."""
    wavs = wait_for(f"{g.name}'s WAV hash", lambda: (lambda s: s if len(s) > before else None)(
        (g.data("wavSha256") or "").split()), 120)
    return wavs[-1], (g.data("videoSha256") or "").split()[-1]


def sha256(path, skip=0):
    with open(path, "rb") as f:
        f.seek(skip)
        return hashlib.sha256(f.read()).hexdigest()


def check_take(call, guests, take, hashes):
    """Every guest's files of the take in one session folder, each whole and
    once: the WAV's PCM and the video as the guest recorded them, the sizes
    her information file gives, the movie rewrapped beside the video, and no
    other file. Returns the paths by guest and kind."""
    for g in guests:
        wait_for(f"{g.name}'s pieces all acknowledged", lambda: g.data("pending") == "0", 300)
    got = {}
    for g in guests:
        names = {"wav": f"{g.name} - {take}.wav", "video": f"{g.name} - {take}.{g.video}",
                 "meta": f"{g.name} - {take} - info.json", "movie": f"{g.name} - {take}.{g.movie}"}
        files = wait_for(f"{g.name}'s files and movie", lambda: (lambda f: {k: f[n] for k, n in names.items()}
                         if all(n in f for n in names.values()) else None)(
            {os.path.basename(n): p for n, p in call.files().items()}), 300)
        with open(files["meta"], encoding="utf-8") as f:
            meta = json.load(f)
        wav_sha, video_sha = hashes[g.name]
        assert sha256(files["wav"], 44) == wav_sha == meta["wav"]["sha256"], f"{g.name}'s WAV differs from hers"
        assert os.path.getsize(files["wav"]) == 44 + meta["wav"]["bytes"], f"{g.name}'s WAV has a wrong size"
        assert sha256(files["video"]) == video_sha == meta["video"]["sha256"], f"{g.name}'s video differs from hers"
        assert os.path.getsize(files["video"]) == meta["video"]["bytes"], f"{g.name}'s video has a wrong size"
        got[g.name] = files
    # Nothing else: no second copy under another name, no leftover of a rewrap.
    expected = {p for files in got.values() for p in files.values()}
    extra = {n for n, p in call.files().items()
             if p not in expected and os.path.basename(n) != ".tqcall-files.json" and f" - {take}" in n}
    assert not extra, f"files besides the take's: {sorted(extra)}"
    assert len({os.path.dirname(p) for p in expected}) == 1, f"the take is spread over folders: {expected}"
    return got


def check_movies(guests, files):
    for g in guests:
        path = files[g.name]["movie"]
        streams, duration = probe(path)
        assert "video" in streams and duration > 0, f"{os.path.basename(path)}: streams {streams}, duration {duration}"
        print(f"{os.path.basename(path)}: {streams}, {duration:.2f} s")


def check_no_break(rig, a, guests):
    """With two CPU hogs running, TQ Receive plays every voice without a break
    from the moment its reader locked."""
    hogs = rig.run("stress-ng", ["stress-ng", "--cpu", "2", "--timeout", "600"])
    try:
        heard = voices_reach_receive(rig, a, guests, seconds=12, name="loaded")
    finally:
        os.killpg(hogs.pid, 15)
        hogs.wait()
    for g in guests:
        rate, left, _ = heard[g.name]
        pitch, peak = tone(left, rate)
        assert near(pitch, g.pitch) and len(left) > rate * 4, f"{g.name} under load: {pitch:.1f} Hz over {len(left)} samples"
        gaps = breaks(left, rate)
        assert not gaps, f"{g.name}'s voice broke under load at {[round(t, 2) for t in gaps[:10]]} s after the lock"
        print(f"{g.name} under two CPU hogs: {len(left) / rate:.1f} s in TQ Receive after the lock, no break")


def case_call(rig, a):
    rig.run("tq-send", [a.host, a.send, "--param", "dest=17", "--tone", f"{STUDIO_TONE:g}", "--seconds", "3600"])
    call, guests = setup(rig, a)
    check_studio_heard(guests)
    peaks = check_voices(rig, a, guests)

    hashes = record(call, guests, "Take 1")
    files = check_take(call, guests, "Take 1", hashes)
    for g in guests:
        rate, _, left = read_wav(files[g.name]["wav"])
        recorded = tone(sounding(left[rate:], rate), rate)[1]  # past the recorder's start
        assert abs(db(peaks[g.name]) - db(recorded)) <= 1.5, \
            f"{g.name} in TQ Receive at {db(peaks[g.name]):.1f} dBFS, in her own recording at {db(recorded):.1f}"
        print(f"{g.name}'s take: WAV and video as she recorded them; her level {db(recorded):.1f} dBFS in it")
    check_movies(guests, files)


def case_load(rig, a):
    _, guests = setup(rig, a)
    check_no_break(rig, a, guests)


def case_resume(rig, a):
    call, guests = setup(rig, a)

    call.send({"t": "rec", "on": True, "take": "Take 1"})
    for g in guests:
        wait_for(f"{g.name} recording", lambda: g.data("recording") == "1", 120)
    for g in guests:
        wait_for(f"{g.name}'s take arriving", lambda: wav_name(call, g, "Take 1") and os.path.getsize(
            call.files()[wav_name(call, g, "Take 1")]) > 44 + 48000 * 3, 180)
    call.kill()
    print("TQ Call killed while both takes were arriving")

    # A studio that acknowledges nothing ends the take, so pieces stay pending.
    bare = wait_for("the room free for another studio", lambda: BareStudio(rig.port, rig.room, rig.key), 60)
    bare.send({"t": "record", "on": False, "take": "Take 1"})
    hashes = {g.name: finished(g) for g in guests}
    ana = guests[0]
    pending = int(ana.data("pending"))
    assert pending > 0, "Ana had nothing left to send"
    ana.page.evaluate("(window.beforeReload = true)")
    ana.page.reload()
    wait_for("Ana back after her reload", lambda: ana.page.evaluate(
        "!window.beforeReload && document.body && document.body.dataset.state") == "waiting-call", 180)
    assert int(ana.data("pending")) == pending, "Ana's reload lost pieces"
    print(f"Ana reloaded with {pending} bytes unacknowledged")
    bare.close()

    call.start()
    in_call(call, guests)
    check_take(call, guests, "Take 1", hashes)
    print("after the kill and the reload every file landed whole and once")


def case_relay(rig, a):
    # First coturn refuses the web service's credentials: a clear word on
    # both sides, then both guests in through it once it takes them.
    call, guests = setup(rig, a, relay=True, turn_secret="not-" + TURN_SECRET)
    for g in guests:
        wait_for(f"{g.name} told that nothing reaches her", lambda: state(g.page) == "no-route", 180)
        text = g.page.evaluate("document.getElementById('status').textContent")
        assert "relay server" in text, f"{g.name}'s page says {text!r}"
        print(f"{g.name} with the relay refusing her: {text!r}")
    line = wait_for("TQ Call's log line on the relay", lambda: call.logged(TURN_REFUSED), 120)
    print("TQ Call logs:", line)
    rig.end("coturn")
    with remote_share():
        rig.coturn(name="coturn-2")
    in_call(call, guests)
    for g in guests:
        out = os.path.join(rig.dir, f"ring-{g.slot}.wav")

        def at_pitch():
            subprocess.run([a.ring, "read", "--guest", str(g.slot), "--seconds", "1", "--out", out], check=True,
                           capture_output=True)
            rate, _, left = read_wav(out)
            pitch, peak = tone(left[sounding_from(left):], rate)
            return pitch if near(pitch, g.pitch) else None
        # Her page allows relay candidates only: heard at all, she came through coturn.
        pitch = wait_for(f"{g.name}'s voice through the relay", at_pitch, 180)
        print(f"{g.name} through coturn only: heard at {pitch:.1f} Hz in ring {g.slot}")


def main():
    ap = argparse.ArgumentParser()
    for opt in ("--server", "--www", "--call", "--ring", "--host", "--receive", "--send"):
        ap.add_argument(opt, required=True)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("case", choices=["call", "load", "resume", "relay"])
    a = ap.parse_args()
    rig = Rig(a)
    rig.calls = []
    ok = False
    try:
        globals()["case_" + a.case](rig, a)
        ok = True
    finally:
        if not ok:
            for call in rig.calls:
                print("--- TQ Call's log\n" + call.tail())
            for b in rig.browsers:
                print(f"--- console of {b.dir}")
                # Without the page's once-a-second report of what it hears, which would fill it.
                print("\n".join([line for line in b.console if "heard level" not in line][-40:]))
        for call in rig.calls:
            call.close()
        rig.stop(ok)


if __name__ == "__main__":
    main()
