// The command line: outputs, run selection and every kind of bad input.
#include "cli.hpp"
#include "log_text.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace trace {
namespace {

namespace fs = std::filesystem;
using test::at;
using test::banner;

struct Result {
  int status;
  std::string out, err;
};

// Calls run_cli() inside the test process with string streams in place of the standard ones, so
// status and both outputs can be checked without starting a program.
Result run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = run_cli(args, out, err);
  return {status, out.str(), err.str()};
}

class Cli : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    // mkdtemp() writes the final name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/bully-trace-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string file(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    // The stream is a temporary and closes at the end of this statement, so the text is in the
    // file before the path is handed out.
    std::ofstream(p) << text;
    return p.string();
  }

  // Two short runs, the second with a failure.
  std::string two_runs() {
    // Other tests count on this content: run 1 has 4 entries and nodes 0 and 1, run 2 has 3
    // entries and node 2 alone. The banner counts as an entry.
    return file("two.log", banner(0) + "\n" + at(0, "Node 1 starts to execute coordinator_tasks.") + "\n" +
                               at(1, "Node 0 received a message {}.") + "\n" +
                               at(1, "Coordinator 1 sent a sync message {}.") + "\n" + banner(10) + "\n" +
                               at(10, "Node 2 starts to execute coordinator_tasks.") + "\n" + at(14, "Node 2 failed.") +
                               "\n");
  }
};

TEST_F(Cli, bad_input_is_one_line_on_stderr_and_status_one) {
  const std::string two = two_runs();
  const std::string no_banner = file("nobanner.log", at(0, "Node 0 failed.") + "\n");
  const std::string empty = file("empty.log", "");
  const std::string missing = (dir / "missing.log").string();
  // The parent directory does not exist, so the output file cannot be created even though the log
  // itself is good.
  const std::string out_dir = (dir / "no-such-dir" / "x.html").string();
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"missing log", {missing}, "cannot open"},
      {"a directory for the log", {dir.string()}, "Is a directory"},
      {"empty log: no run", {empty}, "holds no run"},
      {"entries but no banner: no run", {no_banner}, "holds no run"},
      {"-run past the last run", {"-run", "3", two}, "-run 3 is out of range"},
      {"-run 0: runs count from 1", {"-run=0", two}, "-run 0 is out of range"},
      {"html output cannot be written", {"-html", out_dir, two}, "cannot write"},
      {"json output cannot be written", {"-json", out_dir, two}, "cannot write"},
      {"mermaid output cannot be written", {"-mermaid", out_dir, two}, "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Holds for the output cases too: when a file cannot be written, no report may appear on
    // standard output.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind() with position 0 can only match at the start, so this tests for the prefix.
    EXPECT_EQ(r.err.rfind("bully-trace: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(Cli, bad_command_lines_show_the_usage) {
  const std::string two = two_runs();
  const std::vector<std::vector<std::string>> cases = {
      {"-bogus", two},       // unknown option
      {"-run", "two", two},  // not a number
      {"-html"},             // value missing
      {two, two},            // two log files
      {"-list=yes", two},    // a switch with a value
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    // Status 2 marks a command line that cannot be understood; status 1, as in the test above, is
    // for input or output that fails.
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("usage: bully-trace"), std::string::npos);
  }
}

// As the program's own: the usage on standard error, status 0; the version,
// which the program has not, on standard output.
TEST_F(Cli, help_and_version_end_at_once_and_read_no_log) {
  const struct {
    std::vector<std::string> args;
    const char* out;
    const char* err;
  } cases[] = {
      {{"-h"}, "", "usage: bully-trace"},
      {{"--help", "missing.log"}, "", "usage: bully-trace"},
      {{"-version"}, "bully-trace ", ""},
      {{"-version", "missing.log"}, "bully-trace ", ""},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // An empty prefix matches any text, so the two checks above say nothing about the stream that
    // should stay silent. This one requires it to be empty.
    EXPECT_TRUE(std::string(c.out).empty() ? r.out.empty() : r.err.empty()) << r.out << r.err;
  }
  EXPECT_EQ(run({"-version"}).out, "bully-trace " + bully::version_text() + "\n");
}

TEST_F(Cli, list_shows_every_run) {
  const Result r = run({"-list", two_runs()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The fields are separated by tabs. The times come from banner(0) and banner(10), ten seconds
  // apart, and a single node is written without the plural.
  EXPECT_EQ(r.out,
            "1\t2026/12/15 14:00:00\t4 entries\t2 nodes (0, 1)\n"
            "2\t2026/12/15 14:00:10\t3 entries\t1 node (2)\n");
  EXPECT_FALSE(fs::exists(dir / "trace.html"));
}

TEST_F(Cli, takes_the_last_run_unless_told_and_writes_each_output) {
  const std::string two = two_runs();
  const std::string html = (dir / "a.html").string(), json = (dir / "a.json").string(), mmd = (dir / "a.mmd").string();

  Result r = run({"-html", html, "-json", json, "--mermaid", mmd, two});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Run:                      2 of 2"), std::string::npos) << r.out;
  // Only the second run has a failure, so this also shows that the report was made from that run.
  EXPECT_NE(r.out.find("failed 1 (node 2)"), std::string::npos);
  for (const auto& p : {html, json, mmd}) EXPECT_GT(fs::file_size(p), 0u) << p;

  // Writes to the same JSON file again; the count of 4 below would be 7 if the earlier output of
  // run 2 had been kept.
  r = run({"-run", "1", "-json", json, two});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Run:                      1 of 2"), std::string::npos);
  std::ifstream in(json);
  std::string line;
  std::size_t lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 4u);  // one object per entry of run 1
}

TEST_F(Cli, defaults_to_logs_txt_and_trace_html_in_the_working_directory) {
  // The working directory belongs to the whole process. It is put back right after the run and
  // before the checks, so that later tests do not start in a directory that TearDown() has
  // removed.
  const fs::path here = fs::current_path();
  file("logs.txt", banner() + "\n" + at(0, "Node 0 started an election.") + "\n");
  fs::current_path(dir);
  const Result r = run({});
  fs::current_path(here);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "trace.html"));
}

}  // namespace
}  // namespace trace
