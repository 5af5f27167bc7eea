"""browser.py: the demo's page served on 127.0.0.1 and a headless chromium driven over the
DevTools protocol (through chromium's debugging pipe, so only Python's standard library is
needed). Shared by the web tests and the web benchmark."""

import base64
import functools
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

# The files the web build writes, one a line (app/page_files.txt): the page served as three
# files, and the same page in one file.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app",
                       "page_files.txt")) as _list:
    PAGE_FILES = tuple(_list.read().split())
SINGLE_FILE = "lumevra.html"
SERVED_FILES = tuple(name for name in PAGE_FILES if name != SINGLE_FILE)


class PageServer:
    """Serves one folder on a free port of 127.0.0.1 and remembers every path asked for."""

    def __init__(self, folder):
        self.requested = []
        requested = self.requested

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                requested.append(self.path)

        handler = functools.partial(Handler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.httpd.server_address[1]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class DevToolsError(RuntimeError):
    pass


def find_chromium():
    executable = os.environ.get("LUMEVRA_CHROMIUM") or shutil.which("chromium")
    if not executable:
        raise DevToolsError("chromium was not found (on Debian: chromium); "
                            "set LUMEVRA_CHROMIUM to another one")
    return executable


class Chromium:
    """A chromium with a fresh profile, stopped by its process id on close(), together with
    every process it started (its own process group): headless, or with its window on an X
    display, whose refresh rate its animation frames then follow (headless, they come at 60 a
    second)."""

    def __init__(self, extra_flags=(), x_display=None):
        self.profile = tempfile.mkdtemp(prefix="lumevra-chromium-")
        shown = ["--ozone-platform=x11"] if x_display else ["--headless"]
        flags = [*shown, "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + self.profile,
                 "--remote-debugging-pipe", *extra_flags]
        # Its own temporary files (a folder for each start, which it leaves behind) in the
        # profile too, which close() deletes.
        environment = dict(os.environ, TMPDIR=self.profile)
        if x_display:
            environment["DISPLAY"] = x_display
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium's sandbox refuses to start as root
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()

        def debugging_pipe_on_3_and_4():
            # Copies first: dup2 onto a descriptor's own number would keep it close-on-exec.
            read_copy, write_copy = os.dup(commands_read), os.dup(replies_write)
            os.dup2(read_copy, 3)
            os.dup2(write_copy, 4)

        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        self.process = subprocess.Popen([find_chromium(), *flags, "about:blank"],
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=self.log, close_fds=False, env=environment,
                                        start_new_session=True,
                                        preexec_fn=debugging_pipe_on_3_and_4)
        os.close(commands_read)
        os.close(replies_write)

        self.lock = threading.Condition()
        self.results = {}
        self.listeners = []
        self.next_id = 0
        self.closed = False
        threading.Thread(target=self._read_replies, daemon=True).start()

    def _read_replies(self):
        pending = b""
        while True:
            chunk = os.read(self.replies, 1 << 20)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            for raw in messages:
                message = json.loads(raw)
                with self.lock:
                    if "id" in message:
                        self.results[message["id"]] = message
                        self.lock.notify_all()
                    else:
                        for listener in self.listeners:
                            listener(message)
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def call(self, method, params=None, session=None, timeout=30):
        with self.lock:
            self.next_id += 1
            message_id = self.next_id
        message = {"id": message_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        try:
            os.write(self.commands, json.dumps(message).encode() + b"\0")
        except BrokenPipeError:
            raise DevToolsError("chromium has ended:\n" + self.log_tail()) from None
        deadline = time.monotonic() + timeout
        with self.lock:
            while message_id not in self.results:
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise DevToolsError("no answer to %s:\n%s" % (method, self.log_tail()))
                self.lock.wait(left)
            reply = self.results.pop(message_id)
        if "error" in reply:
            raise DevToolsError("%s failed: %s" % (method, reply["error"]))
        return reply["result"]

    def open_page(self, url, width=640, height=540, reduced_motion=None, before_page=None,
                  background=False):
        """A new tab with a viewport of width x height CSS pixels at one device pixel each; with
        reduced_motion True or False, the browser reports prefers-reduced-motion as reduce or
        no-preference; before_page is a script run before the page's own; a background tab is
        hidden, and gets no animation frames, until Page.show()."""
        target = self.call("Target.createTarget",
                           {"url": "about:blank", "background": background})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session, target)
        with self.lock:
            self.listeners.append(page._event)
        for domain in ("Runtime", "Log", "Network", "Page"):
            page.call(domain + ".enable")
        page.resize(width, height)
        if reduced_motion is not None:
            page.call("Emulation.setEmulatedMedia", {"features": [
                {"name": "prefers-reduced-motion",
                 "value": "reduce" if reduced_motion else "no-preference"}]})
        if before_page:
            page.call("Page.addScriptToEvaluateOnNewDocument", {"source": before_page})
        page.call("Page.navigate", {"url": url})
        page.wait_until("document.readyState === 'complete' && 'lumevra' in window")
        return page

    def log_tail(self):
        self.log.flush()
        with open(self.log.name, "rb") as log:
            return log.read()[-2000:].decode(errors="replace")

    def close(self):
        os.close(self.commands)
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        # Its helpers can outlive it for a moment, still writing into the profile.
        group = self.process.pid
        for _ in range(100):
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        os.close(self.replies)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """One tab: evaluation, input, screenshots, and what it logged, threw and fetched."""

    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target
        self.errors = []
        self.requests = []
        self.cover = None  # the tab put in front of this one by hide()

    def _event(self, message):
        if message.get("sessionId") != self.session:
            return
        method, params = message["method"], message.get("params", {})
        if method == "Runtime.exceptionThrown":
            self.errors.append("exception: %s" % params["exceptionDetails"])
        elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
            self.errors.append("console %s: %s" % (params["type"], params["args"]))
        elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
            self.errors.append("log: %s" % params["entry"]["text"])
        elif method == "Network.requestWillBeSent":
            self.requests.append(params["request"]["url"])

    def call(self, method, params=None, timeout=30):
        return self.browser.call(method, params, self.session, timeout)

    def evaluate(self, expression, timeout=30):
        reply = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True}, timeout)
        if "exceptionDetails" in reply:
            raise DevToolsError("%s threw %s" % (expression, reply["exceptionDetails"]))
        return reply["result"].get("value")

    def wait_until(self, expression, timeout=20):
        deadline = time.monotonic() + timeout
        while not self.evaluate(expression):
            if time.monotonic() > deadline:
                raise DevToolsError("still false after %d s: %s" % (timeout, expression))
            time.sleep(0.05)

    def resize(self, width, height):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def press_key(self, key, code, key_code, text="", shift=False, repeats=0):
        """A key pressed and let go; held down for `repeats` of the keyboard's auto-repeat."""
        common = {"key": key, "code": code, "windowsVirtualKeyCode": key_code,
                  "modifiers": 8 if shift else 0}
        self.call("Input.dispatchKeyEvent", {"type": "keyDown", "text": text, **common})
        for _ in range(repeats):
            time.sleep(0.05)
            self.call("Input.dispatchKeyEvent",
                      {"type": "keyDown", "text": text, "autoRepeat": True, **common})
        self.call("Input.dispatchKeyEvent", {"type": "keyUp", **common})

    def click(self, x, y):
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent",
                      {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def accessibility_tree(self):
        """(role, name) of every node chromium's accessibility tree holds."""
        nodes = self.call("Accessibility.getFullAXTree")["nodes"]
        return [(node.get("role", {}).get("value"), node.get("name", {}).get("value"))
                for node in nodes if not node.get("ignored")]

    def axe_violations(self, axe_source):
        """What axe-core, injected from its source text, finds against the page as it is now:
        one (rule, [the HTML of each element]) for each rule broken."""
        self.evaluate(axe_source + ";0")
        return self.evaluate("""axe.run(document).then(results => results.violations.map(
          rule => [rule.id, rule.nodes.map(node => node.html)]))""", timeout=60)

    def element_box(self, selector):
        return self.evaluate("(() => { const r = document.querySelector(%s)"
                             ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()"
                             % json.dumps(selector))

    def screenshot(self, x, y, width, height):
        """PNG bytes of that rectangle of the viewport, one pixel per CSS pixel."""
        reply = self.call("Page.captureScreenshot",
                          {"format": "png", "clip": {"x": x, "y": y, "width": width,
                                                     "height": height, "scale": 1}})
        return base64.b64decode(reply["data"])

    def hide(self):
        """Opens a blank tab in front of this one, which hides it, as switching tabs would."""
        self.cover = self.browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]

    def show(self):
        """Brings the tab to the front, as a click on it would, and closes the one that hid it."""
        self.browser.call("Target.activateTarget", {"targetId": self.target})
        self._close_cover()

    def _close_cover(self):
        if self.cover:
            self.browser.call("Target.closeTarget", {"targetId": self.cover})
            self.cover = None

    def close(self):
        with self.browser.lock:
            self.browser.listeners.remove(self._event)
        self._close_cover()
        self.browser.call("Target.closeTarget", {"targetId": self.target})
