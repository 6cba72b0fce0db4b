#!/usr/bin/env python3
"""Opens the page of a small exploration in headless Chromium and checks it.

usage: page_browser_test.py BULLY_EXPLORE [--keep PAGE PNG]

Three explorations (two node counts, both schedules, one under the plain
rules so that properties break) are merged with -merge -html. The rendered
DOM must hold a group per node count and schedule, a row per configuration,
and on every row the counts of the text table printed by the same merge: how
the runs ended, the runs with workers elsewhere, the runs in each histogram,
the messages per run, and the replay line of every property broken. A
screenshot must not be blank. Exits 77 (skipped) without Chromium.
"""

import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "trace", "tests"))
from browser_test import CHROMIUM_TIMEOUT, SKIP, chromium, find_chromium, screenshot  # noqa: E402

EXPLORATIONS = {
    "a.json": ["-nodes", "4", "-failcoor", "-runs", "30"],
    "b.json": ["-nodes", "5", "-failcoor", "-schedule", "fifo", "-timeout", "2s", "-without", "all", "-runs", "30"],
    "c.json": ["-nodes", "3", "-failworker", "-failworkervic", "-runs", "20"],
}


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
            if tag == "svg" and "h" in classes:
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
    explore = args[0]
    browser = find_chromium()
    if not browser:
        print("SKIP: chromium is not installed (Debian package 'chromium'); the page was not rendered")
        return SKIP

    failures = []
    with tempfile.TemporaryDirectory(prefix="bully-explore-page-") as tmp:
        configurations = []
        for name, options in EXPLORATIONS.items():
            path = os.path.join(tmp, name)
            run = subprocess.run([explore, *options, "-seed", "1", "-jobs", "1", "-json", path],
                                 capture_output=True, text=True, timeout=CHROMIUM_TIMEOUT, check=False)
            if run.returncode not in (0, 1):
                print("bully-explore failed:", run.stderr)
                return 1
            with open(path) as f:
                configurations += json.load(f)["configurations"]
        page = os.path.join(tmp, "page.html")
        merged = subprocess.run([explore, "-merge", *[os.path.join(tmp, n) for n in EXPLORATIONS], "-html", page],
                                capture_output=True, text=True, timeout=CHROMIUM_TIMEOUT, check=False)
        if merged.returncode not in (0, 1):
            print("bully-explore -merge failed:", merged.stderr)
            return 1
        table = merged.stdout
        ended = table_rows(table, "How the runs ended (runs in each column)")
        work = table_rows(table, "Time and work (simulated)")
        replays = {line.split("replay: ", 1)[1] for line in table.splitlines() if line.startswith("    replay: ")}

        dom = chromium(browser, os.path.join(tmp, "profile-dom"), "--dump-dom", "file://" + page)
        if dom is None:
            print("FAIL: chromium did not dump the page within %d s" % CHROMIUM_TIMEOUT)
            return 1
        shown = Page()
        shown.feed(dom.stdout)
        print("rendered DOM: %d groups, %d rows, %d replay lines (want %d rows, %d replay lines)"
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
                c = configurations[i]
                if (str(c["nodes"]), c["schedule"]) != (nodes, schedule):
                    failures.append("row %d is in the group of %s nodes, %s" % (i, nodes, schedule))

        for i, row in sorted(shown.rows.items()):
            if i >= len(ended):
                break
            # nodes switches schedule timeout runs 0 1 2 3+ highest wruns per-run
            e = ended[i]
            # ... runs median p99 max | settled median max bound | events ELECT ACK VICTORY SYNC STOP | cut
            w = work[i]
            p = row["parts"]
            got = {
                "runs": int(row["runs"]),
                "0": p.get("0"),
                "1": p.get("1-highest", 0) + p.get("1-other", 0),
                "2": p.get("2"),
                "3+": p.get("3+"),
                "highest": p.get("1-highest"),
                "workers elsewhere": p.get("workers-elsewhere"),
                "take-over runs": row["hists"][0] if int(w[4]) > 0 and row["hists"] else 0,
                "messages": [row["messages"].get(k, "").strip() for k in ("ELECT", "ACK", "VICTORY", "SYNC", "STOP")],
            }
            want = {
                "runs": int(e[4]),
                "0": int(e[5]),
                "1": int(e[6]),
                "2": int(e[7]),
                "3+": int(e[8]),
                "highest": int(e[9]),
                "workers elsewhere": int(e[10]),
                "take-over runs": int(w[4]),
                "messages": w[12:17],
            }
            for key in want:
                if got[key] != want[key]:
                    failures.append("row %d, %s: page %s, table %s" % (i, key, got[key], want[key]))
            settled = sum(n for _, n in configurations[i]["settled_ns"])
            hists = len([1 for _ in row["hists"]])
            if settled and row["hists"][-1] != settled:
                failures.append("row %d: settled histogram of %s runs, summary %d" % (i, row["hists"][-1], settled))
            if hists != (1 if int(w[4]) > 0 else 0) + (1 if settled else 0):
                failures.append("row %d: %d histograms" % (i, hists))
        if set(shown.replays) != replays or not replays:
            failures.append("replay lines on the page %s, in the table %s" % (sorted(shown.replays), sorted(replays)))

        shot = screenshot(browser, tmp, page, "1300,700", failures)
        if shot and keep:
            shutil.copyfile(page, keep[0])
            shutil.copyfile(shot, keep[1])

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
