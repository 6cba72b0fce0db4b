// One checked run: the same seed gives the same run byte for byte; the
// random schedule reaches endings that first-in, first-out never does; the
// checks see what they must; and the binary replays a seed for bully-trace.
#include "sim_run.hpp"

#include "command_line.hpp"
#include "sim_fixture.hpp"
#include "under_way.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  // With no cap given, 50,000 events a node.
  s.config.num_nodes = 1;
  s.event_cap = 0;
  const Outcome by_default = run_once(s, 1);
  EXPECT_TRUE(by_default.cut_off);
  EXPECT_GE(by_default.events, 50000u);
  EXPECT_LT(by_default.events, 50100u);
}

// A run cut off by the event cap in the middle of an election (node 4 failed
// at 4 s, the cap reached at 9 s with no coordinator) is not judged by how it
// ended; what its log holds still is.
TEST(RunOnce, a_run_cut_off_mid_election_is_judged_by_its_log_not_its_end) {
  const explore::Setup s = setup_of("-nodes 5 -failcoor -schedule fifo -max-events 60");
  const Outcome o = run_once(s, 1);
  EXPECT_TRUE(o.cut_off);
  EXPECT_EQ(o.simulated, 9s);
  EXPECT_EQ(o.live_coordinators, 0);
  EXPECT_EQ(o.violated, 0u) << o.detail;
  const Probe torn{[](Simulation&, Logger& log) {
    log.entry(WallTime{Runtime::wall_origin, 0, true}, "probe.cpp", 7, "torn\nentry\n");
  }};
  EXPECT_EQ(run_once(s, 1, nullptr, &torn).violated, 1u << static_cast<int>(Property::whole_log));
}

// Each clause followed change by change, as the replay's story draws it, and
// the figures the table prints from them: the settle time from the last
// failure of any kind, the take-over from the first failure of a coordinator.
// Times in ms; "+" the clause came to hold, "-" it broke.
TEST(RunOnce, each_clause_is_followed_change_by_change_and_the_figures_read_from_the_right_failure) {
  const struct {
    const char* options;
    const char* agreement;
    const char* names;
    const char* normal;
    std::optional<Duration> settled, takeover;
    std::uint64_t seed = 1;
  } cases[] = {
      // Node 2 fails at 4 s; the workers detect it at 9 s; node 1 takes over
      // at 15 s.
      {"-nodes 3 -failcoor", "0+ 4000- 15000+", "0+ 4000- 15000+", "0+ 9000- 15000+", 11s, 11s},
      // Each message costs 300 ms to hand over: a later detection and victory.
      {"-nodes 4 -failcoor -hand-over-cost 300ms", "0+ 4000- 17900+", "0+ 4000- 17900+", "0+ 9800- 17900+", 13900ms,
       13900ms},
      // A worker fails: every clause held throughout, settled at once, and no
      // coordinator failed to take over from.
      {"-nodes 4 -failworker", "0+", "0+", "0+", 0s, std::nullopt},
      // Node 0 fails during its broadcast at 15 s, comes back and takes over
      // at 21 s beside node 1, and steps down at 22 s: settled 7 s after the
      // last failure (node 0's), taken over 17 s after node 2's.
      {"-nodes 3 -failworkervic -failcoor", "0+ 4000- 15000+ 21000- 22000+", "0+ 4000- 15000+ 21000- 22000+",
       "0+ 9000- 15000+ 21000- 21000+", 7s, 17s},
      // Node 1 fails at 4 s (-failworker), coordinator 2 crashes at 10.03 s,
      // node 0 takes over at 22 s: both figures from the crash.
      {"-nodes 3 -failworker -crashes 1", "0+ 10030- 22000+", "0+ 10030- 22000+", "0+ 16000- 22000+", 11969ms, 11969ms,
       4},
      // Node 2 fails at 4 s, node 1 takes over at 15 s and crashes at 17.42 s,
      // node 0 takes over at 29 s: the take-over from the first coordinator's
      // failure, the settle time from the second.
      {"-nodes 3 -failcoor -crashes 1", "0+ 4000- 15000+ 17421- 29000+", "0+ 4000- 15000+ 17421- 29000+",
       "0+ 9000- 15000+ 23000- 29000+", 11578ms, 25s, 8},
      // A lone coordinator fails at 4 s: nobody is left to disagree, and no
      // ending to judge.
      {"-nodes 1 -failcoor", "0+", "0+", "0+", std::nullopt, std::nullopt},
      // Node 3 fails at 4 s; node 2 fails during its victory at 15 s; node 1
      // takes over at 27 s.
      {"-nodes 4 -failcoor -failcoorvic", "0+ 4000- 27000+", "0+ 4000- 27000+", "0+ 9000- 15000+ 21000- 27000+", 12s,
       23s},
  };
  const auto text = [](const std::vector<Recording::Flip>& flips) {
    std::string t;
    for (const Recording::Flip& f : flips) {
      if (!t.empty()) t += ' ';
      t += std::to_string(f.at / 1ms);
      t += f.holds ? '+' : '-';
    }
    return t;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Recording record;
    const Replay replay{-1, nullptr, nullptr, &record};
    const Outcome o = run_once(setup_of(std::string(c.options) + " -schedule fifo"), c.seed, &replay);
    EXPECT_EQ(o.violated, 0u) << o.detail;
    EXPECT_EQ(text(record.flips[0]), c.agreement);
    EXPECT_EQ(text(record.flips[1]), c.names);
    EXPECT_EQ(text(record.flips[2]), c.normal);
    // The crash falls between milliseconds; whole ones, as the table prints.
    const auto ms = [](const std::optional<Duration>& d) {
      return d ? std::optional(std::chrono::duration_cast<std::chrono::milliseconds>(*d)) : std::nullopt;
    };
    EXPECT_EQ(ms(o.settled), ms(c.settled));
    EXPECT_EQ(ms(o.failure_to_takeover), ms(c.takeover));
  }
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

// A run that is not replayed writes no console line anywhere: not on
// standard output, nor on standard input (a terminal opened for reading and
// writing, where an exploration's thousands of runs would scroll past). A
// replay writes them where it is told.
TEST(RunOnce, only_a_replay_writes_console_lines) {
  const explore::Setup s = setup_of("-nodes 3 -failcoor -schedule fifo");
  std::fflush(stdout);
  TempPath in, out, console;
  const int saved_in = ::dup(0), saved_out = ::dup(1);
  const int in_fd = ::open(in.path.c_str(), O_RDWR), out_fd = ::open(out.path.c_str(), O_RDWR);
  const int console_fd = ::open(console.path.c_str(), O_RDWR);
  ASSERT_GE(saved_in, 0);
  ASSERT_GE(saved_out, 0);
  ::dup2(in_fd, 0);
  ::dup2(out_fd, 1);
  const Outcome plain = run_once(s, 1);
  const Replay replay{console_fd};
  const Outcome replayed = run_once(s, 1, &replay);
  std::fflush(stdout);
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  for (const int fd : {saved_in, saved_out, in_fd, out_fd, console_fd}) ::close(fd);
  EXPECT_EQ(slurp(in.path), "");
  EXPECT_EQ(slurp(out.path), "");
  EXPECT_NE(slurp(console.path).find("Node 2 failed."), std::string::npos);
  EXPECT_EQ(plain.events, replayed.events);
}

// The shortest run and the smallest event cap the options take are kept as
// given, not read as "none given".
TEST(RunOnce, the_least_time_and_event_cap_given_are_kept) {
  const struct {
    const char* options;
    Duration simulated;
    bool cut_off;
  } cases[] = {
      {"-for 1ns", 1ns, false}, {"-max-events 1", 0s, true},  // the tasks ready at the cap finish their step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome o = run_once(setup_of(std::string("-nodes 3 -failcoor -schedule fifo ") + c.options), 1);
    EXPECT_EQ(o.simulated, c.simulated);
    EXPECT_EQ(o.cut_off, c.cut_off);
    EXPECT_LT(o.events, 10u);
  }
}

// What stuck says of a run, read from the run itself: a send that waited
// past the bound (taken at last, or still waiting at the end, and then
// where), or a run frozen (every task waiting with no timer pending while a
// node is live) from its first stall. The fixtures: a send of the probe's own
// taken late; a lone node "DOWN" when it starts (so it starts no task with a
// timer), made "NORMAL" at 5 s with nothing left to wake it.
TEST(RunOnce, stuck_tells_the_longest_send_and_the_first_stall_of_the_run) {
  const auto taken_after = [](Duration wait) {
    return [wait](Simulation&, Logger&) {
      Runtime& rt = *Runtime::current();
      rt.spawn([&rt, wait]() -> Async<> {
        Channel<int> ch(rt);
        bool sent = false;
        rt.spawn([&]() -> Async<> {
          co_await ch.send(1);
          sent = true;
        });
        co_await rt.sleep_for(wait);
        co_await ch.recv();
        while (!sent) co_await rt.sleep_for(1ms);
      });
    };
  };
  const auto frozen = [](Simulation& sim, Logger&) {
    const NodeTestDoor node(sim.node(0));
    node.set_state(State::DOWN);
    Runtime& rt = *Runtime::current();
    rt.spawn([&rt, node]() -> Async<> {
      co_await rt.sleep_for(5s);
      node.set_state(State::NORMAL);
    });
  };
  const struct {
    const char* options;
    std::uint64_t seed;
    std::function<void(Simulation&, Logger&)> probe;
    const char* stuck;  // the words on stuck; empty: not stuck
  } cases[] = {
      {"-nodes 3 -for 2m", 1, taken_after(100s), "stuck: a send waited 100000 ms (bound 60000 ms)"},
      {"-nodes 3 -for 2m", 1, taken_after(60s), ""},  // at the bound, not past it
      {"-nodes 5 -timeout 1s -for 34s -without one-run", 23, nullptr,
       "stuck: a send waited 11000 ms on node 3's ch_sync, still waiting (bound 10000 ms)"},
      {"-nodes 1 -for 30s", 1, frozen, "stuck: every task waited with no timer pending, from 5000 ms"},
      {"-nodes 1 -for 30s", 1, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const Probe probe{c.probe};
    const Outcome o = run_once(setup_of(c.options), c.seed, nullptr, c.probe ? &probe : nullptr);
    EXPECT_EQ(o.details[static_cast<std::size_t>(Property::stuck)], c.stuck) << o.detail;
  }
}

// Agreement holds only while exactly one live node coordinates and it is the
// highest live one: the nodes' roles written by hand at 10 s, all at that
// moment (nothing runs between the writes), and the flips of agreement as
// the replay's page draws them ("+" it came to hold, "-" it broke).
TEST(RunOnce, agreement_holds_only_while_the_one_coordinator_is_the_highest_live_node) {
  const struct {
    const char* what;
    std::vector<std::pair<NodeId, Role>> writes;
    const char* agreement;
  } cases[] = {
      {"node 2 gives the role up and takes it back", {{2, Role::WORKER}, {2, Role::COORDINATOR}}, "0+ 10000- 10000+"},
      {"node 1 coordinates alone for a moment, below node 2",
       {{2, Role::WORKER}, {1, Role::COORDINATOR}, {1, Role::WORKER}, {2, Role::COORDINATOR}},
       "0+ 10000- 10000+"},
      {"node 1 coordinates beside node 2", {{1, Role::COORDINATOR}, {1, Role::WORKER}}, "0+ 10000- 10000+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe probe{[&c](Simulation& sim, Logger&) {
      Runtime& rt = *Runtime::current();
      rt.spawn([&rt, &sim, &c]() -> Async<> {
        co_await rt.sleep_for(10s);
        for (const auto& [id, role] : c.writes) NodeTestDoor(sim.node(id)).set_role(role);
      });
    }};
    Recording record;
    const Replay replay{-1, nullptr, nullptr, &record};
    run_once(setup_of("-nodes 3 -schedule fifo -for 20s"), 1, &replay, &probe);
    std::string flips;
    for (const Recording::Flip& f : record.flips[0]) {
      if (!flips.empty()) flips += ' ';
      flips += std::to_string(f.at / 1ms);
      flips += f.holds ? '+' : '-';
    }
    EXPECT_EQ(flips, c.agreement);
  }
}

// The progress line of a long exploration reads how far the runs under way
// have come: a run tells it as it goes, not only when it starts.
TEST(RunOnce, a_run_under_way_tells_how_far_it_has_come) {
  std::optional<Duration> seen;
  const Probe probe{[&seen](Simulation&, Logger&) {
    Runtime& rt = *Runtime::current();
    rt.spawn([&rt, &seen]() -> Async<> {
      co_await rt.sleep_for(30s);
      seen = under_way::least();
    });
  }};
  run_once(setup_of("-nodes 20 -failcoor -for 40s"), 1, nullptr, &probe);
  ASSERT_TRUE(seen);
  // Told every 256 events: 20 nodes write that many in a few seconds.
  EXPECT_GT(*seen, 20s);
  EXPECT_LE(*seen, 30s);
  EXPECT_FALSE(under_way::least()) << "a run that ended is no longer under way";
}

// A -choices index that names a task or victim that was not there is
// reported (the replay warns of it); one that was there is not.
TEST(RunOnce, a_forced_choice_of_an_index_not_there_is_reported) {
  const struct {
    const char* options;
    Choices forced;
    bool strayed;
  } cases[] = {
      {"-nodes 3 -failcoor -schedule random", {{3, 1}}, false},
      {"-nodes 3 -failcoor -schedule random", {{3, 40}}, true},
      {"-nodes 3 -failcoor -schedule delays -depth 1", {{3, 1}}, false},
      {"-nodes 3 -failcoor -schedule delays -depth 1", {{3, 40}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options + (" -choices " + choices_text(c.forced)));
    const explore::Setup s = setup_of(c.options);
    RunChoices choices;
    choices.mode = s.schedule == Policy::delays ? RunChoices::Mode::own : RunChoices::Mode::forced;
    choices.forced = c.forced;
    run_once(s, 1, nullptr, nullptr, &choices);
    EXPECT_EQ(choices.strayed, c.strayed);
  }
}

// The delays schedule chooses only within the window of elections: from the
// start until the settle bound after the last failure, or after the moment
// the failures strike in a run without one.
TEST(RunOnce, the_delays_schedule_chooses_only_within_the_window_of_elections) {
  for (const char* options : {"-nodes 3 -for 1m", "-nodes 3 -failcoor -for 1m", "-nodes 3 -crashes 1 -for 1m"}) {
    SCOPED_TRACE(options);
    const explore::Setup s = setup_of(std::string(options) + " -schedule delays -depth 1");
    RunChoices c;
    run_once(s, 2, nullptr, nullptr, &c);
    Duration last = s.config.failure_delay;
    for (const RunChoices::Crashed& k : c.crashes) last = std::max(last, k.at);
    const Duration closes = last + promise(s).settle_bound;
    ASSERT_LT(closes, 1min);
    std::size_t open = 0, closed = 0;
    for (const ChoicePoint& p : c.points) {
      EXPECT_EQ(p.open, p.when <= closes) << "point " << p.at << " at " << p.when.count() << " ns";
      (p.open ? open : closed) += 1;
    }
    EXPECT_GT(open, 0u);
    EXPECT_GT(closed, 0u);
  }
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
