#!/usr/bin/env python3
"""Holds the three programs to the table of docs/conventions.md: for every
row and every program, runs the case the row names and checks the status,
the stream the cell names (the other one stays empty), and what the text
is (the usage, one line, the version). A cell of "-" is a case the program
does not have. The table is read from the doc, so the doc and the programs
cannot part.   tests/conventions.py BUILD_DIR"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DOC = os.path.join(os.path.dirname(HERE), "docs", "conventions.md")
TRANSCRIPT = os.path.join(HERE, "transcripts", "failcoor.log")
PROGRAMS = ("bully", "bully-explore", "bully-trace")
VERSION = re.compile(r"^bully-(explore|trace) \d+\.\d+\.\d+ \(commit [0-9a-z-]+\)\n$")
PLAIN_RULES = ["-nodes", "5", "-timeout", "2s", "-failcoor", "-schedule", "fifo", "-without", "all", "-runs", "1",
               "-seed", "1"]

# Each row of the table: the arguments for each program (None: no such
# case); "LOG" stands for a log the program cannot open (a directory).
CASES = {
    "`-h` or `-help`": {p: ["-h"] for p in PROGRAMS},
    "`-version`": {p: ["-version"] for p in PROGRAMS},
    "an unknown option": {p: ["-bogus"] for p in PROGRAMS},
    "the log cannot be opened": {
        "bully": [],
        "bully-explore": ["-nodes", "3", "-replay", "1", "-log", "LOG"],
        "bully-trace": ["LOG"],
    },
    "an output file cannot be written": {
        "bully-explore": ["-nodes", "3", "-runs", "2", "-seed", "1", "-json", "no-such-folder/x.json"],
        "bully-trace": ["-html", "no-such-folder/x.html", TRANSCRIPT],
    },
    "done": {
        "bully": [],
        "bully-explore": ["-nodes", "3", "-runs", "2", "-seed", "1"],
        "bully-trace": ["-html", "page.html", TRANSCRIPT],
    },
    "done, a run broke a property": {"bully-explore": PLAIN_RULES},
}
STREAMS = {"standard output": "stdout", "standard error": "stderr"}


def table():
    """The rows of the doc's first table: {when: {program: cell}}."""
    with open(DOC, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.startswith("|")]
    heads = [h.strip().strip("`") for h in lines[0].strip("|").split("|")]
    rows = {}
    for line in lines[2:]:
        cells = [c.strip() for c in line.strip("|").split("|")]
        rows[cells[0]] = dict(zip(heads[1:], cells[1:]))
    return rows


def expected(cell):
    """(stream, status, what) from a cell, or None for "-"."""
    if cell == "-":
        return None
    m = re.search(r"on (standard output|standard error), status (\d+)$", cell)
    if not m:
        raise ValueError(f"a cell names no stream and status: {cell!r}")
    what = next((w for w in ("usage", "one line", "version") if w in cell), None)
    return STREAMS[m.group(1)], int(m.group(2)), what


def check(build, when, program, cell, args, scratch):
    want = expected(cell)
    if (want is None) != (args is None):
        return [f"{when}, {program}: the table says {cell!r}, the test has {'no' if args is None else 'a'} case"]
    if want is None:
        return []
    stream, status, what = want
    work = tempfile.mkdtemp(dir=scratch)
    if when == "the log cannot be opened":
        os.mkdir(os.path.join(work, "logs.txt" if program == "bully" else "LOG"))
    with subprocess.Popen([os.path.join(build, program)] + args, cwd=work, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as p:
        # The program runs until a line comes on its standard input, or it
        # ends: ended once it has written its first line, it has done
        # something to show (at once, it may not have).
        first = p.stdout.readline() if program == "bully" and when == "done" else ""
        out, err = p.communicate(timeout=120)
    got = subprocess.CompletedProcess(p.args, p.returncode, first + out, err)
    text = {"stdout": got.stdout, "stderr": got.stderr}
    other = "stderr" if stream == "stdout" else "stdout"
    where = f"{when}, {program} {' '.join(args)}"
    problems = []
    if got.returncode != status:
        problems.append(f"{where}: status {got.returncode}, the table says {status}")
    if not text[stream]:
        problems.append(f"{where}: nothing on {stream}")
    # A run that was done may also say things on standard error (the
    # explorer's timing line); an answer or a refusal is all in one stream.
    if text[other] and not when.startswith("done"):
        problems.append(f"{where}: {other} holds {text[other][:200]!r}")
    if what == "usage" and not re.search(r"^(U|u)sage", text[stream], re.M):
        problems.append(f"{where}: no usage on {stream}: {text[stream][:200]!r}")
    if what == "one line" and text[stream].count("\n") != 1:
        problems.append(f"{where}: not one line: {text[stream]!r}")
    if what == "version" and not VERSION.match(text[stream]):
        problems.append(f"{where}: not a version: {text[stream]!r}")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    rows = table()
    problems = []
    if set(rows) != set(CASES):
        problems.append(f"the table's rows {sorted(rows)} are not the test's {sorted(CASES)}")
    with tempfile.TemporaryDirectory() as scratch:
        checked = 0
        for when, cells in rows.items():
            for program in PROGRAMS:
                args = CASES.get(when, {}).get(program)
                found = check(build, when, program, cells[program], args, scratch)
                problems += found
                checked += args is not None
    for p in problems:
        print(p)
    if problems:
        sys.exit(f"{len(problems)} cells of docs/conventions.md do not hold")
    print(f"{checked} cells of docs/conventions.md hold")


main()
