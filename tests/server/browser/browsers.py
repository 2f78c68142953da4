"""Headless Chromium and Firefox ESR driven from Python's standard library:
Chromium over the DevTools protocol on a pipe, Firefox over Marionette on a
loopback port. Both answer evaluate() (an expression, promises awaited),
navigate(), reload(), screenshot() and keep the page's console lines."""

import base64
import fcntl
import json
import os
import shutil
import socket
import subprocess
import threading
import time

from share import started


def wait_for(what, check, timeout=None, every=0.25):
    """Polls check() until it returns something true; the timeout only ends a
    run that would otherwise hang, it judges nothing."""
    # A machine shared by many builds can stall a browser for minutes: every
    # wait gets at least five.
    end = time.monotonic() + max(timeout or 0, 300)
    last = None
    while time.monotonic() < end:
        try:
            last = check()
        except Exception as e:  # a page reloading answers with an error for a moment
            last = e
        if last and not isinstance(last, Exception):
            return last
        time.sleep(every)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def _pipe_fds(commands, replies):
    # Out of the way first: either may itself be fd 3 or 4.
    commands = fcntl.fcntl(commands, fcntl.F_DUPFD, 100)
    replies = fcntl.fcntl(replies, fcntl.F_DUPFD, 100)
    os.dup2(commands, 3)
    os.dup2(replies, 4)


class Chromium:
    FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
             "--allow-loopback-in-peer-connection", "--autoplay-policy=no-user-gesture-required",
             "--remote-debugging-pipe", "--lang=en-US"]

    def __init__(self, scratch, audio_file=None, lang="en-US", allow_devices=True, fake_devices=True):
        self.dir = os.path.join(scratch, "chromium")
        os.makedirs(self.dir, exist_ok=True)
        self.lang = lang
        flags = [f for f in self.FLAGS if not f.startswith("--lang=")] + [f"--lang={lang}", f"--user-data-dir={self.dir}/profile"]
        if not fake_devices:  # the machine's own, which a test namespace does not have
            flags.remove("--use-fake-device-for-media-stream")
        if not allow_devices:
            flags = [f for f in flags if f != "--use-fake-ui-for-media-stream"] + ["--deny-permission-prompts"]
        if audio_file:
            flags.append(f"--use-file-for-fake-audio-capture={audio_file}")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        self.log = open(os.path.join(self.dir, "browser.log"), "wb")
        env = dict(os.environ, LANGUAGE=lang.replace("-", "_"))
        # The DevTools pipe is the child's fd 3 (commands) and fd 4 (replies).
        # Python's own fds are close-on-exec, so only these two are inherited.
        self.proc = subprocess.Popen(
            ["chromium"] + flags + ["about:blank"], close_fds=False,
            preexec_fn=lambda: _pipe_fds(to_browser_r, from_browser_w),
            stdout=self.log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        started(self.proc.pid)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._id = 0
        self._replies = {}
        self._cv = threading.Condition()
        self.console = []
        self.dialogs = 0
        threading.Thread(target=self._read, daemon=True).start()
        self.session = None

    def _read(self):
        buf = b""
        while True:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                break
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                with self._cv:
                    if "id" in msg:
                        self._replies[msg["id"]] = msg
                    else:
                        self._event(msg)
                    self._cv.notify_all()

    def _event(self, msg):
        if msg.get("method") == "Runtime.consoleAPICalled":
            args = msg["params"].get("args", [])
            self.console.append(" ".join(str(a.get("value", a.get("description", ""))) for a in args))
        elif msg.get("method") == "Page.javascriptDialogOpening":
            self.dialogs += 1
            threading.Thread(target=self.send, args=("Page.handleJavaScriptDialog", {"accept": True}),
                             daemon=True).start()

    def send(self, method, params=None, session=True, timeout=120):
        with self._cv:
            self._id += 1
            mid = self._id
        msg = {"id": mid, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        with self._cv:
            if not self._cv.wait_for(lambda: mid in self._replies, timeout):
                raise AssertionError(f"Chromium did not answer {method}")
            reply = self._replies.pop(mid)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def open(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True}, session=False)["sessionId"]
        self.send("Runtime.enable")
        self.send("Page.enable")
        # Headless Chromium ignores --lang for navigator.languages; this sets them.
        agent = self.send("Browser.getVersion", session=False)["userAgent"]
        self.send("Emulation.setUserAgentOverride", {"userAgent": agent, "acceptLanguage": self.lang})
        self.navigate(url)

    def navigate(self, url):
        self.send("Page.navigate", {"url": url})

    def reload(self):
        self.send("Page.reload", {})

    def evaluate(self, expression):
        r = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True, "returnByValue": True})
        if "exceptionDetails" in r:
            raise RuntimeError(r["exceptionDetails"].get("exception", {}).get("description", "script error"))
        return r["result"].get("value")

    def screenshot(self, path, width=1100, height=640):
        self.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        os.close(self._to_browser)
        self.log.close()


class Firefox:
    PREFS = {
        "media.navigator.streams.fake": True,
        "media.navigator.permission.disabled": True,
        "media.peerconnection.ice.loopback": True,
        "media.peerconnection.ice.obfuscate_host_addresses": False,
        "media.autoplay.default": 0,
        "media.autoplay.block-webaudio": False,
        "media.navigator.audio.fake_frequency": 660,
        "devtools.console.stdout.content": True,
        "marionette.port": 2828,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "app.update.disabledForTesting": True,
        "dom.disable_beforeunload": True,
        "intl.accept_languages": "en-US",
        "intl.locale.requested": "en-US",
    }

    REPLY_TIMEOUT = 180  # seconds a Marionette command may take

    def __init__(self, scratch, port=2828, lang="en-US"):
        self.dir = os.path.join(scratch, "firefox")
        profile = os.path.join(self.dir, "profile")
        os.makedirs(profile, exist_ok=True)
        prefs = dict(self.PREFS, **{"marionette.port": port, "intl.accept_languages": lang})
        with open(os.path.join(profile, "user.js"), "w") as f:
            for k, v in prefs.items():
                f.write(f"user_pref({json.dumps(k)}, {json.dumps(v)});\n")
        self.logpath = os.path.join(self.dir, "browser.log")
        self.log = open(self.logpath, "wb")
        env = dict(os.environ, MOZ_HEADLESS="1")
        self.proc = subprocess.Popen(["firefox-esr", "-headless", "-marionette", "-no-remote", "-profile", profile],
                                     stdout=self.log, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        started(self.proc.pid)
        self.sock = wait_for("Firefox's Marionette port", lambda: socket.create_connection(("127.0.0.1", port), 2), 120)
        self.sock.settimeout(self.REPLY_TIMEOUT)
        self._buf = b""
        self._recv()
        self._id = 0
        self.command("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"acceptInsecureCerts": True}}})

    @property
    def console(self):
        with open(self.logpath, "rb") as f:
            return [l.decode(errors="replace") for l in f.read().splitlines() if l.startswith(b"console.")]

    def _recv(self):
        while b":" not in self._buf:
            self._buf += self.sock.recv(65536)
        n, rest = self._buf.split(b":", 1)
        n = int(n)
        while len(rest) < n:
            rest += self.sock.recv(65536)
        self._buf = rest[n:]
        return json.loads(rest[:n])

    def command(self, name, params=None):
        self._id += 1
        raw = json.dumps([0, self._id, name, params or {}]).encode()
        self.sock.sendall(str(len(raw)).encode() + b":" + raw)
        while True:
            reply = self._recv()
            if reply[0] == 1 and reply[1] == self._id:
                break
        if reply[2]:
            raise RuntimeError(f"{name}: {reply[2]}")
        return reply[3]

    def open(self, url):
        self.navigate(url)

    def navigate(self, url):
        self.command("WebDriver:Navigate", {"url": url})

    def reload(self):
        self.command("WebDriver:Refresh")

    def evaluate(self, expression):
        return self.command("WebDriver:ExecuteScript", {"script": f"return ({expression});", "args": []}).get("value")

    def screenshot(self, path, width=1100, height=640):
        data = self.command("WebDriver:TakeScreenshot", {"full": False})["value"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except Exception:
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.sock.close()
        self.log.close()


def have(program):
    return shutil.which(program) is not None
