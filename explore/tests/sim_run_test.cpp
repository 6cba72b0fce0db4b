// One checked run: the same seed gives the same run byte for byte; the
// random schedule reaches endings that first-in, first-out never does; the
// checks see what they must; and the binary replays a seed for bully-trace.
#include "sim_run.hpp"

#include "command_line.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace bully::explore {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempPath {
  std::string path;
  TempPath() {
    char name[] = "/tmp/bully-explore-test-XXXXXX";
    const int fd = mkstemp(name);
    ::close(fd);
    path = name;
  }
  ~TempPath() { ::unlink(path.c_str()); }
};

Setup every_switch(std::int64_t nodes, Policy schedule) {
  explore::Setup s;
  s.config.num_nodes = nodes;
  s.config.fail_coordinator = s.config.fail_worker = s.config.fail_coor_during_broadcasting =
      s.config.fail_worker_during_broadcasting = true;
  s.schedule = schedule;
  s.run_for = 60s;
  return s;
}

// A configuration as bully-explore's options give it ("-nodes 3 -failcoor
// -timeout 1s"), defaults otherwise.
Setup setup_of(const std::string& options) {
  std::vector<std::string> args;
  std::istringstream words(options);
  for (std::string w; words >> w;) args.push_back(w);
  const ParseResult parsed = parse_command_line(args);
  EXPECT_EQ(parsed.status, ParseStatus::ok) << options << ": " << parsed.error;
  return parsed.command.setup;
}

// The log of run `seed`, as a replay writes it.
std::string replayed_log(const Setup& s, std::uint64_t seed) {
  TempPath file;
  std::string error;
  Logger* log = Logger::open(file.path.c_str(), error);
  EXPECT_NE(log, nullptr) << error;
  const Replay replay{-1, log};
  run_once(s, seed, &replay);
  ::close(log->fd());
  delete log;
  return slurp(file.path);
}

TEST(RunOnce, one_seed_gives_the_same_log_byte_for_byte) {
  for (Policy schedule : {Policy::fifo, Policy::random}) {
    const explore::Setup s = every_switch(6, schedule);
    const std::string first = replayed_log(s, 42);
    EXPECT_GT(first.size(), 1000u);
    EXPECT_EQ(first, replayed_log(s, 42));
    EXPECT_NE(first, replayed_log(s, 43));
  }
}

// Under the plain rules (every mend off), with five nodes and the
// coordinator failing, first-in, first-out order always ends with nodes 2 and
// 3 both coordinating; random orders also reach runs that end with node 3
// alone.
TEST(RunOnce, the_random_schedule_reaches_endings_first_in_first_out_never_does) {
  explore::Setup s;
  s.config.num_nodes = 5;
  s.config.fail_coordinator = true;
  s.config.timeout = 2s;
  s.config.mends = plain_rules();
  std::set<std::int64_t> fifo, random;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    s.schedule = Policy::fifo;
    fifo.insert(run_once(s, seed).live_coordinators);
    s.schedule = Policy::random;
    random.insert(run_once(s, seed).live_coordinators);
  }
  EXPECT_EQ(fifo, (std::set<std::int64_t>{2}));
  EXPECT_TRUE(random.contains(1));
}

TEST(RunOnce, reports_how_a_run_ended_and_what_it_handed_over) {
  explore::Setup s;
  s.config.num_nodes = 3;
  s.config.fail_coordinator = true;
  const Outcome o = run_once(s, 1);
  // The road of the defaults: node 2 fails at 4 s, node 1 takes over.
  EXPECT_EQ(o.violated, 0u) << o.detail;
  EXPECT_EQ(o.live_coordinators, 1);
  EXPECT_TRUE(o.coordinator_is_highest);
  EXPECT_EQ(o.workers_elsewhere, 0);
  ASSERT_TRUE(o.failure_to_takeover);
  // The failure at 4 s, after the cycle due then; the last heartbeat at
  // 4 s, detection at 10 s, node 1's run sleeps until 16 s and takes over.
  EXPECT_EQ(*o.failure_to_takeover, 12s);
  // Settled from the failure, not from the start: node 1 took over at 16 s.
  EXPECT_EQ(o.settled, 12s);
  EXPECT_EQ(o.messages[static_cast<int>(Kind::ELECT)], 3u);  // node 0 to 1 and 2, node 1 to 2
  EXPECT_FALSE(o.cut_off);
}

TEST(RunOnce, a_run_that_lets_no_time_pass_is_cut_off_not_hung_on) {
  explore::Setup s;
  s.config.num_nodes = 3;
  s.config.sync_interval = 0s;
  s.config.timeout = 0s;
  s.event_cap = 5000;
  const Outcome o = run_once(s, 1);
  EXPECT_TRUE(o.cut_off);
  EXPECT_GE(o.events, 5000u);
  EXPECT_LT(o.events, 5100u);  // the tasks ready at the cap finish their step
  EXPECT_EQ(o.simulated, 0s);
  EXPECT_FALSE(o.violates(Property::agreement));  // judged at no particular moment: not judged
}

// Runs the exploration found stuck, each for a fault since fixed: a send that
// waited for ever.
TEST(RunOnce, the_stuck_runs_found_by_exploration_stay_fixed) {
  struct Case {
    const char* what;
    const char* options;
    std::uint64_t seed;
  };
  const Case cases[] = {
      {"a promotion's stop waiting for the handler its own pass would start",
       "-nodes 5 -failcoor -failworker -failcoorvic -failworkervic -timeout 6s", 5177},
      {"two coordinator handlers each waiting to hand the other its stop",
       "-nodes 6 -failcoor -failcoorvic -timeout 1s", 4759},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run_once(setup_of(c.options), c.seed);
    EXPECT_FALSE(o.violates(Property::stuck)) << o.detail;
  }
}

// The roads each mend of the algorithm closes. Each seed, with the mend
// turned off, breaks a property; with every mend on, the same seed breaks
// none, and the nodes agree on the highest live node within the bound.
TEST(RunOnce, each_mend_closes_a_road_that_breaks_a_property_without_it) {
  struct Case {
    const char* without;
    const char* options;
    std::uint64_t seed;
    Property broken;
    const char* detail;  // the start of the words on the violation
    // Live workers naming another node than the highest live one at the
    // end, a lower node or a higher one.
    std::int64_t elsewhere;
  };
  const Case cases[] = {
      // The road of the split: node 3, broadcasting, takes node 2's election
      // and does not answer; each ignores the other's victory; both take
      // over, and node 3's heartbeats to node 2 find no watch.
      {"all", "-nodes 5 -failcoor -timeout 2s -schedule fifo", 1, Property::agreement,
       "agreement: 2 live coordinators (2, 3)", 2},
      // Node 0, failed while its run slept, comes back and takes over beside
      // node 1; nothing tells it that a higher node coordinates.
      {"coordinator-watch", "-nodes 3 -failcoor -failworkervic -timeout 1s -schedule fifo", 1, Property::agreement,
       "agreement: 2 live coordinators (0, 1)", 0},
      // A handler's stop waits for the rest of its run's time-out, and the
      // answers that handler owes lower nodes come too late for their runs:
      // they take over, and elections go on past the bound.
      {"prompt-stop", "-nodes 8 -failcoor -timeout 3s -schedule random", 41, Property::agreement,
       "agreement: agreed for good only 18000 ms after the last failure (bound 16000 ms)", 0},
      // A second run of a node, started on a state read before a long "ACK":
      // the stop reaches one run, the other takes over after a higher node
      // won; or the second run promotes a node that coordinates already, its
      // stops end the coordinator's tasks, and heartbeats to the node wait
      // for a watch that never comes.
      {"one-run", "-nodes 5 -timeout 1s -schedule random", 1, Property::agreement,
       "agreement: 2 live coordinators (3, 4)", 3},
      {"one-run", "-nodes 5 -timeout 1s -schedule random", 23, Property::stuck, "stuck: a send waited", 3},
      // Node 0 takes over while node 1 announces its victory and fails
      // during the broadcast; under the plain rules node 0 hears that victory,
      // names node 1 and keeps the role, naming a failed node for good.
      {"step-down", "-nodes 3 -failcoor -failworker -failcoorvic -failworkervic -timeout 1s -schedule random", 8,
       Property::names, "names: live nodes naming another node than node 0: 0 (names 1)", 0},
      // Node 2, failed while its run slept, comes back, broadcasts after
      // node 3 won, and takes over for a moment: nodes 0 and 1 take it for
      // their coordinator and keep naming it while they take node 3's
      // heartbeats (node 2 gave the role up at the first of them).
      {"follow-heartbeat", "-nodes 5 -failcoor -failworkervic -timeout 6s -schedule random", 1, Property::names,
       "names: live nodes naming another node than node 3: 0 (names 2), 1 (names 2)", 2},
      // Node 0's promotion is under way when it takes node 1's victory (node
      // 1 fails during that broadcast): it coordinates naming node 1.
      {"promotion-first", "-nodes 3 -failcoor -failworker -failcoorvic -timeout 1s -schedule random", 53,
       Property::names, "names: live nodes naming another node than node 0: 0 (names 1)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("without ") + c.without + ", seed " + std::to_string(c.seed));
    explore::Setup s = setup_of(c.options);
    const Outcome mended = run_once(s, c.seed);
    EXPECT_EQ(mended.violated, 0u) << mended.detail;
    ASSERT_TRUE(mended.settled);
    EXPECT_LE(*mended.settled, promise(s).settle_bound);
    s.config.mends = *mends_without(c.without);
    const Outcome plain = run_once(s, c.seed);
    EXPECT_TRUE(plain.violates(c.broken)) << plain.detail;
    EXPECT_EQ(plain.details[static_cast<std::size_t>(c.broken)].rfind(c.detail, 0), 0u) << plain.detail;
    EXPECT_EQ(plain.workers_elsewhere, c.elsewhere);
  }
}

// Each mend's road over a range of seeds, in the configuration its row of
// the table of mends names, so that a road moved by one more yield does not
// leave a test asserting nothing: without the mend some runs of the range
// break the property, with every mend none breaks any.
TEST(RunOnce, each_mend_closes_its_road_over_a_range_of_seeds) {
  struct Expected {
    const char* without;
    std::uint64_t seeds;  // 1 to this
    Property broken;
    std::uint64_t at_least;  // runs that break it without the mend
  };
  const Expected expected[] = {
      {"step-down", 1000, Property::names, 10},
      {"coordinator-watch", 50, Property::agreement, 50},
      {"prompt-stop", 200, Property::normal, 30},
      // Outside the promise (a time-out as long as the interval), judged by
      // how the runs end: two coordinators.
      {"one-run", 200, Property::agreement, 5},
      {"follow-heartbeat", 200, Property::names, 40},
      {"promotion-first", 1000, Property::names, 5},
  };
  for (const Mend& m : mend_table) {
    SCOPED_TRACE(std::string("without ") + m.name + ": " + m.road);
    const Expected* e = nullptr;
    for (const Expected& x : expected)
      if (std::string_view(x.without) == m.name) e = &x;
    ASSERT_NE(e, nullptr) << "a mend with no row here";
    explore::Setup mended = setup_of(m.road), plain = mended;
    plain.config.mends = *mends_without(m.name);
    std::uint64_t broken = 0, broken_mended = 0;
    for (std::uint64_t seed = 1; seed <= e->seeds; ++seed) {
      broken += run_once(plain, seed).violates(e->broken) ? 1 : 0;
      const Outcome o = run_once(mended, seed);
      broken_mended += o.violated != 0 ? 1 : 0;
      EXPECT_EQ(o.violated, 0u) << "seed " << seed << ": " << o.detail;
    }
    EXPECT_GE(broken, e->at_least);
    EXPECT_EQ(broken_mended, 0u);
  }
  EXPECT_EQ(std::size(expected), std::size(mend_table)) << "a row here for a mend the table no longer has";
}

// The checks read what a run writes: an entry of its log that is not a whole
// line is reported with its words.
TEST(RunOnce, a_torn_entry_in_a_runs_log_breaks_whole_log) {
  explore::Setup s;
  s.config.num_nodes = 3;
  const Probe probe{[](Simulation&, Logger& log) {
    log.entry(WallTime{Runtime::wall_origin, 0, true}, "probe.cpp", 7, "torn\nentry\n");
  }};
  const Outcome o = run_once(s, 1, nullptr, &probe);
  EXPECT_EQ(o.violated, 1u << static_cast<int>(Property::whole_log)) << o.detail;
  EXPECT_EQ(o.details[static_cast<std::size_t>(Property::whole_log)],
            "whole-log: entry 2026/01/01 00:00:00 probe.cpp:7: torn\nentry\n");
  EXPECT_EQ(run_once(s, 1).violated, 0u);
}

TEST(Binary, replays_a_seed_into_a_log_that_bully_trace_reads) {
#ifndef BULLY_TRACE
  GTEST_SKIP() << "bully-trace is not built";
#else
  TempPath log;
  const std::string cmd = std::string(BULLY_EXPLORE) + " -nodes 3 -failcoor -replay 7 -log " + log.path +
                          " >/dev/null 2>&1 && " + BULLY_TRACE + " -list " + log.path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out.rfind("1\t2026/01/01 00:00:00\t", 0), 0u) << out;  // one run, on the simulated calendar
  EXPECT_NE(out.find("3 nodes (0-2)"), std::string::npos) << out;
#endif
}

}  // namespace
}  // namespace bully::explore
