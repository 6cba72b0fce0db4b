#!/usr/bin/env python3
"""Reading benchmark of bully-trace: one million log entries in at most 3 s.

usage: read_bench.py BULLY_TRACE [ENTRIES]

Writes a log of a long run with 40 nodes (heartbeats, with an election
exchange every few hundred cycles and a coordinator failure half way), then
times bully-trace reading it and writing its default page. Prints one line:
  trace-read: <entries> entries in <s> s (goal <= 3 s)
and exits 1 when the goal is missed.
"""

import os
import subprocess
import sys
import tempfile
import time

GOAL_SECONDS = 3.0
NODES = 40


def stamp(t):
    # 2026/12/15 from 00:00:00 on; days roll over past 24 h of run time.
    day, rest = divmod(t, 86400)
    h, rest = divmod(rest, 3600)
    m, s = divmod(rest, 60)
    return "2026/12/%02d %02d:%02d:%02d" % (15 + day, h, m, s)


def write_log(path, entries):
    lines = []
    add = lines.append
    t = 0
    coordinator = NODES - 1
    add(stamp(t) + " main.cpp:21: ===============START===============")
    for n in range(NODES):
        add("%s node.cpp:90: execute Node %d's state: NORMAL." % (stamp(t), n))
        role = "coordinator_tasks" if n == coordinator else "worker_tasks"
        add("%s node.cpp:110: Node %d starts to execute %s." % (stamp(t), n, role))
    cycle = 0
    failed = False
    while len(lines) < entries:
        s = stamp(t)
        add("%s node.cpp:271: Coordinator %d sent a sync message {}." % (s, coordinator))
        for n in range(coordinator):
            add("%s node.cpp:128: Node %d received a message {}." % (s, n))
        cycle += 1
        t += 1
        if cycle % 300 == 0:
            # A lower node elects and is refused by a higher one.
            a, b = 3, 4
            s = stamp(t)
            add("%s node.cpp:211: Node %d started an election." % (s, a))
            add("%s node.cpp:159: Node %d received a message Elect %d as new coordinator." % (s, b, a))
            add("%s node.cpp:227: Node %d sent elect msg to %d." % (s, a, b))
            add("%s node.cpp:171: Node %d sent ACK to node %d." % (s, b, a))
            add("%s node.cpp:159: Node %d received a message Request from node %d is refused by node %d." % (s, a, a, b))
            add("%s node.cpp:237: Node %d Stop the goroutine broadcast_victory." % (s, a))
        if not failed and len(lines) > entries // 2:
            failed = True
            s = stamp(t)
            add("%s node.cpp:311: Node %d failed." % (s, coordinator))
            t += 3
            s = stamp(t)
            new = coordinator - 1
            for n in range(new):
                add("%s node.cpp:227: Node %d sent elect msg to %d." % (s, n, coordinator))
            for n in range(coordinator):
                if n != new:
                    add("%s node.cpp:249: Node %d is broadcasting a victory to %d." % (s, new, n))
                    add("%s node.cpp:159: Node %d received a message Node %d is the new coordinator" % (s, n, new))
            add("%s node.cpp:249: Node %d is broadcasting a victory to %d." % (s, new, coordinator))
            add("%s node.cpp:259: Node %d sent role switch messgae." % (s, new))
            add("%s node.cpp:103: Node %d switch role." % (s, new))
            add("%s node.cpp:116: Node %d starts to execute coordinator_tasks." % (s, new))
            coordinator = new
    del lines[entries:]
    with open(path, "w") as f:
        f.write("\n".join(lines))
        f.write("\n")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    binary = sys.argv[1]
    entries = int(sys.argv[2]) if len(sys.argv) == 3 else 1_000_000
    with tempfile.TemporaryDirectory(prefix="bully-trace-bench-") as tmp:
        log = os.path.join(tmp, "logs.txt")
        write_log(log, entries)
        page = os.path.join(tmp, "trace.html")
        start = time.perf_counter()
        run = subprocess.run([binary, "-html", page, log], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, check=False)
        elapsed = time.perf_counter() - start
        if run.returncode != 0:
            print("bully-trace failed:", run.stderr.strip())
            return 1
    print("trace-read: %d entries in %.2f s (goal <= %g s)" % (entries, elapsed, GOAL_SECONDS))
    return 0 if elapsed <= GOAL_SECONDS else 1


if __name__ == "__main__":
    sys.exit(main())
