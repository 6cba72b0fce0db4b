// The verdicts, pinned: what each property says of facts made by hand, just
// inside and just outside every bound, where a property is not judged, and
// the bounds a configuration's promise sets.
#include "verdict.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace bully::explore {
namespace {

// Five nodes, time-out 6 s and heartbeats every second: a settle bound of
// 4 x 7 s = 28 s, a stuck bound of 60 s, "normal" judged.
Setup five() {
  explore::Setup s;
  s.config.num_nodes = 5;
  s.config.timeout = 6s;
  s.config.sync_interval = 1s;
  return s;
}

// A run of five nodes that settled: node 4 failed at 4 s; from 10 s node 3
// coordinates and every live node names it and is NORMAL; the run ends at
// 109 s.
Facts settled_run() {
  Facts f;
  f.end = 109s;
  f.last_failure = 4s;
  for (NodeId i = 0; i < 5; ++i) f.nodes.push_back({i, State::NORMAL, i == 3 ? Role::COORDINATOR : Role::WORKER, 3});
  f.nodes[4] = {4, State::DOWN, Role::COORDINATOR, 4};
  f.agreement_since = f.names_since = f.normal_since = 10s;
  return f;
}

struct Case {
  const char* why;
  std::function<void(Facts&)> edit;
  std::vector<std::string> broken;  // the words of every property broken; each begins with its name
};

void check(const Setup& setup, const Case& c) {
  SCOPED_TRACE(c.why);
  Facts f = settled_run();
  c.edit(f);
  const Verdict v = judge(setup, promise(setup), f);
  std::uint32_t broken = 0;
  for (int p = 0; p < property_count; ++p) {
    const std::string name = std::string(property_name(static_cast<Property>(p))) + ": ";
    std::string want;
    for (const std::string& b : c.broken)
      if (b.rfind(name, 0) == 0) want = b;
    EXPECT_EQ(v.details[static_cast<std::size_t>(p)], want) << name;
    if (!want.empty()) broken |= 1u << p;
  }
  EXPECT_EQ(v.violated, broken);
}

TEST(Verdict, each_property_on_facts_made_by_hand) {
  const Case cases[] = {
      {"settled 6 s after the failure", [](Facts&) {}, {}},
      // How the run ended: exactly one live coordinator, and the highest.
      {"two live coordinators",
       [](Facts& f) { f.nodes[2].role = Role::COORDINATOR; },
       {"agreement: 2 live coordinators (2, 3), highest live node 3"}},
      {"none",
       [](Facts& f) { f.nodes[3].role = Role::WORKER; },
       {"agreement: 0 live coordinators (none), highest live node 3"}},
      {"one, not the highest live node",
       [](Facts& f) {
         f.nodes[3].role = Role::WORKER;
         f.nodes[2].role = Role::COORDINATOR;
       },
       {"agreement: 1 live coordinators (2), highest live node 3"}},
      // "Live" is every state but "DOWN": an electing node is the highest
      // live one, and not NORMAL.
      {"the highest live node is electing, a lower one coordinates",
       [](Facts& f) {
         f.nodes[3] = {3, State::SELF_ELECTING, Role::WORKER, 4};
         f.nodes[2].role = Role::COORDINATOR;
         for (auto& n : f.nodes) n.coordinator_id = n.id == 3 ? 4 : 2;
       },
       {"agreement: 1 live coordinators (2), highest live node 3",
        "names: live nodes naming another node than node 3: 0 (names 2), 1 (names 2), 2 (names 2), 3 (names 4)",
        "normal: live nodes not NORMAL at the end: 3 (SELF_ELECTING)"}},
      {"a worker names a node that gave the role up",
       [](Facts& f) { f.nodes[0].coordinator_id = 2; },
       {"names: live nodes naming another node than node 3: 0 (names 2)"}},
      {"the coordinator names the failed node",
       [](Facts& f) { f.nodes[3].coordinator_id = 4; },
       {"names: live nodes naming another node than node 3: 3 (names 4)"}},
      {"a failed node's name and state do not count",
       [](Facts& f) {
         f.nodes[1] = {1, State::DOWN, Role::WORKER, 0};
       },
       {}},
      {"a broadcasting node at the end",
       [](Facts& f) { f.nodes[1].state = State::BROADCASTING; },
       {"normal: live nodes not NORMAL at the end: 1 (BROADCATING)"}},
      // Each clause within the bound, measured from the last failure.
      {"agreement just within the bound", [](Facts& f) { f.agreement_since = 4s + 28s; }, {}},
      {"agreement just past it",
       [](Facts& f) { f.agreement_since = 4s + 28s + 1ms; },
       {"agreement: agreed for good only 28001 ms after the last failure (bound 28000 ms)"}},
      {"agreement at 1.5 times the bound",
       [](Facts& f) { f.agreement_since = 4s + 42s; },
       {"agreement: agreed for good only 42000 ms after the last failure (bound 28000 ms)"}},
      {"names past the bound",
       [](Facts& f) { f.names_since = 4s + 30s; },
       {"names: every live node named node 3 for good only 30000 ms after the last failure (bound 28000 ms)"}},
      {"normal past the bound",
       [](Facts& f) { f.normal_since = 4s + 50s; },
       {"normal: every live node was NORMAL for good only 50000 ms after the last failure (bound 28000 ms)"}},
      {"a clause that held since before the failure", [](Facts& f) { f.names_since = 1s; }, {}},
      {"no failure: measured from the start",
       [](Facts& f) {
         f.last_failure.reset();
         f.nodes[4] = {4, State::NORMAL, Role::COORDINATOR, 4};
         f.nodes[3].role = Role::WORKER;
         for (auto& n : f.nodes) n.coordinator_id = 4;
         f.agreement_since = 29s;
       },
       {"agreement: agreed for good only 29000 ms after the last failure (bound 28000 ms)"}},
      // Not judged: a run cut off by the event cap, a run with no live node.
      {"cut off with two coordinators",
       [](Facts& f) {
         f.cut_off = true;
         f.nodes[2].role = Role::COORDINATOR;
         f.nodes[0].state = State::SELF_ELECTING;
       },
       {}},
      {"every node failed",
       [](Facts& f) {
         for (auto& n : f.nodes) n.state = State::DOWN;
       },
       {}},
      // A cut-off run is still judged by what it showed before the cut.
      {"cut off after every task waited with no timer pending",
       [](Facts& f) {
         f.cut_off = true;
         f.stalls = 2;
         f.first_stall = 7s;
       },
       {"stuck: every task waited with no timer pending, from 7000 ms"}},
      {"cut off with a send waiting past the bound",
       [](Facts& f) {
         f.cut_off = true;
         f.longest_send_wait = 61s;
       },
       {"stuck: a send waited 61000 ms (bound 60000 ms)"}},
      {"cut off after a torn entry",
       [](Facts& f) {
         f.cut_off = true;
         f.bad_entry = "2026/01/01 00:00:05 node.cpp:1: Node 0 rec";
       },
       {"whole-log: entry 2026/01/01 00:00:05 node.cpp:1: Node 0 rec"}},
      // stuck: a send that waited longer than ten time-outs, or a stall.
      {"a send that waited the whole stuck bound", [](Facts& f) { f.longest_send_wait = 60s; }, {}},
      {"a send that waited just longer",
       [](Facts& f) {
         f.longest_send_wait = 60s + 1ms;
         f.longest_send_where = " on node 2's ch_sync, still waiting";
       },
       {"stuck: a send waited 60001 ms on node 2's ch_sync, still waiting (bound 60000 ms)"}},
      {"every task waited with no timer pending",
       [](Facts& f) {
         f.stalls = 1;
         f.first_stall = 5s;
       },
       {"stuck: every task waited with no timer pending, from 5000 ms"}},
      {"every task waited with only node 0 live",
       [](Facts& f) {
         f.stalls = 1;
         f.first_stall = 5s;
         for (auto& n : f.nodes) n.state = n.id == 0 ? State::NORMAL : State::DOWN;
         f.nodes[0].role = Role::COORDINATOR;
         f.nodes[0].coordinator_id = 0;
       },
       {"stuck: every task waited with no timer pending, from 5000 ms"}},
      {"every task waited, every node failed: nothing was left to do",
       [](Facts& f) {
         f.stalls = 1;
         for (auto& n : f.nodes) n.state = State::DOWN;
       },
       {}},
      {"a torn entry",
       [](Facts& f) { f.bad_entry = "2026/01/01 00:00:05 node.cpp:1: Node 0 rec"; },
       {"whole-log: entry 2026/01/01 00:00:05 node.cpp:1: Node 0 rec"}},
  };
  for (const Case& c : cases) check(five(), c);
}

TEST(Verdict, where_a_time_out_and_a_heartbeat_fall_due_together_only_the_end_is_judged_and_not_normal) {
  explore::Setup s = five();
  s.config.timeout = 1s;  // the interval too
  check(
      s,
      {"an electing node at the end, all else settled", [](Facts& f) { f.nodes[1].state = State::SELF_ELECTING; }, {}});
  check(s, {"agreement long past what would be the bound (8 s)", [](Facts& f) { f.agreement_since = 4s + 60s; }, {}});
  check(s, {"a worker naming another node at the end",
            [](Facts& f) { f.nodes[0].coordinator_id = 2; },
            {"names: live nodes naming another node than node 3: 0 (names 2)"}});
  // Just inside: the time-out a millisecond longer than the interval.
  s.config.timeout = 1001ms;
  check(s, {"agreement past the bound",
            [](Facts& f) { f.agreement_since = 4s + 4 * 2001ms + 1ms; },
            {"agreement: agreed for good only 8005 ms after the last failure (bound 8004 ms)"}});
}

TEST(Verdict, runs_beyond_the_promise_are_judged_only_by_how_they_end) {
  explore::Setup s = five();
  s.hand_over_cost = 1500ms;  // a victory broadcast of 4 hand-overs takes 6 s: as long as the time-out
  ASSERT_FALSE(promise(s).bounded);
  check(s, {"settled long after any bound", [](Facts& f) { f.agreement_since = f.names_since = 100s; }, {}});
  check(s, {"two coordinators at the end",
            [](Facts& f) { f.nodes[2].role = Role::COORDINATOR; },
            {"agreement: 2 live coordinators (2, 3), highest live node 3"}});
}

TEST(Verdict, settled_is_the_latest_clause_judged_from_the_last_failure) {
  Facts f = settled_run();
  f.names_since = 20s;
  f.normal_since = 25s;
  EXPECT_EQ(judge(five(), promise(five()), f).settled, 21s);
  explore::Setup quick = five();
  quick.config.timeout = 1s;  // normal not judged
  EXPECT_EQ(judge(quick, promise(quick), f).settled, 16s);
  f.nodes[0].coordinator_id = 4;
  EXPECT_FALSE(judge(five(), promise(five()), f).settled);
  f = settled_run();
  f.cut_off = true;
  EXPECT_FALSE(judge(five(), promise(five()), f).settled);
  // Every clause held since before the failure (a worker failed): at once.
  f = settled_run();
  f.agreement_since = f.names_since = f.normal_since = 2s;
  EXPECT_EQ(judge(five(), promise(five()), f).settled, 0s);
}

TEST(Promise, bounds_of_a_configuration) {
  struct Row {
    const char* why;
    std::int64_t nodes;
    Duration timeout, sync, hand_over, event;
    Duration broadcast, cycle, bound;
    bool bounded, normal_judged;
  };
  const Row rows[] = {
      // No costs: 4 x (time-out + interval); normal judged when the time-out
      // is the longer.
      {"defaults", 5, 6s, 1s, 0s, 0s, 0s, 0s, 28s, true, true},
      // A worker hears its heartbeats an interval and a cycle apart: where
      // that is the time-out, it may declare a live coordinator failed.
      {"time-out equal to the interval", 5, 1s, 1s, 0s, 0s, 0s, 0s, 8s, false, false},
      {"time-out just longer than the interval", 5, 1001ms, 1s, 0s, 0s, 0s, 0s, 4 * 2001ms, true, true},
      {"zero durations count as a millisecond", 3, 0s, 0s, 0s, 0s, 0s, 0s, 8ms, false, false},
      // Costs: a broadcast is a hand-over and a line per other node, a
      // cycle a hand-over per lower node and one line.
      {"half the time-out per broadcast", 6, 6s, 1s, 600ms, 0s, 3s, 3s, 4 * (6s + 1s + 3s + 3s), true, true},
      {"with an event cost", 5, 6s, 1s, 100ms, 1ms, 404ms, 401ms, 4 * (6s + 1s + 404ms + 401ms), true, true},
      {"interval and cycle just inside the time-out", 6, 6s, 1s, 999ms, 0s, 4995ms, 4995ms,
       4 * (6s + 1s + 4995ms + 4995ms), true, true},
      {"interval and cycle as long as the time-out", 6, 6s, 1s, 1s, 0s, 5s, 5s, 4 * (6s + 1s + 5s + 5s), false, false},
      {"a cycle that fits, but not with the interval", 6, 2s, 1s, 368ms, 0s, 1840ms, 1840ms,
       4 * (2s + 1s + 1840ms + 1840ms), false, false},
      {"a broadcast and a cycle as long as the time-out", 5, 6s, 1s, 1500ms, 0s, 6s, 6s, 4 * (6s + 1s + 6s + 6s), false,
       false},
      {"a broadcast as long as the time-out, interval and cycle inside it", 5, 6s, 0s, 1s, 500ms, 6s, 4500ms,
       4 * (6s + 1ms + 6s + 4500ms), false, true},
      {"one node: nobody to hand over to", 1, 6s, 1s, 1s, 1ms, 0s, 1ms, 4 * (6s + 1s + 1ms), true, true},
      // Past the clock's range, a figure is the longest duration, never one
      // wrapped round into the past.
      {"a million million nodes with costs", 1'000'000'000'000, 6s, 1s, 1s, 1s, Duration::max(), Duration::max(),
       Duration::max(), false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    explore::Setup s;
    s.config.num_nodes = r.nodes;
    s.config.timeout = r.timeout;
    s.config.sync_interval = r.sync;
    s.hand_over_cost = r.hand_over;
    s.event_cost = r.event;
    const Promise p = promise(s);
    EXPECT_EQ(p.broadcast, r.broadcast);
    EXPECT_EQ(p.cycle, r.cycle);
    EXPECT_EQ(p.settle_bound, r.bound);
    EXPECT_EQ(p.bounded, r.bounded);
    EXPECT_EQ(p.normal_judged, r.normal_judged);
  }
}

// A run lasts long enough for its elections, and never so long that its end
// is a moment the simulated clock cannot reach.
TEST(Promise, the_default_length_of_a_run) {
  explore::Setup s = five();  // failure delay 4 s, then 15 rounds of 7 s
  EXPECT_EQ(default_run_for(s), 4s + 15 * 7s);
  s.config.num_nodes = 1'000'000'000'000;
  EXPECT_EQ(default_run_for(s), Duration::max() / 2);
  s = five();
  s.config.timeout = 2'000'000h;
  EXPECT_EQ(default_run_for(s), Duration::max() / 2);
  EXPECT_EQ(stuck_bound(s, promise(s)), Duration::max());
}

TEST(Verdict, stuck_bound_is_ten_of_the_longest_wait_a_configuration_knows) {
  explore::Setup s = five();
  EXPECT_EQ(stuck_bound(s, promise(s)), 60s);
  s.config.sync_interval = 8s;
  EXPECT_EQ(stuck_bound(s, promise(s)), 80s);
  s.hand_over_cost = 2s;  // a cycle and a broadcast of 8 s
  EXPECT_EQ(stuck_bound(s, promise(s)), 80s);
  s.hand_over_cost = 2500ms;
  EXPECT_EQ(stuck_bound(s, promise(s)), 100s);
  s = five();
  s.config.timeout = s.config.sync_interval = 0s;
  EXPECT_EQ(stuck_bound(s, promise(s)), 10ms);
}

TEST(Verdict, a_whole_entry_is_one_line_of_date_time_position_and_text) {
  const struct {
    const char* entry;
    bool whole;
  } cases[] = {
      {"2026/01/01 00:00:05 node.cpp:12: Node 0 failed.\n", true},
      {"2026/01/01 00:00:05 node.cpp:12: \n", true},
      // Every digit is a digit wherever it stands (the shape is checked, not
      // the calendar).
      {"1999/12/31 23:59:59 node.cpp:12: Node 0 failed.\n", true},
      {"9876/54/32 10:98:76 node.cpp:12: Node 0 failed.\n", true},
      {"0000/00/00 99:99:99 node.cpp:12: Node 0 failed.\n", true},
      {"2026/01/01 00:00:05 node.cpp:12: Node 0 failed.", false},      // no newline
      {"2026/01/01 00:00:05 node.cpp:12: Node 0\nfailed.\n", false},   // two lines
      {"2026/01/01 00:00:05 node.cpp:12: Node 0 failed.\n\n", false},  // an empty line after it
      {"2026/01/01 00:00:05 node.cpp: Node 0 failed.\n", false},       // no line number
      {"2026/01/01 00:00:05 :12: Node 0 failed.\n", false},            // no file
      {"2026/01/01 00:00:05 node.cpp:12 Node 0 failed.\n", false},     // no ": "
      {"2026-01-01 00:00:05 node.cpp:12: Node 0 failed.\n", false},    // another date
      {"2026/01/01 0:00:05 node.cpp:12: Node 0 failed.\n", false},     // a short hour
      // Each field of the date and time must be digits, each separator its own.
      {"202x/01/01 00:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/0x/01 00:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/01/0x 00:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/01/01 0x:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/01/01 00:0 :05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/01/01 00:00:0/ node.cpp:12: Node 0 failed.\n", false},
      {"2026-01/01 00:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/01-01 00:00:05 node.cpp:12: Node 0 failed.\n", false},
      // Bytes next to the digits: ':' and '?' share a digit's high half, '/'
      // and '@' stand just outside the digits, a byte above 0x7F.
      {"2026/01/01 00:00:0: node.cpp:12: Node 0 failed.\n", false},
      {"2?26/01/01 00:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/01/01 0/:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/@1/01 00:00:05 node.cpp:12: Node 0 failed.\n", false},
      {"2026/01/01 00:\3770:05 node.cpp:12: Node 0 failed.\n", false},  // \377: one byte, octal
      // The shortest position: a one-letter file, a one-digit line.
      {"2026/01/01 00:00:05 a:1: x\n", true},
      {"2026/01/01 00:00:05 a:: x\n", false},
      {"2026/01/01 00:00:05 a:-1: x\n", false},  // a line number is digits alone
      {"2026/01/01 00:00:05 a: : x\n", false},
      {"Node 0 failed.\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(well_formed(c.entry), c.whole) << c.entry;
  // An entry is a view into the logger's buffer: an empty one is refused
  // whatever the buffer holds around it.
  const std::string buffer = "\n2026/01/01 00:00:05 a:1: x\n";
  EXPECT_FALSE(well_formed(std::string_view(buffer.data() + 1, 0)));
}

}  // namespace
}  // namespace bully::explore
