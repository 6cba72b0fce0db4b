// The commands of bully-explore and their exit statuses: in-process, with
// runs of the test's making (one that cannot be carried out among them), and
// end to end with the built binary; and the verdict line of a replay.
#include "commands.hpp"
#include "summary_json.hpp"

#include "process.hpp"
#include "sim_run.hpp"
#include "summary.hpp"
#include "under_way.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A disk that reports a lost write only when its file is closed (as NFS
// may): while `closes_failing_at` names a path, the close of a file open at
// that path fails with EIO, the file closed all the same. Every other close
// of this test program goes on as the system's.
namespace {
const char* closes_failing_at = nullptr;
}  // namespace

extern "C" int close(int fd) {
  bool failing = false;
  if (closes_failing_at) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    failing = n > 0 && std::string(target, static_cast<std::size_t>(n)) == closes_failing_at;
  }
  const long status = ::syscall(SYS_close, fd);
  if (!failing) return static_cast<int>(status);
  errno = EIO;
  return -1;
}

namespace bully::explore {
namespace {

using namespace std::chrono_literals;

// GoogleTest's fixtures have a member named Setup.
using SimSetup = Setup;

CommandLine command(const std::vector<std::string>& args) {
  const ParseResult r = parse_command_line(args);
  EXPECT_EQ(r.status, ParseStatus::ok) << r.error;
  return r.command;
}

// Files in place of standard output and standard error.
struct Captured {
  test::TempDir dir;
  Streams streams{open_file("out"), open_file("err")};

  ~Captured() {
    ::close(streams.out);
    ::close(streams.err);
  }
  int open_file(const char* name) const {
    return ::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  std::string out() const { return test::slurp(dir.path() / "out"); }
  std::string err() const { return test::slurp(dir.path() / "err"); }
};

Outcome settled_run(std::uint64_t seed) {
  Outcome o;
  o.seed = seed;
  o.events = 500;
  o.simulated = 95s;
  o.live_coordinators = 1;
  o.coordinator_is_highest = true;
  o.settled = 12s;
  return o;
}

TEST(Commands, an_exploration_exits_0_clean_1_violated_2_unwritable_and_3_when_a_run_fails) {
  const std::vector<std::string> args = {"-nodes", "3", "-failcoor", "-runs", "20", "-seed", "10", "-jobs", "2"};
  std::vector<std::string> unwritable = args;
  unwritable.insert(unwritable.end(), {"-json", "/nonexistent/summary.json"});
  std::vector<std::string> no_page = args;
  no_page.insert(no_page.end(), {"-html", "/nonexistent/page.html"});
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::function<Outcome(const SimSetup&, std::uint64_t)> run;
    int status;
    std::string out;  // a part of standard output ("" for none at all)
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {"every run settled", args, [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, 0,
       "No property was violated.\n", "bully-explore: 20 runs in "},
      {"seed 12 ended with two coordinators", args,
       [](const SimSetup&, std::uint64_t seed) {
         Outcome o = settled_run(seed);
         if (seed == 12) {
           o.live_coordinators = 2;
           o.coordinator_is_highest = false;
           o.settled.reset();
           o.violated = 1u << static_cast<int>(Property::agreement);
           o.details[static_cast<std::size_t>(Property::agreement)] = "agreement: 2 live coordinators";
         }
         return o;
       },
       1,
       "agreement in 1 of 20 runs of 3 nodes, fc, random, timeout 6s; first seed 12: agreement: 2 live coordinators\n",
       "bully-explore: 20 runs in "},
      {"the summary cannot be written", unwritable,
       [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, 2, "",
       "bully-explore: cannot write /nonexistent/summary.json: No such file or directory\n"},
      {"the page cannot be written", no_page, [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, 2,
       "", "bully-explore: cannot write /nonexistent/page.html: No such file or directory\n"},
      {"a run of that size does not fit in memory",
       {"-nodes", "1000000000000", "-failcoor", "-runs", "2", "-seed", "1"},
       [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); },
       2,
       "",
       "bully-explore: invalid value \"1000000000000\" for -nodes: needs about "},
      {"seed 13 could not be run", args,
       [](const SimSetup&, std::uint64_t seed) {
         if (seed == 13) throw std::runtime_error("out of stacks");
         return settled_run(seed);
       },
       3, "",
       "bully-explore: the run of seed 13 (-nodes 3 -failcoor -for 1m35s -max-events 150000) failed: out of stacks\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Captured io;
    EXPECT_EQ(explore_command(command(c.args), c.run, io.streams), c.status);
    if (c.out.empty())
      EXPECT_EQ(io.out(), "");
    else
      EXPECT_NE(io.out().find(c.out), std::string::npos) << io.out();
    EXPECT_NE(io.err().find(c.err), std::string::npos) << io.err();
    EXPECT_EQ(io.err().rfind("bully-explore: ", 0), 0u) << io.err();  // nothing drawn for a terminal
  }
}

// The line above the tables says what every row was given: the simulated
// time a run lasts and its event cap as the configuration sets them, the
// costs, the window of the -crashes and the mends turned off. Each figure
// is worked out here by hand from the configuration.
TEST(Commands, the_settings_line_names_what_each_run_was_given) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      // 4 s until the failure, then 15 rounds (nodes + 10) of time-out and
      // interval: 4 + 15 x 7 = 109 s; 50,000 events a node.
      {{"-nodes", "5"}, "sync 1s, delay 4s, simulated time per run 1m49s, event cap 250000\n"},
      // A round grows by a heartbeat cycle and a broadcast: 5 x 368 ms each,
      // 2 + 1 + 1.84 + 1.84 = 6.68 s; 4 + 16 x 6.68 = 110.88 s.
      {{"-nodes", "6", "-timeout", "2s", "-hand-over-cost", "368ms"},
       "sync 1s, delay 4s, simulated time per run 1m50.88s, event cap 300000, event cost 0s, hand-over cost 368ms\n"},
      // The crashes strike within two rounds of time-out and interval after
      // the delay (2 x 7 s), and the runs last that much longer: 5 + 14 +
      // 13 x 7 = 110 s.
      {{"-nodes", "3", "-crashes", "2", "-delay", "5s"},
       "sync 1s, delay 5s, simulated time per run 1m50s, event cap 150000, crashes 2 at random from 5s to 19s\n"},
      // One crash is enough for the window: 4 + 14 + 15 x 7 = 123 s.
      {{"-nodes", "5", "-crashes", "1"},
       "sync 1s, delay 4s, simulated time per run 2m3s, event cap 250000, crashes 1 at random from 4s to 18s\n"},
      // A time-out and an interval of 0 count as 1 ms each in a round: a
      // window of 4 ms, then 11 rounds of 2 ms.
      {{"-nodes", "1", "-crashes", "1", "-timeout", "0", "-sync", "0"},
       "sync 0s, delay 4s, simulated time per run 4.026s, event cap 50000, crashes 1 at random from 4s to 4.004s\n"},
      {{"-nodes", "3", "-sync", "2s", "-timeout", "3s", "-without", "one-run,step-down", "-max-events", "9000"},
       "sync 2s, delay 4s, simulated time per run 1m9s, event cap 9000, without step-down,one-run\n"},
      {{"-nodes", "3", "-for", "30s", "-event-cost", "1ms"},
       "sync 1s, delay 4s, simulated time per run 30s, event cap 150000, event cost 1ms, hand-over cost 0s\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-failcoor", "-runs", "3", "-seed", "1", "-jobs", "1"});
    SCOPED_TRACE(args[1]);
    Captured io;
    explore_command(
        command(args), [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, io.streams);
    const std::string out = io.out();
    const auto second = out.find('\n') + 1;
    EXPECT_EQ(out.substr(second, out.find('\n', second) + 1 - second), c.line) << out;
  }
}

TEST(Commands, a_replay_says_how_its_run_ended_and_exits_0_whatever_it_broke) {
  const auto with = [](std::uint64_t seed, const std::function<void(Outcome&)>& edit) {
    Outcome o = settled_run(seed);
    edit(o);
    return o;
  };
  const auto broke = [](Outcome& o, Property p, const std::string& words) {
    o.violated |= 1u << static_cast<int>(p);
    o.details[static_cast<std::size_t>(p)] = words;
    o.detail += (o.detail.empty() ? "" : "; ") + words;
    o.settled.reset();
  };
  const struct {
    const char* why;
    Outcome run;
    std::string verdict;
  } cases[] = {
      {"settled", with(7, [](Outcome&) {}),
       "seed 7 ran 1m35s simulated, 500 events; it ended with 1 live coordinator, the highest live node; no property "
       "violated"},
      {"one coordinator, not the highest",
       with(8,
            [&](Outcome& o) {
              o.coordinator_is_highest = false;
              o.workers_elsewhere = 1;
              broke(o, Property::agreement, "agreement: 1 live coordinators (2), highest live node 3");
            }),
       "seed 8 ran 1m35s simulated, 500 events; it ended with 1 live coordinator, not the highest live node, 1 live "
       "worker pointing elsewhere; violated: agreement (agreement: 1 live coordinators (2), highest live node 3)"},
      {"every property broken",
       with(9,
            [&](Outcome& o) {
              o.live_coordinators = 2;
              o.coordinator_is_highest = false;
              o.workers_elsewhere = 3;
              broke(o, Property::stuck, "stuck: a send waited");
              broke(o, Property::agreement, "agreement: 2 live coordinators");
              broke(o, Property::names, "names: 0 (names 2)");
              broke(o, Property::normal, "normal: 1 (SELF_ELECTING)");
              broke(o, Property::whole_log, "whole-log: entry torn");
            }),
       "seed 9 ran 1m35s simulated, 500 events; it ended with 2 live coordinators, 3 live workers pointing "
       "elsewhere; violated: stuck agreement names normal whole-log (stuck: a send waited; agreement: 2 live "
       "coordinators; names: 0 (names 2); normal: 1 (SELF_ELECTING); whole-log: entry torn)"},
      {"cut off by the event cap",
       with(10,
            [](Outcome& o) {
              o.cut_off = true;
              o.simulated = 0s;
              o.events = 150000;
              o.live_coordinators = 0;
              o.coordinator_is_highest = false;
              o.settled.reset();
            }),
       "seed 10 ran 0s simulated, 150000 events (cut off by the event cap); it ended with 0 live coordinators; no "
       "property violated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ending_text(c.run), c.verdict);
    Captured io;
    const std::string log = (io.dir.path() / "run.txt").string();
    const CommandLine line = command({"-nodes", "3", "-failcoor", "-replay", std::to_string(c.run.seed), "-log", log});
    const int status = replay_command(
        line,
        [&](const SimSetup& s, std::uint64_t seed, const Replay& where) {
          // The configuration given, its defaults resolved as the replay
          // line of an exploration names them; the lines on our output.
          EXPECT_EQ(seed, c.run.seed);
          EXPECT_EQ(s.run_for, 95s);
          EXPECT_EQ(s.event_cap, 150'000u);
          EXPECT_EQ(where.console_fd, io.streams.out);
          EXPECT_NE(where.log, nullptr);
          return c.run;
        },
        io.streams);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(io.err(), "bully-explore: " + c.verdict + "\n");
    // The log holds the program's banner, at the start of the simulated
    // calendar, and what the run wrote (here nothing).
    const std::string written = test::slurp(log);
    EXPECT_EQ(written.rfind("2026/01/01 00:00:00 ", 0), 0u) << written;
    EXPECT_TRUE(written.ends_with(": ===============START===============\n")) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
  }
}

// A replay hands its -choices to the run: the delays schedule's own list
// (its victims drawn by the list too), or forced over another schedule;
// then names on standard error, above the verdict, every choice the run
// could not take up, and why.
TEST(Commands, a_replay_names_the_choices_it_could_not_take_up) {
  const struct {
    const char* why;
    const char* schedule;
    const char* choices;  // nullptr: no -choices
    bool strayed;
    std::uint64_t points_met;
    Choices unused;
    std::string said;  // the lines above the verdict
  } cases[] = {
      {"no -choices", "delays", nullptr, false, 40, {}, ""},
      {"every choice taken", "delays", "3:1,9:2", false, 40, {}, ""},
      {"a task that was not there",
       "random",
       "3:7",
       true,
       40,
       {},
       "bully-explore: some of the -choices named a task or victim that was not there; the first was taken instead\n"},
      {"the last point met and one past it",
       "random",
       "3:1,8:1,9:2",
       false,
       9,
       {{8, 1}, {9, 2}},
       "bully-explore: -choices 9:2: the run never reached that point (it met 9 choice points); ignored\n"
       "bully-explore: -choices 8:1: no choice is made at that point (outside the window of elections); ignored\n"},
      {"past the one point met",
       "fifo",
       "5:1,7:2",
       false,
       1,
       {{5, 1}, {7, 2}},
       "bully-explore: -choices 5:1,7:2: the run never reached those points (it met 1 choice point); ignored\n"},
      {"outside the window",
       "delays",
       "2:1,4:1",
       true,
       10,
       {{2, 1}, {4, 1}},
       "bully-explore: some of the -choices named a task or victim that was not there; the first was taken instead\n"
       "bully-explore: -choices 2:1,4:1: no choice is made at those points (outside the window of elections); "
       "ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Captured io;
    std::vector<std::string> args = {"-nodes",    "3",        "-failcoor",
                                     "-schedule", c.schedule, "-replay",
                                     "7",         "-log",     (io.dir.path() / "run.txt").string()};
    if (c.choices) args.insert(args.end(), {"-choices", c.choices});
    const Outcome o = settled_run(7);
    const int status = replay_command(
        command(args),
        [&](const SimSetup& s, std::uint64_t, const Replay& where) {
          if (!c.choices) {
            EXPECT_EQ(where.choices, nullptr);
            return o;
          }
          EXPECT_NE(where.choices, nullptr);
          if (!where.choices) return o;
          EXPECT_EQ(where.choices->forced, parse_choices(c.choices));
          EXPECT_EQ(where.choices->mode,
                    s.schedule == Policy::delays ? RunChoices::Mode::own : RunChoices::Mode::forced);
          where.choices->strayed = c.strayed;
          where.choices->points_met = c.points_met;
          where.choices->unused = c.unused;
          return o;
        },
        io.streams);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(io.err(), c.said + "bully-explore: " + ending_text(o) + "\n");
  }
}

// The line under an exploration counts the runs made (under the delays
// schedule, the schedules run, which a cap may cut short), the threads, and
// how fast: runs and simulated seconds per second of the exploration, the
// second 95 times the first when every run lasts 95 s. Without -seed, the
// seed drawn is said first, to be given again.
TEST(Commands, the_line_under_an_exploration_counts_its_runs_and_says_a_fresh_seed) {
  // Two choice points of two options each, whatever was chosen before.
  const GuidedRunFn two_points = [](const SimSetup&, std::uint64_t seed, RunChoices& c) {
    c.points = {{0, 2, 0, false, true, Duration(0), {}, {}}, {1, 2, 0, false, true, Duration(0), {}, {}}};
    return settled_run(seed);
  };
  const struct {
    std::vector<std::string> args;
    std::string counted;
    std::string coverage;  // a part of standard output
  } cases[] = {
      {{"-runs", "20", "-seed", "4", "-jobs", "2"}, "20 runs in ", "seeds 4..23"},
      {{"-runs", "1", "-seed", "4", "-jobs", "1"}, "1 run in ", "; seeds 4\n"},
      {{"-runs", "6", "-jobs", "1"}, "6 runs in ", ""},
      {{"-nodes", "3,4", "-runs", "5", "-seed", "4", "-jobs", "1"}, "10 runs in ", "10 runs in 2 configurations"},
      // The first run, one departure at either point, and both.
      {{"-schedule", "delays", "-depth", "2", "-seed", "4", "-jobs", "1"},
       "4 runs in ",
       "every schedule within 2 delays was run, 4 schedules"},
      {{"-schedule", "delays", "-depth", "1", "-seed", "4", "-jobs", "1"},
       "3 runs in ",
       "every schedule within 1 delay was run, 3 schedules"},
      {{"-schedule", "delays", "-depth", "2", "-runs", "2", "-seed", "4", "-jobs", "2"},
       "2 runs in ",
       "-runs cut the enumeration after 2 schedules: not every schedule within 2 delays was run"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-nodes", "3", "-failcoor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(command_text(args));
    Captured io;
    const CommandLine line = command(args);
    EXPECT_EQ(explore_command(
                  line, [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, io.streams, two_points),
              0);
    const std::string err = io.err(), out = io.out();
    EXPECT_NE(out.find(c.coverage), std::string::npos) << out;
    std::size_t at = 0;
    if (!line.seed) {
      // "seed S (give -seed S to repeat)", and the table's seeds from S on.
      unsigned long long seed = 0, again = 0;
      ASSERT_EQ(std::sscanf(err.c_str(), "bully-explore: seed %llu (give -seed %llu to repeat)\n", &seed, &again), 2)
          << err;
      EXPECT_EQ(seed, again);
      EXPECT_NE(out.find("seeds " + std::to_string(seed) + ".." + std::to_string(seed + 5)), std::string::npos) << out;
      at = err.find('\n') + 1;
    }
    EXPECT_EQ(err.find("give -seed", at), std::string::npos) << err;
    ASSERT_EQ(err.compare(at, 15 + c.counted.size(), "bully-explore: " + c.counted), 0) << err;
    std::smatch m;
    const std::string figures = err.substr(at + 15 + c.counted.size());
    ASSERT_TRUE(std::regex_search(
        figures, m, std::regex(R"(^[0-9.]+ s on ([0-9]+) threads?: ([0-9]+) runs/s, ([0-9]+) simulated s per s\n)")))
        << err;
    EXPECT_EQ(std::stoul(m[1]), *line.jobs);
    const double per_second = std::stod(m[2]), simulated_per_second = std::stod(m[3]);
    EXPECT_GT(per_second, 0);
    EXPECT_NEAR(simulated_per_second, 95 * per_second, 0.01 * simulated_per_second + 95);
  }
}

// On a terminal, standard error shows the progress on one line, redrawn
// ("\r"), each drawing ending in a clear to the end of the line and the
// line cleared before the line under the exploration: the runs done of
// all, their share, and how fast; while no run ends, how far the runs under
// way have come, and of how long a run, when the configurations' runs are
// all as long. Under delays, the line is drawn after each configuration.
TEST(Commands, the_progress_line_on_a_terminal_counts_the_runs_and_those_under_way) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::uint64_t waiting;           // the runs that stay under way until a drawing shows them
    std::vector<std::string> lines;  // the first drawings (after "\r", before the clear)
  } cases[] = {
      // The second run is shown under way only once a drawing has counted
      // the first as done.
      {"runs under way, as long as each other",
       {"-nodes", "3", "-runs", "2"},
       2,
       {"0/2 runs (0%), 0 runs/s; at 30s of 1m35s (default -for) simulated", "1/2 runs (50%), R runs/s",
        "1/2 runs (50%), R runs/s; at 30s of 1m35s (default -for) simulated"}},
      {"a run under way, of configurations whose runs differ in length",
       {"-nodes", "3,4", "-runs", "1"},
       1,
       {"0/2 runs (0%), 0 runs/s; at 30s simulated"}},
      {"the delays schedule, four runs a configuration",
       {"-nodes", "3,4", "-schedule", "delays", "-depth", "2", "-runs", "10"},
       0,
       {"4/20 runs (20%), R runs/s", "8/20 runs (40%), R runs/s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int terminal = -1, err = -1;
    ASSERT_EQ(::openpty(&terminal, &err, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(err, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(err, TCSANOW, &raw);
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::mutex mutex;
    std::string shown;
    const auto read_terminal = [&] {
      const std::lock_guard lock(mutex);
      char buf[4096];
      for (ssize_t n; (n = ::read(terminal, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
      return shown;
    };
    // Run k stays under way (at 30 s, which the slot of the thread keeps
    // between runs) until a drawing of k runs done shows a run under way
    // (drawings come every quarter of a second).
    std::atomic<std::uint64_t> started{0};
    const auto run = [&](const SimSetup&, std::uint64_t seed) {
      const std::uint64_t k = started++;
      if (k < c.waiting) {
        under_way::reached(30s);
        const std::string drawn = "\r" + std::to_string(k) + "/";
        for (int i = 0; i < 100; ++i) {
          const std::string all = read_terminal();
          const auto at = all.find(drawn);
          if (at != std::string::npos && all.find(" simulated\033[K", at) != std::string::npos) break;
          std::this_thread::sleep_for(20ms);
        }
      }
      if (k + 1 == c.waiting) under_way::ended();
      return settled_run(seed);
    };
    const GuidedRunFn two_points = [](const SimSetup&, std::uint64_t seed, RunChoices& choices) {
      choices.points = {{0, 2, 0, false, true, Duration(0), {}, {}}, {1, 2, 0, false, true, Duration(0), {}, {}}};
      return settled_run(seed);
    };
    Captured io;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-failcoor", "-seed", "1", "-jobs", "1"});
    EXPECT_EQ(explore_command(command(args), run, Streams{io.streams.out, err}, two_points), 0);
    const std::string all = read_terminal();
    ::close(err);
    ::close(terminal);
    // The drawings, up to the clear before the line under the exploration.
    const auto cleared = all.find("\r\033[Kbully-explore: ");
    ASSERT_NE(cleared, std::string::npos) << all;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < cleared;) {
      ASSERT_EQ(all[at], '\r') << all;
      const auto end = all.find("\033[K", at);
      ASSERT_LE(end, cleared) << all;
      std::string line = all.substr(at + 1, end - at - 1);
      // How fast: more than none when runs are done.
      std::smatch m;
      if (std::regex_search(line, m, std::regex(", ([0-9]+) runs/s")) && m[1] != "0") {
        line.replace(static_cast<std::size_t>(m.position(1)), static_cast<std::size_t>(m.length(1)), "R");
      }
      if (lines.empty() || lines.back() != line) lines.push_back(line);
      at = end + 3;
    }
    ASSERT_GE(lines.size(), c.lines.size()) << all;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.lines.size())),
              c.lines)
        << all;
  }
}

// Every file a command writes or reads, when it cannot: named, with why, on
// standard error, and status 2; a replay's own summary when it can.
TEST(Commands, a_file_that_cannot_be_written_or_read_is_named_with_why_and_exits_2) {
  test::TempDir dir;
  const std::string summary = (dir.path() / "summary.json").string();
  {
    Captured io;
    ASSERT_EQ(explore_command(
                  command({"-nodes", "3", "-failcoor", "-runs", "4", "-seed", "1", "-json", summary}),
                  [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, io.streams),
              0);
  }
  const auto replay = [](const SimSetup&, std::uint64_t seed, const Replay&) { return settled_run(seed); };
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"an exploration's summary, the disk full",
       {"-nodes", "3", "-runs", "4", "-json", "/dev/full"},
       "cannot write /dev/full: No space left on device"},
      {"an exploration's page, the disk full",
       {"-nodes", "3", "-runs", "4", "-html", "/dev/full"},
       "cannot write /dev/full: No space left on device"},
      {"a replay's summary, no such folder",
       {"-nodes", "3", "-replay", "7", "-json", "/nonexistent/s.json"},
       "cannot write /nonexistent/s.json: No such file or directory"},
      {"a replay's summary, the disk full",
       {"-nodes", "3", "-replay", "7", "-json", "/dev/full"},
       "cannot write /dev/full: No space left on device"},
      {"a replay's page, the disk full",
       {"-nodes", "3", "-replay", "7", "-html", "/dev/full"},
       "cannot write /dev/full: No space left on device"},
      {"a replay's page, no such folder",
       {"-nodes", "3", "-replay", "7", "-html", "/nonexistent/p.html"},
       "cannot write /nonexistent/p.html: No such file or directory"},
      {"a replay's log, no such folder",
       {"-nodes", "3", "-replay", "7", "-log", "/nonexistent/logs.txt"},
       "cannot open /nonexistent/logs.txt: "},
      {"a merge of a folder",
       {"-merge", dir.path().string()},
       "cannot read " + dir.path().string() + ": Is a directory"},
      {"a merge of no file", {"-merge", "/nonexistent/s.json"}, "cannot read /nonexistent/s.json: No such file"},
      {"a merge's summary, the disk full",
       {"-merge", summary, "-json", "/dev/full"},
       "cannot write /dev/full: No space left on device"},
      {"a merge's page, the disk full",
       {"-merge", summary, "-html", "/dev/full"},
       "cannot write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Captured io;
    const CommandLine line = command(c.args);
    const int status =
        line.merge_files.size() ? merge_command(line, io.streams)
        : line.replay           ? replay_command(line, replay, io.streams)
                                : explore_command(
                                      line, [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, io.streams);
    EXPECT_EQ(status, 2);
    // The last line, after what the runs said.
    const std::string err = io.err();
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("bully-explore: " + c.err, 0), 0u) << err;
  }
  // A file whose last write the disk reports lost only as it is closed.
  const std::string late = (dir.path() / "late").string();
  const std::vector<std::string> late_cases[] = {{"-nodes", "3", "-runs", "4", "-json", late},
                                                 {"-nodes", "3", "-runs", "4", "-html", late},
                                                 {"-nodes", "3", "-replay", "7", "-json", late},
                                                 {"-merge", summary, "-json", late}};
  for (const auto& args : late_cases) {
    SCOPED_TRACE(command_text(args));
    Captured io;
    const CommandLine line = command(args);
    closes_failing_at = late.c_str();
    const int status =
        line.merge_files.size() ? merge_command(line, io.streams)
        : line.replay           ? replay_command(line, replay, io.streams)
                                : explore_command(
                                      line, [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, io.streams);
    closes_failing_at = nullptr;
    EXPECT_EQ(status, 2);
    const std::string err = io.err();
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_EQ(last, "bully-explore: cannot write " + late + ": Input/output error\n") << err;
  }
  // Written, a replay's summary is one run of its seed.
  Captured io;
  const std::string one = (dir.path() / "one.json").string();
  EXPECT_EQ(replay_command(command({"-nodes", "3", "-failcoor", "-replay", "7", "-json", one}), replay, io.streams), 0);
  const Summary s = from_json(test::slurp(one));
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.rows[0].runs, 1u);
  EXPECT_EQ(s.rows[0].seeds, (std::vector<SeedInterval>{{7, 7}}));
  EXPECT_EQ(s.rows[0].live_coordinators[1], 1u);
  EXPECT_EQ(s.builds, Builds{this_build()});
}

// A summary cut short by a limit on the size of files (ulimit -f, or a disk
// filling up while it is written) is no summary written: named, with why,
// and status 2.
TEST(Commands, a_summary_cut_short_is_named_with_why_and_exits_2) {
  test::TempDir dir;
  // Cut after the first byte, or within the text.
  for (const rlim_t bytes : {1u, 100u}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    const std::string summary = (dir.path() / (std::to_string(bytes) + ".json")).string();
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit before = limit;
    limit.rlim_cur = bytes;
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int status = explore_command(
        command({"-nodes", "3", "-failcoor", "-runs", "4", "-seed", "1", "-json", summary}),
        [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, Streams{null, err[1]});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, handler);
    ::close(err[1]);
    ::close(null);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(said.ends_with("bully-explore: cannot write " + summary + ": File too large\n")) << said;
    EXPECT_EQ(test::slurp(summary).size(), bytes);
  }
}

// Run with standard input closed (`<&-`), a file a command opens may be
// given descriptor 0: it is read and written as any other. The log's
// banner reads the simulated calendar in UTC, whatever the time zone.
TEST(Commands, files_are_read_and_written_with_standard_input_closed_and_in_any_time_zone) {
  test::TempDir dir;
  const std::string summary = (dir.path() / "s.json").string(), merged = (dir.path() / "m.json").string(),
                    log = (dir.path() / "run.txt").string();
  {
    Captured io;
    ASSERT_EQ(explore_command(
                  command({"-nodes", "3", "-failcoor", "-runs", "4", "-seed", "1", "-json", summary}),
                  [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); }, io.streams),
              0);
  }
  const std::optional<std::string> zone =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
  ::setenv("TZ", "JST-9", 1);
  ::tzset();
  // Descriptor 0 held while the test's own files open (by /dev/null when
  // standard input is closed already), then let go.
  const int input = ::dup(STDIN_FILENO);
  if (input < 0) {
    ASSERT_EQ(::open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
  }
  Captured io;
  ::close(STDIN_FILENO);
  // The summary read on descriptor 0; then the merge written on it.
  const int read_status = merge_command(command({"-merge", summary}), io.streams);
  const int write_status = merge_command(command({"-merge", summary, "-json", merged}), io.streams);
  const int replay_status = replay_command(
      command({"-nodes", "3", "-failcoor", "-replay", "7", "-log", log}),
      [](const SimSetup&, std::uint64_t seed, const Replay&) { return settled_run(seed); }, io.streams);
  if (input >= 0) {
    ::dup2(input, STDIN_FILENO);
    ::close(input);
  }
  if (zone)
    ::setenv("TZ", zone->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(read_status, 0) << io.err();
  EXPECT_EQ(write_status, 0) << io.err();
  EXPECT_EQ(replay_status, 0) << io.err();
  EXPECT_EQ(io.err(), "bully-explore: " + ending_text(settled_run(7)) + "\n");  // no word of any file
  EXPECT_EQ(from_json(test::slurp(merged)), from_json(test::slurp(summary)));
  EXPECT_EQ(from_json(test::slurp(summary)).builds, Builds{this_build()});  // the build that made the runs
  EXPECT_EQ(test::slurp(log).rfind("2026/01/01 00:00:00 ", 0), 0u) << test::slurp(log);
}

// The run of each road of an exploration is drawn in a folder beside its
// page, made only when there is a road to draw; a folder or a drawing that
// cannot be made is named, with why, and the status is 2.
TEST(Commands, the_drawings_of_the_roads_go_beside_the_page) {
  test::TempDir dir;
  const auto breaks_at_2 = [](const SimSetup&, std::uint64_t seed) {
    Outcome o = settled_run(seed);
    if (seed == 2) {
      o.violated = 1u << static_cast<int>(Property::agreement);
      o.details[static_cast<std::size_t>(Property::agreement)] = "agreement: made up";
    }
    return o;
  };
  const auto clean = [](const SimSetup&, std::uint64_t seed) { return settled_run(seed); };
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<Outcome(const SimSetup&, std::uint64_t)> run;
    std::function<void(const fs::path&)> before;  // what stands in the folder first
    int status;
    std::string err;  // the last line of standard error
  } cases[] = {
      {"clean", clean, [](const fs::path&) {}, 0, ""},
      {"broken", breaks_at_2, [](const fs::path&) {}, 1, ""},
      {"folder-is-a-file", breaks_at_2, [](const fs::path& d) { std::ofstream(d / "page-runs") << "x"; }, 2,
       "cannot make FOLDER/page-runs: Not a directory"},
      {"drawing-is-a-folder", breaks_at_2,
       [](const fs::path& d) { fs::create_directories(d / "page-runs" / "row-1-agreement.html"); }, 2,
       "cannot write FOLDER/page-runs/row-1-agreement.html: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.path() / c.name;
    fs::create_directories(folder);
    c.before(folder);
    Captured io;
    const std::string page = (folder / "page.html").string();
    EXPECT_EQ(explore_command(command({"-nodes", "3", "-failcoor", "-runs", "3", "-seed", "1", "-jobs", "1",
                                       "-reduce=false", "-html", page}),
                              c.run, io.streams),
              c.status);
    const std::string err = io.err();
    if (c.status == 2) {
      std::string want = "bully-explore: " + c.err + "\n";
      want.replace(want.find("FOLDER"), 6, folder.string());
      EXPECT_TRUE(err.ends_with(want)) << err;
    } else if (c.status == 0) {
      EXPECT_FALSE(fs::exists(folder / "page-runs"));
    } else {
      EXPECT_NE(test::slurp(page).find("<a class=\"drawing\" href=\"page-runs/row-1-agreement.html\">"),
                std::string::npos);
      EXPECT_NE(test::slurp(folder / "page-runs" / "row-1-agreement.html").find("<div id=\"story\">"),
                std::string::npos);
    }
  }
  // A merge makes no run: its page lists the road as it stands, not reduced
  // and not drawn.
  const std::string summary = (dir.path() / "broken.json").string(), page = (dir.path() / "merged.html").string();
  Captured io;
  ASSERT_EQ(explore_command(command({"-nodes", "3", "-failcoor", "-runs", "3", "-seed", "1", "-jobs", "1",
                                     "-reduce=false", "-json", summary}),
                            breaks_at_2, io.streams),
            1);
  EXPECT_EQ(merge_command(command({"-merge", summary, "-html", page}), io.streams), 1) << io.err();
  EXPECT_NE(test::slurp(page).find("agreement: made up"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "merged-runs"));
}

// A replay's page tells each departure of its -choices in words: when,
// which task ran before which.
TEST(Commands, a_replays_page_tells_its_departures_in_words) {
  test::TempDir dir;
  const std::string page = (dir.path() / "run.html").string();
  Captured io;
  EXPECT_EQ(replay_command(
                command({"-nodes", "3", "-timeout", "1s", "-failcoor", "-schedule", "delays", "-replay", "5",
                         "-choices", "5:1", "-log", (dir.path() / "run.txt").string(), "-html", page}),
                [](const SimSetup& s, std::uint64_t seed, const Replay& where) { return run_once(s, seed, &where); },
                io.streams),
            0);
  EXPECT_EQ(io.err().find("-choices 5:1"), std::string::npos) << io.err();  // taken up
  const std::string html = test::slurp(page);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(html, m, std::regex("at [0-9.a-z]+ node [0-9]+'s [a-z ]+ ran before node [0-9]+'s")))
      << html;
}

// Summaries of other configurations merge into rows of their own, on the
// table and the page; of different formats they still show, but one -json
// file has one format, so that merge is refused there.
TEST(Commands, a_merge_of_other_configurations_and_formats) {
  test::TempDir dir;
  const auto summary_file = [&](const char* name, const SimSetup& s, int format) {
    Summary sum = plan_summary({s}, 1, 0, 4);
    for (std::uint64_t seed = 1; seed <= 4; ++seed) sum.rows[0].add(settled_run(seed));
    sum.rows[0].format = format;
    if (format == 1) {
      sum.rows[0].settled_known = false;
      sum.rows[0].settled.clear();
    }
    const std::string path = (dir.path() / name).string();
    std::ofstream(path) << to_json(sum);
    return path;
  };
  SimSetup three;
  three.config.num_nodes = 3;
  three.run_for = 95s;
  three.event_cap = 150'000;
  SimSetup four = three;
  four.config.num_nodes = 4;
  four.config.mends = plain_rules();
  const std::string a = summary_file("a.json", three, 2), b = summary_file("b.json", four, 2),
                    old = summary_file("old.json", four, 1);
  const std::string page = (dir.path() / "page.html").string(), all = (dir.path() / "all.json").string();
  {
    Captured io;
    EXPECT_EQ(merge_command(command({"-merge", a, b, "-html", page, "-json", all}), io.streams), 0) << io.err();
    EXPECT_NE(io.out().find("8 runs in 2 configurations; seeds 1..4\n"), std::string::npos) << io.out();
    const Summary written = from_json(test::slurp(all));
    ASSERT_EQ(written.rows.size(), 2u);
    EXPECT_EQ(written.rows[1].setup.config.num_nodes, 4);
    const std::string html = test::slurp(page);
    EXPECT_NE(html.find("<section class=\"group\" data-nodes=\"3\""), std::string::npos);
    EXPECT_NE(html.find("<section class=\"group\" data-nodes=\"4\""), std::string::npos);
    EXPECT_NE(html.find(">none, 6s, plain rules</td>"), std::string::npos) << html;
  }
  {
    Captured io;
    EXPECT_EQ(merge_command(command({"-merge", a, old, "-html", page}), io.streams), 0) << io.err();
    EXPECT_NE(io.out().find("8 runs in 2 configurations"), std::string::npos) << io.out();
    EXPECT_NE(test::slurp(page).find("longest 12s"), std::string::npos);
  }
  {
    Captured io;
    EXPECT_EQ(merge_command(command({"-merge", a, old, "-json", all}), io.streams), 2);
    EXPECT_EQ(io.out(), "");
    EXPECT_NE(io.err().find("summaries of different formats"), std::string::npos) << io.err();
  }
}

// The built binary, in a folder of its own; the cases run in order, a later
// one reading what an earlier one wrote.
TEST(Binary, exit_status_of_each_ending) {
  test::TempDir dir;
  const std::vector<std::string> plain = {"-nodes", "5",        "-timeout", "2s",    "-failcoor", "-schedule",
                                          "fifo",   "-without", "all",      "-seed", "1"};
  const auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };
  const struct {
    const char* why;
    std::vector<std::string> args;
    int status;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  } cases[] = {
      {"every run settled",
       {"-nodes", "3", "-failcoor", "-runs", "20", "-seed", "1", "-jobs", "1"},
       0,
       "\nNo property was violated.\n",
       "bully-explore: 20 runs in "},
      {"under the plain rules every run ends split", with(plain, {"-runs", "3", "-jobs", "1", "-json", "plain.json"}),
       1, "agreement in 3 of 3 runs of 5 nodes, fc, fifo, timeout 2s; first seed 1: ", "bully-explore: 3 runs in "},
      {"their summary merged", {"-merge", "plain.json"}, 1, "agreement in 3 of 3 runs", ""},
      // Its verdict is the line; status 0 lets `&& bully-trace` draw it.
      {"one of them replayed", with(plain, {"-replay", "1", "-log", "run.txt"}), 0, "Node 4 failed.",
       "violated: agreement names (agreement: 2 live coordinators (2, 3), highest live node 3; "},
      {"a bad command line",
       {"-nodes", "0"},
       2,
       "",
       "bully-explore: invalid value \"0\" for -nodes: must be at least 1\nusage: bully-explore"},
      {"a log is no summary", {"-merge", "plain.json", "run.txt"}, 2, "", "bully-explore: run.txt: "},
      // Choices the replay could not take up are named, not dropped without a word.
      {"choices past the run's last point and outside the window of elections",
       {"-nodes", "3", "-timeout", "1s", "-failcoor", "-schedule", "delays", "-replay", "5", "-choices",
        "110:1,100000:1", "-log", "choices.txt"},
       0,
       "Node 2 failed.",
       "bully-explore: -choices 100000:1: the run never reached that point (it met 122 choice points); ignored\n"
       "bully-explore: -choices 110:1: no choice is made at that point (outside the window of elections); ignored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> argv = {BULLY_EXPLORE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::Process p(dir.path(), argv, true);
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(60)), c.status) << p.err;
    std::string out;
    for (const std::string& l : p.lines) out += l + "\n";
    if (c.out.empty())
      EXPECT_EQ(out, "");
    else
      EXPECT_NE(out.find(c.out), std::string::npos) << out;
    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
  }
}

// The drawings of the binary: a replay's page with its story, and an
// exploration's page that links the drawing of each violation's run.
TEST(Binary, draws_a_replay_and_the_runs_of_an_explorations_violations) {
  test::TempDir dir;
  const std::vector<std::string> plain = {BULLY_EXPLORE, "-nodes", "5",        "-timeout", "2s",    "-failcoor",
                                          "-schedule",   "fifo",   "-without", "all",      "-seed", "1"};
  const auto run = [&](std::initializer_list<std::string> more) {
    std::vector<std::string> argv = plain;
    argv.insert(argv.end(), more);
    test::Process p(dir.path(), argv, true);
    return p.wait_exit(std::chrono::seconds(60));
  };
  EXPECT_EQ(run({"-replay", "1", "-log", "run.txt", "-html", "run.html"}), 0);
  const std::string replay = test::slurp(dir.path() / "run.html");
  EXPECT_NE(replay.find("<code id=\"command\">bully-explore -nodes 5 -timeout 2s -failcoor -schedule fifo -without "
                        "all -seed 1 -replay 1 -log run.txt -html run.html</code>"),
            std::string::npos);
  EXPECT_NE(replay.find("<p class=\"broke\" data-entry=\""), std::string::npos);
  EXPECT_NE(replay.find("data-property=\"agreement\">\u2716 agreement first broke at the mark: 2 live coordinators"),
            std::string::npos);
  EXPECT_EQ(run({"-runs", "2", "-jobs", "1", "-html", "page.html"}), 1);
  const std::string page = test::slurp(dir.path() / "page.html");
  for (const char* property : {"agreement", "names"}) {
    const std::string file = std::string("page-runs/row-1-") + property + ".html";
    EXPECT_NE(page.find("<a class=\"drawing\" href=\"" + file + "\">"), std::string::npos) << property;
    EXPECT_NE(test::slurp(dir.path() / file).find("<div id=\"story\">"), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace bully::explore
