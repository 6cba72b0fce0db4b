"""Headless Chromium driven through its DevTools protocol, with the standard
library alone: the browser reads commands on its fd 3 and writes replies and
events on its fd 4, each message a JSON object ended by a NUL byte.

    with Browser() as b:          # None from find_chromium(): the test skips (77)
        b.open("file:///tmp/page.html")
        b.key("ArrowRight")
        text = b.eval("document.getElementById('state').textContent")
        png = b.screenshot()

Every wait is bounded; a browser that does not answer in time raises
BrowserError with what it was asked. Run as a program, it takes a picture:

    python3 tests/chromium.py PAGE PNG [WIDTH HEIGHT]
"""

import base64
import json
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

SKIP = 77
ANSWER_TIMEOUT = 60  # seconds for one command on a machine whose cores are busy

# Without the networking switches the browser waits for services that a
# closed network never answers.
SWITCHES = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync"]


class BrowserError(Exception):
    pass


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


# Keys as the protocol wants them: the key, its code and its key code.
KEYS = {
    "ArrowRight": ("ArrowRight", "ArrowRight", 39),
    "ArrowLeft": ("ArrowLeft", "ArrowLeft", 37),
    "Home": ("Home", "Home", 36),
    "End": ("End", "End", 35),
}


class Browser:
    def __init__(self, binary=None, size=(1200, 900)):
        self.binary = binary or find_chromium()
        if not self.binary:
            raise BrowserError("chromium is not installed (Debian package 'chromium')")
        self.size = size
        self.profile = tempfile.TemporaryDirectory(prefix="bully-chromium-")
        self.next_id = 0
        self.buffer = b""
        self.events = []
        self.session = None

    def __enter__(self):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The shell puts the two pipe ends where the browser looks for them.
        cmd = ["/bin/sh", "-c", 'exec "$0" "$@" 3<&%d 4>&%d' % (to_browser_r, from_browser_w),
               self.binary, *SWITCHES, "--remote-debugging-pipe", "--user-data-dir=" + self.profile.name,
               "--window-size=%d,%d" % self.size, "--hide-scrollbars", "about:blank"]
        self.proc = subprocess.Popen(cmd, pass_fds=(to_browser_r, from_browser_w), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=self.size[0], height=self.size[1],
                  deviceScaleFactor=1, mobile=False)
        return self

    def __exit__(self, *exc):
        try:
            self.call("Browser.close", browser_level=True, timeout=10)
        except (BrowserError, OSError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        self.profile.cleanup()

    def _read_message(self, deadline, what):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise BrowserError("no answer within %d s to %s" % (ANSWER_TIMEOUT, what))
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("the browser closed its pipe during " + what)
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, browser_level=False, timeout=ANSWER_TIMEOUT, **params):
        """Sends one command and returns its result; events meanwhile are kept."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session and not browser_level and not method.startswith(("Target.", "Browser.")):
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._read_message(deadline, method)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError("%s: %s" % (method, reply["error"].get("message")))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_event(self, method, timeout=ANSWER_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e["method"] == method:
                    return self.events.pop(i)
            self.events.append(self._read_message(deadline, "waiting for " + method))

    def open(self, url, timeout=ANSWER_TIMEOUT):
        """Loads `url` and waits for its load event; returns the seconds it took."""
        self.events.clear()
        start = time.monotonic()
        self.call("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired", timeout)
        return time.monotonic() - start

    def eval(self, expression):
        """The value of a JavaScript expression (awaited when it is a promise)."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"].get("text")))
        return result["result"].get("value")

    def painted(self):
        """Waits until the page has painted its current state (two frames)."""
        self.eval("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))")

    def key(self, name):
        key, code, number = KEYS[name] if name in KEYS else (name, "Key" + name.upper(), ord(name.upper()))
        for kind in ("keyDown", "keyUp"):
            params = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": number}
            if kind == "keyDown" and len(key) == 1:
                params["text"] = key
            self.call("Input.dispatchKeyEvent", **params)

    def click(self, selector):
        """Clicks the middle of the first element `selector` names, scrolled into view."""
        box = self.eval("(() => { const e = document.querySelector(%s); if (!e) return null;"
                        " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                        " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
        if box is None:
            raise BrowserError("nothing on the page matches " + selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)

    def screenshot(self, selector=None):
        """The visible part of the page as PNG bytes; or the band of the
        page's width around the first element `selector` names."""
        params = {"format": "png"}
        if selector:
            box = self.eval("(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect(); return [r.y + scrollY, r.height]; })()"
                            % json.dumps(selector))
            self.painted()
            params["clip"] = {"x": 0, "y": max(box[0] - 10, 0), "width": self.size[0], "height": box[1] + 20,
                              "scale": 1}
        return base64.b64decode(self.call("Page.captureScreenshot", **params)["data"])


def decode_png(data):
    """(width, height, bytes per pixel, rows) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat = 8, b""
    width = height = color = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or color not in (2, 6) or interlace:
                raise ValueError("unexpected PNG format: depth %d colour %d" % (depth, color))
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        ftype = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            ul = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + left) & 255
            elif ftype == 2:
                line[i] = (line[i] + up) & 255
            elif ftype == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif ftype == 4:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else ul)
                line[i] = (line[i] + pred) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def pixels(png):
    """How often each RGB colour occurs in a PNG."""
    width, _, bpp, rows = decode_png(png)
    counts = {}
    for row in rows:
        for x in range(0, width * bpp, bpp):
            px = row[x:x + 3]
            counts[px] = counts.get(px, 0) + 1
    return counts


def blank_reason(png):
    """Why a screenshot looks blank, or None: a drawing has several colours
    and covers more than a little of the page."""
    counts = pixels(png)
    total = sum(counts.values())
    inked = total - counts.get(b"\xff\xff\xff", 0)
    print("screenshot: %d colours, %.1f%% of pixels not white" % (len(counts), 100.0 * inked / total))
    if len(counts) < 8 or inked < total // 100:
        return "the screenshot looks blank"
    return None


def check_picture(browser, failures, keep=None):
    """Takes a screenshot of what shows, which must not look blank; keeps it
    in the file `keep` when named."""
    png = browser.screenshot()
    reason = blank_reason(png)
    if reason:
        failures.append(reason)
    if keep:
        with open(keep, "wb") as f:
            f.write(png)
        print("screenshot kept at", keep)


def rgb(hex_colour):
    return bytes.fromhex(hex_colour.lstrip("#"))


if __name__ == "__main__":
    # python3 tests/chromium.py PAGE PNG [WIDTH HEIGHT]: a picture of a page's top.
    import sys

    if len(sys.argv) not in (3, 5):
        print(__doc__)
        sys.exit(2)
    size = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (1300, 800)
    with Browser(size=size) as browser:
        browser.open("file://" + os.path.abspath(sys.argv[1]))
        browser.painted()
        with open(sys.argv[2], "wb") as out:
            out.write(browser.screenshot())
