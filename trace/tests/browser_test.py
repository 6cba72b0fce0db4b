#!/usr/bin/env python3
"""Opens the page of a real run in headless Chromium and uses it as a reader would.

usage: browser_test.py BULLY_TRACE LOGFILE [--explore=BULLY_EXPLORE] [--keep-screenshot PNG]

Checks that the page holds one lane per node and one arrow per message of
the run (as the JSON output counts them) and that its script ran; steps it
with the keys to the first failure, the next change of the coordinator role
and back one row, each time checking the log line and the panel of what the
nodes show against the run's JSON; opens a fold of heartbeat cycles and
counts them; and checks that a screenshot is not blank. With BULLY_EXPLORE,
it draws the log of a 60-second run of 2,000 nodes whose coordinator fails
(in the order the program itself takes) and measures how long its page takes
to load and paint: at most 5 s. Exits 77 (skipped) when Chromium is not
installed.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from chromium import SKIP, Browser, check_picture, find_chromium  # noqa: E402

PAINT_GOAL = 5.0  # seconds for the page of 2,000 nodes to load and paint
RUN_TIMEOUT = 120  # seconds for a tool to write what the test reads

# Every arrow and step of the page, those waiting in folds and chunks too.
COUNT = """(() => {
  const all = [...document.querySelectorAll('template')].map(t => t.content)
    .concat([...document.querySelectorAll('.lazy script')].map(s => {
      const t = document.createElement('template'); t.innerHTML = s.textContent; return t.content; }));
  const count = sel => document.querySelectorAll(sel).length + all.reduce((n, c) => n + c.querySelectorAll(sel).length, 0);
  return {lanes: [...document.querySelectorAll('.heads .lane')].map(e => e.dataset.node),
          arrows: count('.step.msg'),
          shown: [...['controls', 'stepper', 'panel']].every(id => !document.getElementById(id).hidden)};
})()"""

PANEL = """(() => ({line: document.getElementById('at-line').textContent,
  nodes: Object.fromEntries([...document.querySelectorAll('#state tr')].map(r =>
    [r.dataset.node, [...r.querySelectorAll('td')].map(td => td.textContent)]))}))()"""


def run(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=RUN_TIMEOUT, check=False)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (cmd[0], done.stderr))
    return done


def read_entries(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def expected_from(entries):
    nodes, arrows = set(), set()
    for o in entries:
        for key in ("node", "sender", "receiver"):
            if o.get(key) is not None:
                nodes.add(o[key])
        if "arrow" in o and o.get("sender") is not None:
            arrows.add(o["arrow"])
    return nodes, arrows


def log_line_of(panel):
    """The log line number the panel shows: '... (log line 20)'."""
    return int(panel["line"].rsplit("(log line ", 1)[1].rstrip(")"))


def check_steps(b, entries, failures):
    """Steps to the first failure, the next role change and back one row."""
    failed = next(o for o in entries if o["kind"] == "failed")
    takeover = next(o for o in entries if o["kind"] == "takeover" and o["entry"] > failed["entry"])
    b.key("f")
    at = b.eval(PANEL)
    print("f:", at["line"].strip(), at["nodes"].get(str(failed["node"])))
    if log_line_of(at) != failed["line"] or at["nodes"][str(failed["node"])][0] != "DOWN":
        failures.append("the next failure shows %r, %r" % (at["line"], at["nodes"]))
    b.key("r")
    at = b.eval(PANEL)
    who = str(takeover["node"])
    print("r:", at["line"].strip(), at["nodes"].get(who))
    if log_line_of(at) != takeover["line"] or at["nodes"][who][:2] != ["NORMAL", "coordinator"]:
        failures.append("the next role change shows %r, %r" % (at["line"], at["nodes"]))
    b.key("ArrowLeft")
    at = b.eval(PANEL)
    print("left:", at["line"].strip(), at["nodes"].get(who))
    if not log_line_of(at) < takeover["line"] or at["nodes"][who][1] != "worker":
        failures.append("a row before the take-over shows %r, %r" % (at["line"], at["nodes"]))


def check_fold(b, failures):
    fold = b.eval("(() => { const f = document.querySelector('#diagram .fold');"
                  " return f && [Number(f.dataset.cycles), Number(f.dataset.rows)]; })()")
    if not fold:
        failures.append("no fold of heartbeat cycles")
        return
    b.click("#diagram .fold .fold-row")
    shown = b.eval("(() => { const f = document.querySelector('#diagram .fold');"
                   " return [f.classList.contains('open'), f.querySelectorAll('.fold-body .x-cycle').length,"
                   " f.querySelectorAll('.fold-body .step').length]; })()")
    print("fold: %d cycles in %d rows; opened: %s" % (fold[0], fold[1], shown))
    if shown != [True, fold[0], fold[1]]:
        failures.append("the fold of %d cycles in %d rows opened as %s" % (fold[0], fold[1], shown))


def check_page(b, trace_bin, log, tmp, keep, failures):
    page, events = os.path.join(tmp, "trace.html"), os.path.join(tmp, "events.jsonl")
    run([trace_bin, "-html", page, "-json", events, log])
    entries = read_entries(events)
    nodes, arrows = expected_from(entries)
    b.open("file://" + page)
    drawn = b.eval(COUNT)
    print("page: %d lanes (want %d), %d arrows (want %d)" % (len(drawn["lanes"]), len(nodes), drawn["arrows"], len(arrows)))
    if sorted(drawn["lanes"]) != sorted(str(n) for n in nodes):
        failures.append("lanes %s, nodes %s" % (drawn["lanes"], sorted(nodes)))
    if drawn["arrows"] != len(arrows):
        failures.append("%d arrows drawn for %d messages" % (drawn["arrows"], len(arrows)))
    if not drawn["shown"]:
        failures.append("the page's script did not run (its controls are still hidden)")
    check_steps(b, entries, failures)
    check_fold(b, failures)
    b.eval("scrollTo(0, 0)")
    b.painted()
    check_picture(b, failures, keep)


def check_large(b, trace_bin, explore_bin, tmp, failures):
    log, page = os.path.join(tmp, "large.log"), os.path.join(tmp, "large.html")
    run([explore_bin, "-nodes", "2000", "-failcoor", "-schedule", "fifo", "-for", "60s", "-replay", "1", "-log", log])
    run([trace_bin, "-html", page, log])
    start = time.monotonic()
    b.open("file://" + page)
    b.painted()
    took = time.monotonic() - start
    print("the page of 2,000 nodes, 60 s (%.0f KB): loaded and painted in %.2f s (goal %.0f s)"
          % (os.path.getsize(page) / 1024, took, PAINT_GOAL))
    if took > PAINT_GOAL:
        failures.append("the page of 2,000 nodes took %.2f s to paint" % took)


def main():
    args = sys.argv[1:]
    options = {}
    if "--keep-screenshot" in args:
        i = args.index("--keep-screenshot")
        options["--keep-screenshot"] = args[i + 1]
        del args[i:i + 2]
    for a in [a for a in args if a.startswith("--explore=")]:
        args.remove(a)
        if a != "--explore=":  # the build names no bully-explore
            options["--explore"] = a.split("=", 1)[1]
    if len(args) != 2:
        print(__doc__)
        return 2
    trace_bin, log = args
    if not find_chromium():
        print("SKIP: chromium is not installed (Debian package 'chromium'); the page was not rendered")
        return SKIP
    failures = []
    with tempfile.TemporaryDirectory(prefix="bully-trace-browser-") as tmp, Browser(size=(1200, 1000)) as b:
        check_page(b, trace_bin, log, tmp, options.get("--keep-screenshot"), failures)
        if "--explore" in options:
            check_large(b, trace_bin, options["--explore"], tmp, failures)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
