#!/usr/bin/env python3
"""Opens the pages of small explorations in headless Chromium and uses them.

usage: page_browser_test.py BULLY_EXPLORE [--keep PAGE PNG]

Three explorations (two node counts, both schedules, one under the plain
rules so that properties break) are merged with -merge -html. The rendered
page must hold a group per node count and schedule, a row per
configuration, and on every row the counts of the text table printed by the
same merge: how the runs ended, the runs with workers elsewhere, the runs in
each histogram, the messages per run, and the replay line of every property
broken. An exploration that breaks properties, with -html, must link each
violation to the drawing of its reduced run: the test follows the link and
finds there the road's command, one mark per departure and the mark of the
property that broke, and sees both marks' colours in screenshots. An
exploration of 3 to 5 nodes has the section of how an election's cost grows
with N, whose plots save as SVG files that stand alone, and a CSV of the
table with a line per row. Exits 77 (skipped) without Chromium.
"""

import html.parser
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from chromium import SKIP, Browser, check_picture, find_chromium, pixels, rgb  # noqa: E402

RUN_TIMEOUT = 120
EXPLORATIONS = {
    "a.json": ["-nodes", "4", "-failcoor", "-runs", "30"],
    "b.json": ["-nodes", "5", "-failcoor", "-schedule", "fifo", "-timeout", "2s", "-without", "all", "-runs", "30"],
    "c.json": ["-nodes", "3", "-failworker", "-failworkervic", "-runs", "20"],
}
VIOLATING = ["-nodes", "5", "-failcoor", "-failcoorvic", "-without", "all", "-runs", "40"]
DEPARTURE_COLOUR, BREAK_COLOUR = "#e000e0", "#ff2a00"


class Page(html.parser.HTMLParser):
    """The groups, rows and counts of the rendered page."""

    def __init__(self):
        super().__init__()
        self.groups = []  # (nodes, schedule, [row indices])
        self.rows = {}  # row index -> dict of what it shows
        self.row = None
        self.cell_kind = None  # the message kind of the cell being read
        self.in_code = False
        self.replays = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "section" and "group" in classes:
            self.groups.append((a["data-nodes"], a["data-schedule"], []))
        elif tag == "tr" and "row" in classes:
            i = int(a["data-row"])
            self.row = self.rows[i] = {"runs": a["data-runs"], "parts": {}, "hists": [], "messages": {}}
            self.groups[-1][2].append(i)
        elif tag == "tr":
            self.row = None
        if self.row is not None:
            if "data-kind" in a and "data-runs" in a:
                self.row["parts"][a["data-kind"]] = int(a["data-runs"])
            if tag == "svg" and "plot" in classes:
                self.row["hists"].append(int(a["data-runs"]))
            if tag == "td" and "m" in classes:
                self.cell_kind = a["data-kind"]
        if tag == "code" and "replay" in classes:
            self.in_code = True
            self.replays.append("")

    def handle_endtag(self, tag):
        if tag == "td":
            self.cell_kind = None
        if tag == "code":
            self.in_code = False

    def handle_data(self, data):
        if self.cell_kind and self.row is not None:
            self.row["messages"][self.cell_kind] = self.row["messages"].get(self.cell_kind, "") + data
        if self.in_code:
            self.replays[-1] += data


def table_rows(text, title):
    """The cells of each row of one of the text tables, split on blanks."""
    lines = text.splitlines()
    start = lines.index(title) + 3
    rows = []
    for line in lines[start:]:
        if not line.strip() or not line.lstrip()[0].isdigit():
            break
        rows.append(line.split())
    return rows


def explore(binary, *args):
    done = subprocess.run([binary, *args], capture_output=True, text=True, timeout=RUN_TIMEOUT, check=False)
    if done.returncode not in (0, 1):
        raise RuntimeError("bully-explore %s failed: %s" % (" ".join(args), done.stderr))
    return done.stdout


def check_row(i, row, e, w, configuration, failures):
    p = row["parts"]
    # e: nodes switches schedule timeout runs 0 1 2 3+ highest wruns per-run
    # w: ... runs median p99 max | settled median max bound | events ELECT ACK VICTORY SYNC STOP | cut
    got = {
        "runs": int(row["runs"]), "0": p.get("0"), "1": p.get("1-highest", 0) + p.get("1-other", 0), "2": p.get("2"),
        "3+": p.get("3+"), "highest": p.get("1-highest"), "workers elsewhere": p.get("workers-elsewhere"),
        "take-over runs": row["hists"][0] if int(w[4]) > 0 and row["hists"] else 0,
        "messages": [row["messages"].get(k, "").strip() for k in ("ELECT", "ACK", "VICTORY", "SYNC", "STOP")],
    }
    want = {
        "runs": int(e[4]), "0": int(e[5]), "1": int(e[6]), "2": int(e[7]), "3+": int(e[8]), "highest": int(e[9]),
        "workers elsewhere": int(e[10]), "take-over runs": int(w[4]), "messages": w[12:17],
    }
    for key in want:
        if got[key] != want[key]:
            failures.append("row %d, %s: page %s, table %s" % (i, key, got[key], want[key]))
    settled = sum(n for _, n in configuration["settled_ns"])
    if settled and row["hists"][-1] != settled:
        failures.append("row %d: settled histogram of %s runs, summary %d" % (i, row["hists"][-1], settled))
    if len(row["hists"]) != (1 if int(w[4]) > 0 else 0) + (1 if settled else 0):
        failures.append("row %d: %d histograms" % (i, len(row["hists"])))


def check_merge(b, explore_bin, tmp, failures):
    configurations = []
    for name, options in EXPLORATIONS.items():
        explore(explore_bin, *options, "-seed", "1", "-jobs", "1", "-json", os.path.join(tmp, name))
        with open(os.path.join(tmp, name)) as f:
            configurations += json.load(f)["configurations"]
    page = os.path.join(tmp, "page.html")
    table = explore(explore_bin, "-merge", *[os.path.join(tmp, n) for n in EXPLORATIONS], "-html", page)
    ended = table_rows(table, "How the runs ended (runs in each column)")
    work = table_rows(table, "Time and work (simulated)")
    replays = {line.split("replay: ", 1)[1] for line in table.splitlines() if line.startswith("    replay: ")}
    b.open("file://" + page)
    shown = Page()
    shown.feed(b.eval("document.documentElement.outerHTML"))
    print("merge: %d groups, %d rows, %d replay lines (want %d rows, %d replay lines)"
          % (len(shown.groups), len(shown.rows), len(shown.replays), len(configurations), len(replays)))
    if len(ended) != len(configurations) or len(work) != len(configurations):
        failures.append("the text table has %d and %d rows for %d configurations"
                        % (len(ended), len(work), len(configurations)))
    if sorted(shown.rows) != list(range(len(configurations))):
        failures.append("rows on the page: %s" % sorted(shown.rows))
    want_groups = sorted({(str(c["nodes"]), c["schedule"]) for c in configurations}, key=lambda g: (int(g[0]), g[1]))
    if [(n, s) for n, s, _ in shown.groups] != want_groups:
        failures.append("groups %s, want %s" % ([g[:2] for g in shown.groups], want_groups))
    for nodes, schedule, rows in shown.groups:
        for i in rows:
            if (str(configurations[i]["nodes"]), configurations[i]["schedule"]) != (nodes, schedule):
                failures.append("row %d is in the group of %s nodes, %s" % (i, nodes, schedule))
    for i, row in sorted(shown.rows.items()):
        if i < len(ended):
            check_row(i, row, ended[i], work[i], configurations[i], failures)
    if set(shown.replays) != replays or not replays:
        failures.append("replay lines on the page %s, in the table %s" % (sorted(shown.replays), sorted(replays)))
    return page


def colour_seen(b, selector, colour):
    """How many pixels of `colour` a screenshot of the band around `selector` holds."""
    return pixels(b.screenshot(selector)).get(rgb(colour), 0)


def check_drawing(b, explore_bin, tmp, failures):
    """Follows a violation's link from an exploration's page to the drawing of its run."""
    page = os.path.join(tmp, "violations.html")
    explore(explore_bin, *VIOLATING, "-seed", "1", "-jobs", "1", "-html", page)
    b.open("file://" + page)
    road = b.eval("""(() => { const d = document.querySelector('tr.notes details'); d.open = true;
      const r = d.querySelector('.road');
      return {property: r.dataset.property, command: r.querySelector('code.road-replay').textContent,
              departures: r.querySelectorAll('ol li').length, href: r.querySelector('a.drawing').href}; })()""")
    print("road:", road)
    b.click("tr.notes .road a.drawing")
    b.wait_event("Page.loadEventFired")
    there = b.eval("""(() => ({url: location.href, command: document.getElementById('command').textContent,
      mends: document.getElementById('mends').textContent,
      departures: document.querySelectorAll('#diagram .story.departure').length,
      listed: document.querySelectorAll('#story li').length,
      broke: [...document.querySelectorAll('#diagram .story.broke')].map(e => e.dataset.property)}))()""")
    print("drawing:", there)
    if there["url"] != road["href"] or there["command"] != road["command"]:
        failures.append("the link led to %s, made by %r" % (there["url"], there["command"]))
    if there["departures"] != road["departures"] or there["listed"] != road["departures"]:
        failures.append("%d departures on the road, %d marks and %d listed on the drawing"
                        % (road["departures"], there["departures"], there["listed"]))
    if not any(road["property"] in b_.split() for b_ in there["broke"]):
        failures.append("no mark of %s breaking on the drawing: %s" % (road["property"], there["broke"]))
    if not there["mends"].startswith("Mends off: step-down,"):
        failures.append("the drawing says of the mends: %r" % there["mends"])
    seen = {"departure": colour_seen(b, "#diagram .story.departure", DEPARTURE_COLOUR) if road["departures"] else 1,
            "break": colour_seen(b, "#diagram .story.broke", BREAK_COLOUR)}
    print("pixels of the marks' colours:", seen)
    if not all(seen.values()):
        failures.append("a mark's colour is not on the screenshot: %s" % seen)
    check_picture(b, failures)


def check_cost(b, explore_bin, tmp, failures):
    page = os.path.join(tmp, "cost.html")
    explore(explore_bin, "-nodes", "3..5", "-failcoor", "-runs", "20", "-seed", "1", "-jobs", "1", "-html", page)
    b.open("file://" + page)
    found = b.eval("""(() => {
      const text = bullyPlotText('cost-ELECT');
      const svg = new DOMParser().parseFromString(text, 'image/svg+xml');
      return {plots: document.querySelectorAll('#cost svg.plot').length,
              standalone: !svg.querySelector('parsererror') && svg.documentElement.namespaceURI,
              series: svg.querySelectorAll('g.series').length,
              csv: document.getElementById('csv').href}; })()""")
    csv = urllib.parse.unquote(found["csv"].split(",", 1)[1]).splitlines()
    print("cost: %d plots; ELECT's SVG alone: %s, %d lines; CSV of %d lines"
          % (found["plots"], found["standalone"], found["series"], len(csv)))
    if found["plots"] != 5 or found["standalone"] != "http://www.w3.org/2000/svg" or found["series"] < 1:
        failures.append("the cost section: %s" % found)
    if len(csv) != 4 or not csv[0].startswith("nodes,") or [line.split(",")[0] for line in csv[1:]] != ["3", "4", "5"]:
        failures.append("the CSV: %s" % csv)


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        i = args.index("--keep")
        keep = args[i + 1:i + 3]
        del args[i:i + 3]
    if len(args) != 1:
        print(__doc__)
        return 2
    explore_bin = args[0]
    if not find_chromium():
        print("SKIP: chromium is not installed (Debian package 'chromium'); the page was not rendered")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory(prefix="bully-explore-page-") as tmp, Browser(size=(1300, 800)) as b:
        page = check_merge(b, explore_bin, tmp, failures)
        if keep:
            b.open("file://" + page)
            b.painted()
            check_picture(b, failures, keep[1])
            with open(page) as src, open(keep[0], "w") as dst:
                dst.write(src.read())
        check_drawing(b, explore_bin, tmp, failures)
        check_cost(b, explore_bin, tmp, failures)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
