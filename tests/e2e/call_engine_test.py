#!/usr/bin/env python3
"""TQ Call's own call end to end: tq-studio-server on loopback, tq-call
--headless with a session whose studio page is the server's, and one Chromium
guest with a fake microphone (a 330 Hz tone). The guest's voice must reach its
ring at its pitch under its name, and a take's WAV must land in the session
folder with exactly the PCM the guest's page recorded (the page's SHA-256).
Run inside tests/support/isolated.

  call_engine_test.py --server PATH --www DIR --call PATH --ring PATH"""

import argparse
import glob
import hashlib
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server", "browser"))
from browsers import wait_for  # noqa: E402
from guest_call_test import CHROMIUM_TONE, Rig, join, near, state  # noqa: E402


def pitch_and_peak(path):
    """The left channel's pitch (rising crossings) and peak in tq-ring's
    32-bit float stereo WAV."""
    with open(path, "rb") as f:
        data = f.read()
    at, pcm = 12, b""
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"data":
            pcm = data[at + 8:at + 8 + size]
            break
        at += 8 + size + (size & 1)
    left = struct.unpack("<%df" % (len(pcm) // 4), pcm[:len(pcm) // 4 * 4])[::2]
    if len(left) < 12000:
        return 0.0, 0.0
    peak = max(abs(v) for v in left)
    # With hysteresis: coding noise near a zero crossing is no second crossing.
    rising, low = 0, False
    for v in left:
        if v < -0.2 * peak:
            low = True
        elif v > 0.2 * peak and low:
            rising, low = rising + 1, False
    return rising * 48000 / len(left), peak


class Studio:
    """tq-call --headless in a scratch home, fed page messages on its input."""

    def __init__(self, rig, binary, room, key):
        self.home = os.path.join(rig.dir, "home")
        self.root = os.path.join(rig.dir, "recordings")
        config = os.path.join(self.home, "config", "TQ Call")
        os.makedirs(config)
        with open(os.path.join(config, "settings.ini"), "w") as f:
            f.write(f"[TQ Call]\nstudioURL={rig.base}/call/studio\nrootFolder={self.root}\n")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=config[:-len("/TQ Call")],
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_STATE_HOME=os.path.join(self.home, "state"),
                   LANGUAGE="en")
        self.log = os.path.join(self.home, "state", "TQ Call", "TQ Call.log")
        self.proc = rig.run("tq-call", [binary, "--headless"], stdin=subprocess.PIPE, env=env)
        self.send({"t": "getSessions"})
        self.send({"t": "saveSessions", "sessions": [{"id": "S1", "title": "Engine", "room": room, "key": key}]})
        self.send({"t": "open", "id": "S1"})
        self.send({"t": "ready"})

    def send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def logged(self, text):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return text in f.read()
        except FileNotFoundError:
            return False

    def tail(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-30:])
        except FileNotFoundError:
            return "(no log)"


def ring_status(ring_tool, slot):
    out = subprocess.run([ring_tool, "status", "--json"], capture_output=True, text=True, check=True).stdout
    for r in json.loads(out)["rings"]:
        if r["ring"] == f"/tqcall.in{slot}":
            return r
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--www", required=True)
    ap.add_argument("--call", required=True)
    ap.add_argument("--ring", required=True)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    rig = Rig(args)
    ok = False
    studio = None
    try:
        rig.server()
        studio = Studio(rig, args.call, rig.room, rig.key)
        page = rig.chromium("guest")
        join(page, rig.guest_url(), "Ana")
        wait_for("the guest in the call", lambda: state(page) == "in-call", 120)

        # The voice in its ring: named, and at the fake microphone's pitch.
        def named():
            r = ring_status(args.ring, 1)
            return r if r and r.get("exists") and r["name"] == "Ana" and r["written"] > 48000 else None
        wait_for("Ana's voice in /tqcall.in1", named, 120)
        # The page is told (tqGuests on TQ Call's output) who is in the call and how they are connected.
        def told():
            with open(os.path.join(rig.dir, "tq-call.log"), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("window.tqGuests&&tqGuests("):
                        guests = json.loads(line[len("window.tqGuests&&tqGuests("):-2])
                        if any(g["g"] == 1 and g["name"] == "Ana" and g["state"] == "connected" and g["level"] > 0
                               for g in guests):
                            return True
            return False
        wait_for("Ana connected and heard in tqGuests", told, 60)
        heard = os.path.join(rig.dir, "ring1.wav")

        def at_pitch():
            subprocess.run([args.ring, "read", "--guest", "1", "--seconds", "1", "--out", heard], check=True,
                           capture_output=True)
            pitch, peak = pitch_and_peak(heard)
            return (pitch, peak) if near(pitch, CHROMIUM_TONE) and peak > 0.05 else None
        pitch, peak = wait_for("Ana's tone read back from her ring", at_pitch, 120)

        # A take: the WAV in the session folder holds exactly the PCM the guest recorded.
        studio.send({"t": "rec", "on": True, "take": "Take 1"})
        wait_for("the guest recording", lambda: page.evaluate("document.body.dataset.recording") == "1", 60)
        wavs = lambda: glob.glob(os.path.join(studio.root, "**", "*Take 1*.wav"), recursive=True)
        wait_for("a second of the take on disk",
                 lambda: wavs() and os.path.getsize(wavs()[0]) > 44 + 48000 * 3, 120)
        studio.send({"t": "rec", "on": False, "take": "Take 1"})
        sha = wait_for("the guest's WAV hash", lambda: (page.evaluate("document.body.dataset.wavSha256") or "").split(), 60)[-1]
        wait_for("every piece acknowledged", lambda: page.evaluate("document.body.dataset.pending") == "0", 120)

        def identical():
            for path in wavs():
                with open(path, "rb") as f:
                    if hashlib.sha256(f.read()[44:]).hexdigest() == sha:
                        return path
            return None
        path = wait_for("the take's WAV identical to the guest's", identical, 60)
        print(f"engine: Ana heard in /tqcall.in1 at {pitch:.1f} Hz (peak {peak:.2f}); "
              f"take {os.path.basename(path)} of {os.path.getsize(path)} bytes identical to the guest's recording")
        ok = True
    finally:
        if not ok:
            if studio:
                print("--- TQ Call's log\n" + studio.tail())
            for b in rig.browsers:
                print(f"--- console of {b.dir}")
                print("\n".join(b.console[-40:]))
        if studio and studio.proc.poll() is None:
            studio.proc.stdin.close()
        rig.stop(ok)


if __name__ == "__main__":
    main()
