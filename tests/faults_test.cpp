// The program against faults of its environment: a reader that goes away,
// a log that cannot be written or opened, two runs sharing one log under
// load, an end while output is heaviest, and more nodes than memory holds.
#include "options.hpp"
#include "process.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <regex>
#include <sstream>
#include <string>

namespace bully::test {
namespace {

using namespace std::chrono_literals;
const std::string kBinary = BULLY_BINARY;
const std::regex kEntry(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [a-z_]+\.cpp:\d+: .*)");

std::size_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : static_cast<std::size_t>(n);
}

// Every line of the log is one whole entry; returns the first that is not.
std::string first_bad_entry(const std::string& log) {
  if (!log.empty() && log.back() != '\n') return "(no newline at the end) " + log.substr(log.rfind('\n') + 1);
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (!std::regex_match(line, kEntry)) return line;
  return "";
}

TEST(Faults, a_closed_standard_output_does_not_end_the_run) {
  TempDir dir;
  Process p(dir.path(), {kBinary, "-sync", "0"});
  ASSERT_TRUE(p.wait_for_line("execute: Node 0's state: NORMAL.", kPatience));
  p.close_output();
  const auto log = dir.path() / "logs.txt";
  // Far more than a pipe holds: the run goes on writing long after its output is gone.
  EXPECT_TRUE(p.wait_for_size(log, size_of(log) + 256 * 1024, kPatience)) << "the log keeps growing";
  p.write_input("\n");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  EXPECT_EQ(p.err, "");
}

TEST(Faults, log_entries_that_cannot_be_written_are_ignored) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir.path() / "logs.txt");
  Process p(dir.path(), {kBinary, "-nodes", "2"});
  ASSERT_TRUE(p.wait_for_line("Coordinator 1 sent a sync message {}.", kPatience));
  ASSERT_TRUE(p.wait_for_line("Node 0 received a message {}.", kPatience));
  p.write_input("\n");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  EXPECT_EQ(p.err, "");
}

TEST(Faults, a_log_without_write_permission_ends_the_run_with_one_line) {
  TempDir dir;
  const auto log = dir.path() / "logs.txt";
  {
    std::FILE* f = std::fopen(log.c_str(), "w");
    std::fclose(f);
  }
  ::chmod(log.c_str(), 0444);
  ::chmod(dir.path().c_str(), 0755);
  // Root may write anything, so run as an unprivileged user then.
  std::vector<std::string> args = {kBinary};
  if (::geteuid() == 0) args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBinary};
  Process p(dir.path(), args);
  EXPECT_EQ(p.wait_exit(kPatience), 1);
  EXPECT_TRUE(std::regex_match(p.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} open logs\.txt: .+\n)")))
      << p.err;
  EXPECT_EQ(size_of(log), 0u);
}

TEST(Faults, two_runs_appending_to_one_log_under_load_leave_whole_entries) {
  TempDir dir;
  {
    Process a(dir.path(), {kBinary, "-nodes", "200", "-sync", "0"}, false, /*discard_output=*/true);
    Process b(dir.path(), {kBinary, "-nodes", "200", "-sync", "0"}, false, /*discard_output=*/true);
    // Both write at full speed from their start; a megabyte mixes plenty of their entries.
    EXPECT_TRUE(a.wait_for_size(dir.path() / "logs.txt", 1'000'000, kPatience));
    a.write_input("\n");
    b.write_input("\n");
    EXPECT_EQ(a.wait_exit(kPatience), 0);
    EXPECT_EQ(b.wait_exit(kPatience), 0);
  }
  const std::string log = slurp(dir.path() / "logs.txt");
  EXPECT_GT(log.size(), 100000u) << "under load";
  EXPECT_EQ(first_bad_entry(log), "");
  std::size_t banners = 0;
  for (auto pos = log.find("===============START==============="); pos != std::string::npos;
       pos = log.find("===============START===============", pos + 1))
    ++banners;
  EXPECT_EQ(banners, 2u);
}

// "At once" without a wall-clock window: the time-out is so long that a run
// waiting on it would outlast any patience, and the processor time the run
// spends ending, which a busy machine does not stretch, stays small.
TEST(Faults, a_run_that_ends_while_output_is_heaviest_ends_at_once_and_whole) {
  TempDir dir;
  Process p(dir.path(), {kBinary, "-nodes", "500", "-sync", "0", "-timeout", "600"}, false, /*discard_output=*/true);
  ASSERT_TRUE(p.wait_for_size(dir.path() / "logs.txt", 1'000'000, kPatience)) << "output at its heaviest";
  const auto used = p.cpu_time();
  p.write_input("\n");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  EXPECT_LT(p.cpu_time() - used, 1s) << "processor time spent ending";
  EXPECT_EQ(p.err, "") << "no crash report";
  EXPECT_EQ(first_bad_entry(slurp(dir.path() / "logs.txt")), "");
}

TEST(Faults, more_nodes_than_memory_holds_are_refused_before_anything_is_built) {
  TempDir dir;
  Process p(dir.path(), {kBinary, "-nodes", "9223372036854775807"});
  EXPECT_EQ(p.wait_exit(kPatience), 2);
  EXPECT_TRUE(std::regex_search(
      p.err,
      std::regex(
          R"(^invalid value "9223372036854775807" for flag -nodes: needs about [0-9.]+ GB, [0-9.]+ GB available\n)")))
      << p.err;
  EXPECT_NE(p.err.find("Usage of "), std::string::npos);
  EXPECT_TRUE(p.lines.empty());
}

TEST(MemoryCheck, counts_that_do_not_fit_are_refused_with_what_they_need) {
  struct Case {
    const char* nodes_text;
    std::int64_t nodes;
    std::uint64_t available;
    const char* message;  // nullptr: fits
  };
  const Case cases[] = {
      {"3", 3, 1ull << 30, nullptr},
      {"163840", 163840, 163840ull * 7 * 1024, nullptr},  // exactly enough at 7 KiB a node
      {"163841", 163841, 163840ull * 7 * 1024,
       "invalid value \"163841\" for flag -nodes: needs about 1.2 GB, 1.2 GB available"},
      {"1_000_000", 1000000, 8'000'000'000, nullptr},
      {"10_000_000", 10000000, 8'000'000'000,
       "invalid value \"10_000_000\" for flag -nodes: needs about 71.7 GB, 8.0 GB available"},
      {"9223372036854775807", INT64_MAX, 24'000'000'000,
       "invalid value \"9223372036854775807\" for flag -nodes: needs about 66113130760175.0 GB, 24.0 GB available"},
  };
  for (const auto& c : cases) {
    Options o;
    o.num_nodes = c.nodes;
    o.nodes_text = c.nodes_text;
    const auto refusal = memory_refusal(o, c.available);
    if (c.message)
      EXPECT_EQ(refusal, std::optional<std::string>(c.message)) << c.nodes_text;
    else
      EXPECT_FALSE(refusal.has_value()) << c.nodes_text;
  }
  EXPECT_GT(available_memory(), 0u);
}

}  // namespace
}  // namespace bully::test
