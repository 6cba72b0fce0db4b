#!/usr/bin/env python3
"""Opens the page of a real run in headless Chromium and checks what it shows.

usage: browser_test.py BULLY_TRACE LOGFILE [--keep-screenshot PNG]

Checks that the rendered DOM holds one lane per node and one arrow per
message of the run (as the JSON output counts them), that the page's script
ran, and that a screenshot is not blank. Exits 77 (skipped) when Chromium is
not installed. Each step waits for what it needs, with a bound generous enough
for a machine whose cores are busy; a browser start takes a few seconds.
"""

import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
CHROMIUM_TIMEOUT = 120  # seconds for each browser start; two starts stay within the test's bound


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium(binary, profile, *args):
    # Without the networking switches the browser waits for services that a
    # closed network never answers.
    cmd = [binary, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
           "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile, *args]
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=CHROMIUM_TIMEOUT, check=False)
    except subprocess.TimeoutExpired:
        return None


class SvgCounter(html.parser.HTMLParser):
    """Counts the diagram's lanes and arrows and notes whether the controls show."""

    def __init__(self):
        super().__init__()
        self.lanes = set()
        self.arrows = 0
        self.controls_hidden = None
        self.report_rows = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "g" and "lane" in classes:
            self.lanes.add(a.get("data-node"))
        if tag == "g" and "msg" in classes:
            self.arrows += 1
        if tag == "div" and a.get("id") == "controls":
            self.controls_hidden = "hidden" in a
        if tag == "tr":
            self.report_rows += 1


def decode_png(path):
    """Returns (width, height, rows of RGB(A) bytes) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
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


def screenshot(browser, tmp, page, window, failures):
    """Draws `page` at the window size `window` ("W,H") into tmp/shot.png and
    checks that it is not blank; its path, or None (a failure said why)."""
    shot = os.path.join(tmp, "shot.png")
    done = chromium(browser, os.path.join(tmp, "profile-shot"), "--screenshot=" + shot,
                    "--window-size=" + window, "--hide-scrollbars", "file://" + page)
    if done is None or not os.path.exists(shot):
        failures.append("no screenshot was written within %d s" % CHROMIUM_TIMEOUT)
        return None
    width, height, bpp, rows = decode_png(shot)
    colours, inked = set(), 0
    for row in rows[::3]:
        for x in range(0, width * bpp, bpp * 3):
            px = row[x:x + 3]
            colours.add(px)
            inked += px != b"\xff\xff\xff"
    sampled = len(rows[::3]) * len(range(0, width * bpp, bpp * 3))
    print("screenshot: %dx%d, %d colours, %.1f%% of sampled pixels not white"
          % (width, height, len(colours), 100.0 * inked / sampled))
    # A blank or failed page is one or two colours; a drawing has several.
    if len(colours) < 8 or inked < sampled // 100:
        failures.append("the screenshot looks blank")
    return shot


def expected_from_json(path):
    nodes, arrows = set(), set()
    with open(path) as f:
        for line in f:
            o = json.loads(line)
            for key in ("node", "sender", "receiver"):
                if o.get(key) is not None:
                    nodes.add(o[key])
            if "arrow" in o and o.get("sender") is not None:
                arrows.add(o["arrow"])
    return nodes, arrows


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep-screenshot" in args:
        i = args.index("--keep-screenshot")
        keep = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__)
        return 2
    trace_bin, log = args

    browser = find_chromium()
    if not browser:
        print("SKIP: chromium is not installed (Debian package 'chromium'); the page was not rendered")
        return SKIP

    failures = []
    with tempfile.TemporaryDirectory(prefix="bully-trace-browser-") as tmp:
        page = os.path.join(tmp, "trace.html")
        events = os.path.join(tmp, "events.jsonl")
        run = subprocess.run([trace_bin, "-html", page, "-json", events, log],
                             capture_output=True, text=True, timeout=CHROMIUM_TIMEOUT, check=False)
        if run.returncode != 0:
            print("bully-trace failed:", run.stderr)
            return 1
        nodes, arrows = expected_from_json(events)

        dom = chromium(browser, os.path.join(tmp, "profile-dom"), "--dump-dom", "file://" + page)
        if dom is None:
            print("FAIL: chromium did not dump the page within %d s" % CHROMIUM_TIMEOUT)
            return 1
        counter = SvgCounter()
        counter.feed(dom.stdout)
        print("rendered DOM: %d lanes (want %d), %d arrows (want %d), %d report rows"
              % (len(counter.lanes), len(nodes), counter.arrows, len(arrows), counter.report_rows))
        if counter.lanes != {str(n) for n in nodes}:
            failures.append("lanes %s, nodes %s" % (sorted(counter.lanes), sorted(nodes)))
        if counter.arrows != len(arrows):
            failures.append("%d arrows drawn for %d messages" % (counter.arrows, len(arrows)))
        if counter.controls_hidden is not False:
            failures.append("the page's script did not run (controls still hidden)")
        if counter.report_rows < 5:
            failures.append("the report table is missing")

        shot = screenshot(browser, tmp, page, "1000,1500", failures)
        if shot and keep:
            shutil.copyfile(shot, keep)
            print("screenshot kept at", keep)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
