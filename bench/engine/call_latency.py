#!/usr/bin/env python3
"""How long a click takes through TQ Call's own call, both ways, on loopback:
tq-studio-server, tq-call --headless holding the call, a guest in Chromium or
Firefox, TQ Receive (VST3, "Call 1") and TQ Send (LV2, "Call") each in a
tq-host of 512-frame blocks. Run inside tests/support/isolated.

  call_latency.py --server PATH --www DIR --call PATH --host PATH --receive VST3
                  --send LV2 --watch PATH [--browsers chromium,firefox]
                  [--seconds 40] [--no-load] [--keep] [--json FILE]

Guest → DAW: the guest's page makes the clicks in an AudioWorklet, stamps
each as it is made and puts them on its audio sender in place of the fake
microphone (Firefox's is a tone; Chromium's could be a click track, but a
page sees its own capture up to 15 ms after its sender does, too late to
stamp it). They end at TQ Receive's output in tq-host (--onsets). Studio →
guest: clicks in TQ Send's input to the page's detector on the studio's
track. tq-ring-onsets stamps each click as it is
written into "/tqcall.in1" and "/tqcall.out", which splits each way in two.
Every stamp is on the wall clock, which all these processes share.

Each browser runs one call: a quiet window, then one with two CPU hogs
(stress-ng --cpu 2); each window starts after 5 s of settling. Prints the
median, the 99th percentile, the fastest and the clicks paired of each
stage, and the machine's CPU pressure (/proc/pressure/cpu) around each window:
figures from a machine that was not quiet say so."""

import argparse
import json
import math
import os
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "server", "browser"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from browsers import wait_for  # noqa: E402
from guest_call_test import Rig, join, state  # noqa: E402
from call_engine_test import Studio  # noqa: E402

SETTLE = 5.0
# Clicks a second apart, and an end pairs with a click up to 900 ms after it:
# on a starved machine a click can take longer than half a second, and a
# shorter spacing would pair it with the next one.
PERIOD = 1.0
WINDOW_MS = 900
SKEW_MS = 20  # the page's clock and a host's block stamps may sit this much early


def write_clicks(path, seconds=10, rate=48000):
    """A 5 ms burst of 1 kHz at half scale every PERIOD, 16-bit stereo."""
    frames = bytearray()
    period, burst = int(rate * PERIOD), rate // 200
    for i in range(rate * seconds):
        k = i % period
        v = int(0.5 * 32767 * math.sin(2 * math.pi * 1000 * (k + 0.5) / rate)) if k < burst else 0
        frames += struct.pack("<hh", v, v)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", len(frames)) + frames)


def pair(starts, ends):
    """The delay of each click to the first end that follows it within WINDOW_MS."""
    delays, j = [], 0
    for s in starts:
        while j < len(ends) and ends[j] <= s - SKEW_MS:
            j += 1
        if j < len(ends) and ends[j] - s < WINDOW_MS:
            delays.append(ends[j] - s)
    return delays


def onsets(path, kind):
    """tq-host's --onsets lines of one kind ("in" or "out")."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [float(w[1]) for w in (line.split() for line in f) if len(w) == 2 and w[0] == kind]


def ring_onsets(path, ring):
    with open(path) as f:
        return [float(w[1]) for w in (line.split() for line in f) if len(w) == 2 and w[0] == ring]


def ring_gaps(path, ring, window):
    """The longest gap between two blocks written into the ring, one a second
    in the window: median and largest."""
    lo, hi = window
    with open(path) as f:
        gaps = sorted(float(w[2]) for w in (line.split() for line in f)
                      if len(w) == 4 and w[0] == ring and w[1] == "gap" and lo <= float(w[3]) < hi)
    return {"median": round(gaps[len(gaps) // 2], 1), "largest": round(gaps[-1], 1)} if gaps else None


def pressure():
    """The share of the last 10 s some task waited for a CPU (%), and the load average."""
    try:
        with open("/proc/pressure/cpu") as f:
            some = float(f.readline().split()[1].split("=")[1])
    except (OSError, IndexError, ValueError):
        some = None
    return {"cpu_pressure": some, "load": os.getloadavg()[0]}


def stats(starts, ends, window):
    """Median, 99th percentile and count of the clicks made inside the window that paired."""
    lo, hi = window
    delays = pair([s for s in starts if lo <= s < hi], ends)
    if not delays:
        return {"median": None, "p99": None, "paired": 0, "sent": sum(lo <= s < hi for s in starts)}
    d = sorted(delays)
    p99 = d[min(len(d) - 1, max(0, -(-99 * len(d) // 100) - 1))]
    return {"median": round(d[len(d) // 2], 1), "p99": round(p99, 1), "fastest": round(d[0], 1), "paired": len(d),
            "sent": sum(lo <= s < hi for s in starts)}


class BenchRig(Rig):
    """The browser tests' rig; each browser gets one, in one namespace, so the
    default route it lays is laid once."""

    def default_route(self):
        if subprocess.run(["ip", "link", "show", "tq0"], capture_output=True).returncode != 0:
            super().default_route()


class Host:
    """One tq-host running a plug-in until stopped; its onsets are read after."""

    def __init__(self, rig, name, argv):
        self.onsets = os.path.join(rig.dir, name + "-onsets.txt")
        self.log = os.path.join(rig.dir, name + ".log")
        self.proc = rig.run(name, argv + ["--block", "512", "--seconds", "3600", "--onsets", self.onsets])

    def running(self):
        with open(self.log, errors="replace") as f:
            return "tq-host: running from" in f.read()

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(120)


def measure(args, browser):
    rig = BenchRig(args)
    clicks = os.path.join(rig.dir, "clicks.wav")
    write_clicks(clicks)
    result, ok, hosts, studio = {}, False, [], None
    try:
        rig.server()
        if browser == "firefox":
            rig.pulse()
        # The DAW side first, as in a studio.
        receive = Host(rig, "receive", [args.host, args.receive, "--param", "src=16"])
        send = Host(rig, "send", [args.host, args.send, "--param", "dest=17", "--in", clicks])
        hosts = [receive, send]
        wait_for("the hosts running", lambda: receive.running() and send.running(), 120)
        studio = Studio(rig, args.call, rig.room, rig.key)
        rig.run("ring-onsets", [args.watch, "/tqcall.in1", "/tqcall.out"])

        page = rig.firefox() if browser == "firefox" else rig.chromium("guest")
        page.open(rig.guest_url())
        wait_for("the guest's devices", lambda: state(page) in ("ready", "no-camera"), 120)
        with open(os.path.join(HERE, "call_latency_page.js")) as f:
            page.evaluate(f.read())
        page.evaluate("(document.getElementById('headphones').click(), 1)")
        wait_for("the browser's processing off",
                 lambda: page.evaluate("document.body.dataset.echoCancellation") == "false")
        join(page, None, "Ana")
        wait_for("the guest in the call", lambda: state(page) == "in-call", 120)
        started = page.evaluate(f"tqLatency.start({PERIOD})")
        assert started == "running", f"the page's audio context is {started}"

        windows, machine = {}, {}
        packets = [time.time(), page.evaluate("tqLatency.packetRates()")]
        jitter = page.evaluate("tqLatency.jitterBuffer()")

        def window(name):
            t = time.time() + SETTLE
            time.sleep(SETTLE)
            before = pressure()
            time.sleep(args.seconds)
            windows[name] = (t * 1000, (t + args.seconds) * 1000)
            machine[name] = {"before": before, "after": pressure()}
        window("quiet")
        if args.load:
            hogs = rig.run("stress-ng", ["stress-ng", "--cpu", "2"])
            window("loaded")
            os.killpg(hogs.pid, signal.SIGTERM)
            hogs.wait(60)
        stamps = json.loads(page.evaluate("JSON.stringify({sent: tqLatency.sent, heard: tqLatency.heard})"))
        now, rates = time.time(), page.evaluate("tqLatency.packetRates()")
        result["audio packets a second"] = {k: round((rates[k] - packets[1].get(k, 0)) / (now - packets[0]))
                                            for k in rates}
        jitter_end = page.evaluate("tqLatency.jitterBuffer()")
        emitted = jitter_end["emitted"] - jitter["emitted"]
        if emitted > 0:
            result["page jitter buffer ms"] = round(
                1000 * (jitter_end["delay"] - jitter["delay"]) / emitted, 1)
        with open(os.path.join(rig.dir, "page-stamps.json"), "w") as f:
            json.dump(stamps, f)
        for h in hosts:
            h.stop()
        hosts = []
        rings = os.path.join(rig.dir, "ring-onsets.log")
        ring_in, ring_out = ring_onsets(rings, "/tqcall.in1"), ring_onsets(rings, "/tqcall.out")
        daw_out, daw_in = onsets(receive.onsets, "out"), onsets(send.onsets, "in")
        for name, window in windows.items():
            result[name] = {
                "machine": machine[name],
                "ring gaps": {"/tqcall.in1": ring_gaps(rings, "/tqcall.in1", window),
                              "/tqcall.out": ring_gaps(rings, "/tqcall.out", window)},
                "guest → DAW": stats(stamps["sent"], daw_out, window),
                "  page → guest ring": stats(stamps["sent"], ring_in, window),
                "  guest ring → TQ Receive's output": stats(ring_in, daw_out, window),
                "studio → guest": stats(daw_in, stamps["heard"], window),
                "  TQ Send's input → /tqcall.out": stats(daw_in, ring_out, window),
                "  /tqcall.out → the page": stats(ring_out, stamps["heard"], window),
            }
        ok = True
    finally:
        for h in hosts:
            h.stop()
        if not ok:
            if studio:
                print("--- TQ Call's log\n" + studio.tail())
            for b in rig.browsers:
                print(f"--- console of {b.dir}")
                print("\n".join(b.console[-40:]))
        if studio and studio.proc.poll() is None:
            studio.proc.stdin.close()
        rig.stop(ok)
    return result


def main():
    ap = argparse.ArgumentParser()
    for a in ("--server", "--www", "--call", "--host", "--receive", "--send", "--watch"):
        ap.add_argument(a, required=True)
    ap.add_argument("--browsers", default="chromium,firefox")
    ap.add_argument("--seconds", type=float, default=40)
    ap.add_argument("--no-load", dest="load", action="store_false")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--json")
    args = ap.parse_args()
    results = {}
    for browser in args.browsers.split(","):
        results[browser] = measure(args, browser)
        print(f"{browser}: audio packets a second {results[browser].get('audio packets a second')}, "
              f"the page's jitter buffer {results[browser].get('page jitter buffer ms')} ms on average")
        for window in ("quiet", "loaded"):
            if window not in results[browser]:
                continue
            stages = results[browser][window]
            print(f"{browser}, {window}:")
            for stage, s in stages.items():
                if stage == "machine":
                    print(f"  CPU pressure {s['before']['cpu_pressure']}–{s['after']['cpu_pressure']} %, "
                          f"load {s['before']['load']:.1f}–{s['after']['load']:.1f}")
                elif stage == "ring gaps":
                    print("  longest gap between blocks each second (median, largest): " +
                          ", ".join(f"{r} {g['median']}, {g['largest']} ms" for r, g in s.items() if g))
                elif s["paired"]:
                    print(f"  {stage}: median {s['median']} ms, p99 {s['p99']} ms, fastest {s['fastest']} ms, "
                          f"{s['paired']} of {s['sent']} paired")
                else:
                    print(f"  {stage}: nothing paired ({s['sent']} sent)")
            sys.stdout.flush()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, ensure_ascii=False)


if __name__ == "__main__":
    main()
