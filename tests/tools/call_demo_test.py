#!/usr/bin/env python3
"""The real call ./run --demo gives, in short, judged by its report: each
guest reached a TQ Receive of its own under its name (Bea's tone at its pitch,
Ana's speech as something else), each guest's page heard TQ Send's tone, the
take's WAVs are the guests' own recordings, each as long as the take lasted in
TQ Call, its videos landed beside them, and the call screen's screenshot is a
PNG. A scratch HOME, so the build tree's plug-ins are used; a scratch TMPDIR,
removed afterwards.

  call_demo_test.py SOURCE_DIR BUILD_DIR"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

source, build = sys.argv[1], sys.argv[2]
scratch = tempfile.mkdtemp(prefix="tq-call-demo-test-")
try:
    env = dict(os.environ, HOME=scratch, TMPDIR=scratch)
    run = subprocess.run([os.path.join(source, "tools", "call-demo"), "--seconds", "15", "--build", build],
                         env=env, capture_output=True, text=True)
    print(run.stdout + run.stderr)
    assert run.returncode == 0, f"call-demo ended with {run.returncode}"
    reports = glob.glob(os.path.join(scratch, "tq-demo.*", "report.json"))
    assert len(reports) == 1, reports
    with open(reports[0]) as f:
        report = json.load(f)

    near = lambda value, want: abs(value - want) <= want * 0.03
    guests = {g["name"]: g for g in report["guests"]}
    assert sorted(guests) == ["Ana", "Bea"], guests
    for name, g in guests.items():
        assert g["source"] == f"Call {g['slot']} · {name}", g
        assert g["daw"]["level"] > -40 and g["daw"]["sounding"] > 0, g
        assert near(g["heardStudio"]["pitch"], 440) and g["heardStudio"]["level"] > -60, g
    assert near(guests["Bea"]["daw"]["pitch"], 660), guests["Bea"]
    assert not near(guests["Ana"]["daw"]["pitch"], 660), guests["Ana"]  # her own voice, not Bea's tone

    # Every guest records from Record to Stop: TQ Call's log stamps whole seconds, and the
    # command's way to a guest takes a moment at either end.
    assert report["takeSeconds"], report
    for name, g in guests.items():
        assert g["takeWavSeconds"] >= report["takeSeconds"] - 2, \
            f"{name}'s WAV lasts {g['takeWavSeconds']} s of the {report['takeSeconds']} s take ({g['takeLost']} s lost)"

    # A starved browser records little of a take, so the videos are judged by their presence.
    names = [os.path.basename(f["path"]) for f in report["files"]]
    for name, videos in (("Ana", (".mp4", ".mov")), ("Bea", (".webm", ".mkv"))):
        assert os.path.isfile(guests[name]["takeWav"]), guests[name]
        assert any(n.startswith(name + " - ") and n.endswith(videos) for n in names), (name, names)
    with open(report["screenshot"], "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n", report["screenshot"]
    print("call_demo: both guests heard in their TQ Receive and hearing TQ Send; the take's files in place")
finally:
    shutil.rmtree(scratch, ignore_errors=True)
