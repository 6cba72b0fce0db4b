// End-to-end tests of the program: its command line, its log file, how a run
// ends, and the road of a coordinator failure in real seconds.
#include "options.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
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

// In real seconds, with five, six and ten nodes side by side: after the
// coordinator fails, the election ends with one live coordinator, node N-2,
// as bully-trace reads the log.
TEST(Program, a_coordinator_failure_ends_with_the_highest_live_node_alone_coordinating) {
  if (kTrace.empty()) GTEST_SKIP() << "the trace tool is not built";
  struct Run {
    int nodes;
    TempDir dir;
    std::unique_ptr<Process> p;
  };
  Run runs[] = {{5, {}, {}}, {6, {}, {}}, {10, {}, {}}};
  for (Run& r : runs)
    r.p = std::make_unique<Process>(r.dir.path(), std::vector<std::string>{kBinary, "-nodes", std::to_string(r.nodes),
                                                                           "-timeout", "2", "-failcoor"});
  for (Run& r : runs) {
    SCOPED_TRACE(r.nodes);
    const std::string winner = std::to_string(r.nodes - 2);
    EXPECT_TRUE(r.p->wait_for_line("Node " + winner + " sent role switch messgae.", kPatience));
    // A split would heal within a heartbeat interval; give it three of the new coordinator's.
    for (int cycle = 0; cycle < 3; ++cycle)
      EXPECT_TRUE(r.p->wait_for_line("Coordinator " + winner + " sent a sync message {}.", kPatience)) << cycle;
  }
  for (Run& r : runs) {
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

}  // namespace
}  // namespace bully::test
