// End-to-end tests of the program: its command line, its log file, how a run
// ends, and the road of a coordinator failure in real seconds.
#include "options.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace bully::test {
namespace {

using namespace std::chrono_literals;
const std::string kBinary = BULLY_BINARY;
#ifdef BULLY_TRACE_BINARY
const std::string kTrace = BULLY_TRACE_BINARY;
#else
const std::string kTrace;
#endif
const std::string kBanner = "===============START===============";

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(Program, help_prints_the_usage_and_leaves_only_a_banner) {
  for (const char* flag : {"-h", "--help", "-help=1"}) {
    TempDir dir;
    Process p(dir.path(), {kBinary, flag});
    EXPECT_EQ(p.wait_exit(kPatience), 0) << flag;
    EXPECT_EQ(p.err, usage_text(kBinary));
    EXPECT_TRUE(p.lines.empty());
    const std::string log = slurp(dir.path() / "logs.txt");
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\S+ \S+ main\.cpp:\d+: =+START=+\n)"))) << log;
  }
}

TEST(Program, an_undefined_option_is_an_error_with_the_usage) {
  TempDir dir;
  Process p(dir.path(), {kBinary, "-nodes", "4", "-bogus"});
  EXPECT_EQ(p.wait_exit(kPatience), 2);
  EXPECT_EQ(p.err, "flag provided but not defined: -bogus\n" + usage_text(kBinary));
  EXPECT_EQ(count_of(slurp(dir.path() / "logs.txt"), kBanner), 1u);  // written before the options were read
}

TEST(Program, a_log_that_cannot_be_opened_ends_the_run_with_one_line) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "logs.txt");
  Process p(dir.path(), {kBinary});
  EXPECT_EQ(p.wait_exit(kPatience), 1);
  EXPECT_TRUE(std::regex_match(p.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} open logs\.txt: .+\n)")))
      << p.err;
  EXPECT_TRUE(p.lines.empty());
}

// "At once" without a wall-clock window: with heartbeats and time-outs ten
// minutes apart, a run that waited on any of its timers would outlast any
// patience, and the processor time of a whole run stays small.
TEST(Program, the_end_of_input_ends_the_run_at_once_and_runs_append_to_one_log) {
  TempDir dir;
  for (int run = 0; run < 2; ++run) {
    Process p(dir.path(), {kBinary, "-sync", "600", "-timeout", "600"}, /*close_stdin=*/true);
    EXPECT_EQ(p.wait_exit(kPatience), 0);
    EXPECT_LT(p.cpu_time(), 1s);
  }
  const std::string log = slurp(dir.path() / "logs.txt");
  EXPECT_EQ(count_of(log, kBanner), 2u);
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\S+ \S+ main\.cpp:\d+: =+START=+\n)"))) << "a banner comes first";
  struct stat st {};
  ::stat((dir.path() / "logs.txt").c_str(), &st);
  EXPECT_EQ(
      st.st_mode & 0777, 0666 & ~[] {
        const mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

TEST(Program, a_line_ends_the_run_and_a_plain_word_ends_the_options) {
  TempDir dir;
  // "5" is not an option: what follows it is ignored, so there are 3 nodes.
  Process p(dir.path(), {kBinary, "5", "-nodes", "4"});
  ASSERT_TRUE(p.wait_for_line("Node 2 starts to execute coordinator_tasks.", kPatience));
  p.write_input("\n");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  for (const auto& l : p.lines) EXPECT_EQ(l.find("Node 3"), std::string::npos) << l;
  EXPECT_TRUE(p.err.empty()) << p.err;
}

// In real seconds: the coordinator fails 4 s after start, its workers notice
// one time-out after its last heartbeat, and node 1 takes over.
TEST(Program, coordinator_failure_road_in_real_time) {
  TempDir dir;
  Process p(dir.path(), {kBinary, "-sync", "1", "-timeout", "2", "-failcoor"});
  const auto failed = p.wait_for_line("Node 2 failed.", kPatience);
  ASSERT_TRUE(failed);
  EXPECT_GE(*failed, 3500ms);
  EXPECT_LE(*failed, 5500ms);
  std::optional<Process::Clock::duration> last_heartbeat;
  for (std::size_t i = 0; i < p.lines.size(); ++i)
    if (p.lines[i] == "Coordinator 2 sent a sync message {}.") last_heartbeat = p.arrivals[i];
  ASSERT_TRUE(last_heartbeat);
  const auto detected = p.wait_for_line("Node 0 detected coordinator 2 failed.", kPatience);
  ASSERT_TRUE(detected);
  EXPECT_GE(*detected - *last_heartbeat, 1500ms);
  EXPECT_LE(*detected - *last_heartbeat, 3500ms);
  const auto took_over = p.wait_for_line("Node 1 sent role switch messgae.", kPatience);
  ASSERT_TRUE(took_over);
  const auto heartbeat = p.wait_for_line("Coordinator 1 sent a sync message {}.", kPatience);
  ASSERT_TRUE(heartbeat);
  EXPECT_LE(*heartbeat, 12s);
  p.write_input("done\n");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  // The log tells the same story, with its own text for the role loop's lines.
  const std::string log = slurp(dir.path() / "logs.txt");
  EXPECT_NE(log.find(": Node 1 switch role.\n"), std::string::npos);
  EXPECT_NE(log.find(": execute Node 1's state: NORMAL.\n"), std::string::npos);
  EXPECT_NE(log.find(": Node 2 failed.\n"), std::string::npos);
  bool console_switch = false;
  for (const auto& l : p.lines) console_switch = console_switch || l == "Node 1 switch to role.";
  EXPECT_TRUE(console_switch);
}

// Runs of the program side by side, each in a folder of its own, with a
// time-out of 2 s and the given switches.
struct SideBySide {
  int nodes;
  TempDir dir;
  std::unique_ptr<Process> p;
};
template <std::size_t N>
void start_side_by_side(SideBySide (&runs)[N], const std::vector<std::string>& switches) {
  for (SideBySide& r : runs) {
    std::vector<std::string> args{kBinary, "-nodes", std::to_string(r.nodes), "-timeout", "2"};
    args.insert(args.end(), switches.begin(), switches.end());
    r.p = std::make_unique<Process>(r.dir.path(), args);
  }
}

// In real seconds, with five, six and ten nodes side by side: after the
// coordinator fails, the election ends with one live coordinator, node N-2,
// as bully-trace reads the log.
TEST(Program, a_coordinator_failure_ends_with_the_highest_live_node_alone_coordinating) {
  if (kTrace.empty()) GTEST_SKIP() << "the trace tool is not built";
  SideBySide runs[] = {{5, {}, {}}, {6, {}, {}}, {10, {}, {}}};
  start_side_by_side(runs, {"-failcoor"});
  for (SideBySide& r : runs) {
    SCOPED_TRACE(r.nodes);
    const std::string winner = std::to_string(r.nodes - 2);
    EXPECT_TRUE(r.p->wait_for_line("Node " + winner + " sent role switch messgae.", kPatience));
    // A split would heal within a heartbeat interval; give it three of the new coordinator's.
    for (int cycle = 0; cycle < 3; ++cycle)
      EXPECT_TRUE(r.p->wait_for_line("Coordinator " + winner + " sent a sync message {}.", kPatience)) << cycle;
  }
  for (SideBySide& r : runs) {
    SCOPED_TRACE(r.nodes);
    r.p->write_input("done\n");
    EXPECT_EQ(r.p->wait_exit(kPatience), 0);
    Process trace(r.dir.path(), {kTrace, "-html", "trace.html"});
    EXPECT_EQ(trace.wait_exit(kPatience), 0);
    const std::string want = "Coordinators at the end:  node " + std::to_string(r.nodes - 2) + ", node " +
                             std::to_string(r.nodes - 1) + " (failed)";
    bool found = false;
    for (const std::string& l : trace.lines) found = found || l == want;
    EXPECT_TRUE(found) << "no line \"" << want << "\" in the report";
  }
}

// Whether the highest live node as the console shows it, `w`, sent `cycles`
// heartbeat cycles since the last line that changed a role or a node's life;
// waits for its cycle lines until it has or `limit` passes.
// The highest live node can change while it waits (a failure during a lower
// node's victory), so it looks again at least once a second.
bool highest_live_settles(Process& p, int nodes, int cycles, Process::Clock::duration limit, int& w) {
  const auto deadline = Process::Clock::now() + limit;
  const std::regex failure(R"(Node (\d+) (failed|fail_during_broadcasting)\.)");
  const std::regex role(R"(Node \d+ (sent role switch messgae|switch to role)\.)");
  // A run under way when its node failed can bring it back (its broadcast
  // writes a live state): its role loop then reports it live.
  const std::regex live(R"(execute: Node (\d+)'s state: (NORMAL|SELF_ELECTING|BROADCATING)\.)");
  for (;;) {
    std::vector<bool> failed(static_cast<std::size_t>(nodes));
    std::size_t last_change = 0;
    std::smatch m;
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      if (std::regex_match(p.lines[i], m, failure)) {
        failed[static_cast<std::size_t>(std::stoi(m[1]))] = true;
        last_change = i;
      } else if (std::regex_match(p.lines[i], role)) {
        last_change = i;
      } else if (std::regex_match(p.lines[i], m, live)) {
        failed[static_cast<std::size_t>(std::stoi(m[1]))] = false;
      }
    }
    w = nodes - 1;
    while (w >= 0 && failed[static_cast<std::size_t>(w)]) --w;
    const std::string cycle = "Coordinator " + std::to_string(w) + " sent a sync message {}.";
    int seen = 0;
    for (std::size_t i = last_change; i < p.lines.size(); ++i) seen += p.lines[i] == cycle;
    if (seen >= cycles) return true;
    const auto left = deadline - Process::Clock::now();
    if (left <= Process::Clock::duration::zero()) return false;
    p.wait_for_line(cycle, std::min<Process::Clock::duration>(left, 1s));
  }
}

// In real seconds, with five, six and ten nodes side by side: the coordinator
// fails, and another node fails while a node announces its victory. Once the
// highest live node has sent three heartbeat cycles after the last failure
// and the last role switch, every live node names it, as bully-trace reads
// the log.
TEST(Program, a_coordinator_failure_and_a_failure_during_a_victory_end_with_every_live_node_naming_the_highest) {
  if (kTrace.empty()) GTEST_SKIP() << "the trace tool is not built";
  SideBySide runs[] = {{5, {}, {}}, {6, {}, {}}, {10, {}, {}}};
  start_side_by_side(runs, {"-failcoor", "-failworkervic"});
  for (SideBySide& r : runs) {
    SCOPED_TRACE(r.nodes);
    ASSERT_TRUE(r.p->wait_for_line("Node " + std::to_string(r.nodes - 1) + " failed.", 10s));
    int w = -1;
    EXPECT_TRUE(highest_live_settles(*r.p, r.nodes, 3, 40s, w));
    r.p->write_input("done\n");
    EXPECT_EQ(r.p->wait_exit(2s), 0);
    Process trace(r.dir.path(), {kTrace, "-html", "trace.html"});
    EXPECT_EQ(trace.wait_exit(10s), 0);
    const std::string label = "Names at the end:";
    std::string names;
    for (const std::string& l : trace.lines)
      if (l.starts_with(label)) names = l.substr(l.find_first_not_of(' ', label.size()));
    // Every group of live nodes names w, w itself among them; nothing is
    // flagged, inferred or left open.
    const std::string to = " -> " + std::to_string(w);
    const std::regex group("nodes? \\d+(-\\d+)?" + to + "|node " + std::to_string(w) + to + " \\(itself\\)");
    EXPECT_NE(names.find("node " + std::to_string(w) + to + " (itself)"), std::string::npos) << names;
    std::size_t groups = 0;
    for (std::size_t at = 0; at <= names.size(); ++groups) {
      const std::size_t end = std::min(names.find(", ", at), names.size());
      EXPECT_TRUE(std::regex_match(names.substr(at, end - at), group)) << "in \"" << names << "\"";
      at = end + 2;
    }
    EXPECT_GE(groups, 1u);
  }
}

}  // namespace
}  // namespace bully::test
