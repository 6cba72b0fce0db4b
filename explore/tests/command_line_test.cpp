// The command line of bully-explore: durations, options, refusals, the
// expansion of -all-switches, shards and the number of threads.
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

namespace bully::explore {
namespace {

// GoogleTest's fixtures have a member named Setup.
using SimSetup = Setup;

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The largest count of nanoseconds in these tests: 9223372036 s and 854775807 ns, or
// 2562047h47m16.854775807s. The duration tests stand on both sides of it: this value must be read
// and written, and one nanosecond more refused.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Where a test passes a braced list, the arguments are gone once that statement ends, yet the
// result is read afterwards. A ParseResult must therefore own its strings and not view the
// arguments.
ParseResult parse(const Args& args) { return parse_command_line(std::span<const std::string>(args)); }

// Brackets show where each argument ends and make an empty one visible: -replay with an empty
// value prints as [-replay][].
std::string show(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// ---- durations -------------------------------------------------------------

TEST(Duration, reads_go_durations_and_bare_seconds) {
  // The parts of a text add up: 1h2m3.5s is 3600 + 120 + 3.5 seconds, so 3723500000000 ns. Near
  // the end, 9223372036 is the most whole seconds that fit, and the row with hours reaches kMax
  // only through its fraction.
  const struct {
    const char* text;
    std::int64_t ns;
  } cases[] = {
      {"6s", 6'000'000'000},
      {"500ms", 500'000'000},
      {"2m", 120'000'000'000},
      {"1m30s", 90'000'000'000},
      {"1.5s", 1'500'000'000},
      {"250us", 250'000},
      {"250\xC2\xB5s", 250'000},  // micro sign
      {"250\xCE\xBCs", 250'000},  // Greek mu
      {"10ns", 10},
      {"1h", 3'600'000'000'000},
      {"1h2m3.5s", 3'723'500'000'000},
      {"6", 6'000'000'000},  // a bare integer is seconds
      {"0", 0},
      {"0s", 0},
      {"+5s", 5'000'000'000},
      {".5s", 500'000'000},
      {"5.s", 5'000'000'000},
      {"1.0000000019s", 1'000'000'001},  // below a nanosecond is cut, not rounded
      {"0.1ns", 0},
      {"9223372036", 9'223'372'036'000'000'000},
      {"9223372036854775807ns", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"0.000000000000000000000000000001h", 0},  // many digits, no overflow in the fraction
  };
  for (const auto& c : cases) {
    // Starts at -1, which no accepted text can give, so a parser that reports success without
    // storing a result fails even in the rows that expect 0.
    Duration d{-1};
    EXPECT_EQ(parse_duration(c.text, d), "") << c.text;
    EXPECT_EQ(d.count(), c.ns) << c.text;
  }
}

// A unit runs up to the next digit, hence the quoted units: 1e3s has the unit e, and that of "1 s"
// begins with the space. A text is too long in three ways: its number does not fit by itself
// (99999999999999999999999ns), it overflows when scaled to nanoseconds (9223372037 seconds), or
// parts that fit overflow in their sum (9223372036854775807ns1ns).
TEST(Duration, refuses_negative_malformed_and_overflowing_text) {
  const struct {
    const char* text;
    const char* error;  // a part of the error text
  } cases[] = {
      {"", "empty"},
      {"-1s", "negative"},
      {"-5", "negative"},
      {"abc", "not a duration"},
      {"s", "not a duration"},
      {".s", "not a duration"},
      {"+", "not a duration"},
      {"1.5", "missing unit"},
      {"1s2", "missing unit"},
      {"5x", "unknown unit \"x\""},
      {"1e3s", "unknown unit \"e\""},
      {"1 s", "unknown unit \" s\""},
      {"5S", "unknown unit \"S\""},
      {"9223372036854775808ns", "too long"},
      {"2562047h47m16.854775808s", "too long"},
      {"2562048h", "too long"},
      {"9223372037", "too long"},
      {"99999999999999999999999ns", "too long"},
      {"9223372036854775807ns1ns", "too long"},
  };
  for (const auto& c : cases) {
    // The mark 123 must survive: a refused text leaves the caller's value as it was, never half
    // written.
    Duration d{123};
    const std::string e = parse_duration(c.text, d);
    EXPECT_NE(e.find(c.error), std::string::npos) << c.text << " gave: " << e;
    EXPECT_EQ(d.count(), 123) << c.text << " changed the result on an error";
  }
}

// Units that are zero are dropped, as in 1h1s, and below a second the unit is the one that leaves
// a whole part: 1500000 ns is 1.5ms, not 0.0015s.
TEST(Duration, text_reads_back_exactly) {
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {6'000'000'000, "6s"},
      {90'000'000'000, "1m30s"},
      {1'500'000'000, "1.5s"},
      {250'000'000, "250ms"},
      {1'500'000, "1.5ms"},
      {250'000, "250us"},
      {10, "10ns"},
      {3'600'000'000'000, "1h"},
      {3'601'000'000'000, "1h1s"},
      {1'000'000'001, "1.000000001s"},
      {kMax, "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_text(Duration(c.ns)), c.text);
    Duration back{-1};
    EXPECT_EQ(parse_duration(c.text, back), "");
    EXPECT_EQ(back.count(), c.ns) << c.text;
  }
}

// ---- options ---------------------------------------------------------------

TEST(Options, defaults_are_those_of_the_brief) {
  const ParseResult r = parse({});
  ASSERT_EQ(r.status, ParseStatus::ok);
  const CommandLine& c = r.command;
  EXPECT_EQ(c.setup.config.num_nodes, 5);
  EXPECT_EQ(c.setup.config.sync_interval, 1s);
  EXPECT_EQ(c.setup.config.timeout, 6s);
  EXPECT_EQ(c.setup.config.failure_delay, 4s);
  EXPECT_EQ(c.setup.schedule, Policy::random);
  // Zero means not given for these two: -for 0 and -max-events 0 are refused, so no command line
  // can ask for it.
  EXPECT_EQ(c.setup.run_for, 0s);
  EXPECT_EQ(c.setup.event_cap, 0u);
  EXPECT_FALSE(c.setup.config.fail_coordinator || c.setup.config.fail_worker ||
               c.setup.config.fail_coor_during_broadcasting || c.setup.config.fail_worker_during_broadcasting);
  EXPECT_FALSE(c.all_switches || c.merge || c.seed || c.jobs || c.replay || c.json);
  EXPECT_EQ(c.runs, 1000u);
  EXPECT_EQ(c.shard.index, 1u);
  EXPECT_EQ(c.shard.count, 1u);
  EXPECT_EQ(c.log, "logs.txt");
}

TEST(Options, values_in_every_form) {
  // The list has options with one dash and with two, values after = and in the next argument, and
  // switches alone, with =true and with =false. -nodes and -failworker come twice, and the later
  // one counts.
  const ParseResult r = parse({"-nodes",
                               "7",
                               "-sync=500ms",
                               "--timeout",
                               "2",
                               "-delay=1m30s",
                               "-failcoor",
                               "-failworkervic=true",
                               "-failworker",
                               "-failworker=false",
                               "-runs",
                               "0x10",
                               "-seed",
                               "18446744073709551615",
                               "-for",
                               "90s",
                               "-schedule=fifo",
                               "-jobs",
                               "3",
                               "-event-cost",
                               "1us",
                               "-hand-over-cost",
                               "2ns",
                               "-max-events",
                               "5_000",
                               "-shard",
                               "2/8",
                               "-without",
                               "one-run,step-down",
                               "-json",
                               "out.json",
                               "-html",
                               "out.html",
                               "-nodes",
                               "9"});
  ASSERT_EQ(r.status, ParseStatus::ok) << r.error;
  const CommandLine& c = r.command;
  EXPECT_EQ(c.setup.config.num_nodes, 9);  // the last one given counts
  EXPECT_EQ(c.setup.config.sync_interval, 500ms);
  EXPECT_EQ(c.setup.config.timeout, 2s);
  EXPECT_EQ(c.setup.config.failure_delay, 90s);
  EXPECT_TRUE(c.setup.config.fail_coordinator);
  EXPECT_FALSE(c.setup.config.fail_worker);
  EXPECT_FALSE(c.setup.config.fail_coor_during_broadcasting);
  EXPECT_TRUE(c.setup.config.fail_worker_during_broadcasting);
  // 0x10 is read as hexadecimal, so 16 runs. -seed takes plain decimal only and refuses the same
  // text.
  EXPECT_EQ(c.runs, 16u);
  // The largest unsigned 64-bit seed must come through whole; reading it as a signed number would
  // lose it.
  EXPECT_EQ(c.seed, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(c.setup.run_for, 90s);
  EXPECT_EQ(c.setup.schedule, Policy::fifo);
  EXPECT_EQ(c.jobs, 3u);
  EXPECT_EQ(c.setup.event_cost, 1us);
  EXPECT_EQ(c.setup.hand_over_cost, 2ns);
  EXPECT_EQ(c.setup.event_cap, 5000u);
  EXPECT_EQ(c.shard.index, 2u);
  EXPECT_EQ(c.shard.count, 8u);
  // The mends come back in a fixed order, not in the order given: one-run was named first.
  EXPECT_EQ(mends_off(c.setup.config.mends), "step-down,one-run");
  EXPECT_EQ(c.json, "out.json");
  EXPECT_EQ(c.html, "out.html");
}

TEST(Options, replay_and_merge) {
  const ParseResult replay = parse({"-failcoor", "-replay", "42", "-log", "run.txt"});
  ASSERT_EQ(replay.status, ParseStatus::ok) << replay.error;
  EXPECT_EQ(replay.command.replay, 42u);
  EXPECT_EQ(replay.command.log, "run.txt");

  // File names and options may be mixed: -json and -html take the argument after them, and the
  // names left over are merged in the order given. After -- nothing is an option any more, which
  // is how -c.json can name a file.
  const ParseResult merge =
      parse({"-merge", "a.json", "-json", "all.json", "b.json", "-html", "all.html", "--", "-c.json"});
  ASSERT_EQ(merge.status, ParseStatus::ok) << merge.error;
  EXPECT_TRUE(merge.command.merge);
  EXPECT_EQ(merge.command.merge_files, (std::vector<std::string>{"a.json", "b.json", "-c.json"}));
  EXPECT_EQ(merge.command.json, "all.json");
  EXPECT_EQ(merge.command.html, "all.html");
}

TEST(Options, help_wins_wherever) {
  // In the last list -bogus follows -h and is not reported: help is settled before an unknown
  // option behind it counts.
  for (const Args& a : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"-nodes", "3", "-h"}, Args{"-h", "-bogus"}})
    EXPECT_EQ(parse(a).status, ParseStatus::help) << show(a);
}

TEST(Options, version_wins_over_every_other_option) {
  // -merge without files, and -replay with -all-switches, are refused on their own, so -version
  // has to be decided before the checks of how options go together.
  for (const Args& a : {Args{"-version"}, Args{"--version=true"}, Args{"-nodes", "3", "-version"},
                        Args{"-merge", "-version"}, Args{"-version", "-replay", "1", "-all-switches"}})
    EXPECT_EQ(parse(a).status, ParseStatus::version) << show(a);
  EXPECT_EQ(parse({"-version=false"}).status, ParseStatus::ok);
}

TEST(Options, refusals_name_the_problem) {
  // Three kinds of refusal share this table: a value wrong in itself, options that do not go
  // together (in either order, as with -replay and -all-switches), and totals that are too large.
  // For the totals, -all-switches makes 16 configurations, and 16 times 9223372036854775807 runs
  // is past 64 bits; two node counts make it 32, and 32 times 2 to the 61st is 2 to the 66th.
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{"-nodes", "0"}, "invalid value \"0\" for -nodes: must be at least 1"},
      {{"-nodes", "x"}, "not a whole number"},
      {{"-nodes", "9223372036854775808"}, "out of range"},
      {{"-nodes"}, "-nodes needs a value"},
      {{"-timeout", "-1s"}, "for -timeout: a duration cannot be negative"},
      {{"-sync", "1.5"}, "for -sync: missing unit"},
      {{"-delay", "3000000h"}, "for -delay: too long"},
      {{"-event-cost", "1parsec"}, "for -event-cost: unknown unit"},
      {{"-for", "0"}, "for -for: must be more than zero"},
      {{"-runs", "0"}, "for -runs: must be at least 1"},
      {{"-jobs", "0"}, "for -jobs: must be at least 1"},
      {{"-jobs", "2000"}, "for -jobs: at most 1024"},
      {{"-max-events", "0"}, "for -max-events: must be at least 1"},
      {{"-seed", "-1"}, "for -seed: needs a decimal number"},
      {{"-seed", "18446744073709551616"}, "for -seed: needs a decimal number"},
      {{"-seed", "0x10"}, "for -seed: needs a decimal number"},
      {{"-replay", ""}, "for -replay: needs a decimal number"},
      {{"-shard", "0/3"}, "needs 1 <= I <= N"},
      {{"-shard", "4/3"}, "needs 1 <= I <= N"},
      {{"-shard", "1/0"}, "needs 1 <= I <= N"},
      {{"-shard", "3"}, "needs I/N"},
      {{"-shard", "a/b"}, "needs I/N"},
      {{"-shard", "1/2/3"}, "needs I/N"},
      {{"-schedule", "lifo"}, "fifo, random, delays or pct"},
      {{"-depth", "2"}, "-depth goes with -schedule delays or pct"},  // random has no depth
      {{"-schedule", "delays", "-depth", "0"}, "for -depth: must be at least 1"},
      {{"-crashes", "-1"}, "for -crashes: must be at least 0"},
      {{"-choices", "3:1"}, "-choices is what -replay makes"},
      {{"-replay", "1", "-choices", "5:1,3:2"}, "points ascending"},  // out of order
      {{"-replay", "1", "-choices", "5:0"}, "indices above 0"},       // 0 is no departure
      {{"-without", "prompt-stop,nope"}, "not a list of mends: step-down, coordinator-watch, prompt-stop, one-run"},
      {{"-without="}, "not a list of mends"},
      {{"-merge", "a.json", "-without", "one-run"}, "-without does not go with -merge"},
      {{"-failcoor=maybe"}, "invalid value \"maybe\" for -failcoor"},
      {{"-bogus"}, "unknown option -bogus"},
      {{"-json="}, "for -json: needs a file name"},
      {{"-html="}, "for -html: needs a file name"},
      {{"-x\r\n-nodes"}, "unknown option \"-x\\r\\n-nodes\""},  // quoted, so the error stays one line
      {{"leftover"}, "unexpected argument \"leftover\""},
      {{"-log", "x.txt"}, "give -replay SEED"},
      {{"-replay", "3", "-all-switches"}, "-replay runs one configuration"},
      {{"-all-switches", "-replay=3"}, "-replay runs one configuration"},
      {{"-merge"}, "-merge needs the summary files"},
      {{"-merge", "a.json", "-nodes", "5"}, "-nodes does not go with -merge"},
      {{"-merge", "a.json", "-all-switches"}, "-all-switches does not go with -merge"},
      {{"-merge", "a.json", "-shard", "1/2"}, "-shard does not go with -merge"},
      {{"-all-switches", "-runs", "9223372036854775807"}, "too many runs"},
      {{"-nodes", "5..3"}, "for -nodes: a range A..B needs A <= B"},
      {{"-nodes", "3..x"}, "not a whole number"},
      {{"-nodes", "3,,5"}, "for -nodes"},
      {{"-nodes", "0..4"}, "must be at least 1"},
      {{"-nodes", "1..1001"}, "at most 1000 node counts"},
      {{"-nodes", "3,5", "-replay", "1"}, "give one node count"},
      {{"-nodes", "3..4", "-all-switches", "-runs", "2305843009213693952"}, "too many runs for 32 configurations"},
  };
  for (const auto& c : cases) {
    const ParseResult r = parse(c.args);
    EXPECT_EQ(r.status, ParseStatus::error) << show(c.args);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << show(c.args) << " gave: " << r.error;
    // Checked for every row, not just the one with line breaks in its argument, since other
    // messages repeat the user's text too.
    EXPECT_EQ(r.error.find_first_of("\n\r"), std::string::npos) << show(c.args);
  }
}

// ---- configurations ----------------------------------------------------------

TEST(Configurations, all_switches_is_every_combination_once_with_the_rest_kept) {
  const ParseResult r = parse({"-all-switches", "-failcoor", "-nodes", "7", "-timeout", "2s", "-schedule", "fifo"});
  ASSERT_EQ(r.status, ParseStatus::ok);
  const std::vector<SimSetup> all = configurations(r.command);
  ASSERT_EQ(all.size(), 16u);
  std::set<int> seen;
  for (const SimSetup& s : all) {
    // Each switch is one bit, worth 1, 2, 4 and 8 in this order. The shift binds tighter than the
    // |, so a failing coordinator with a worker failing during broadcasting gives 1 | 8 = 9.
    // Sixteen rows with sixteen different numbers leave no combination out and have none twice.
    seen.insert(s.config.fail_coordinator | s.config.fail_worker << 1 | s.config.fail_coor_during_broadcasting << 2 |
                s.config.fail_worker_during_broadcasting << 3);
    EXPECT_EQ(s.config.num_nodes, 7);
    EXPECT_EQ(s.config.timeout, 2s);
    EXPECT_EQ(s.schedule, Policy::fifo);
  }
  EXPECT_EQ(seen.size(), 16u);
  // The first row is the one without failures, whatever switch was also given.
  EXPECT_FALSE(all[0].config.fail_coordinator || all[0].config.fail_worker ||
               all[0].config.fail_coor_during_broadcasting || all[0].config.fail_worker_during_broadcasting);

  const ParseResult one = parse({"-failcoorvic", "-nodes", "3"});
  const std::vector<SimSetup> single = configurations(one.command);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(single[0].config.fail_coor_during_broadcasting);
  EXPECT_FALSE(single[0].config.fail_coordinator);
  EXPECT_EQ(single[0].config.num_nodes, 3);
}

TEST(Configurations, a_list_of_node_counts_is_a_row_each_in_ascending_order) {
  // An item is a count or a range with both ends in it: 8,3..4,3 names 8, 3, 4 and 3, which gives
  // 3, 4, 8. In the last row a step past the end of the range would overflow a signed 64-bit
  // number, so the expansion has to stop at the end before it steps.
  const struct {
    const char* nodes;
    std::vector<std::int64_t> counts;
  } cases[] = {
      {"5", {5}},
      {"3,5,8", {3, 5, 8}},
      {"3..6", {3, 4, 5, 6}},
      {"8,3..4,3", {3, 4, 8}},  // ascending, each once
      {"7..7", {7}},
      {"9223372036854775806..9223372036854775807", {INT64_MAX - 1, INT64_MAX}},  // a range that ends at the largest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nodes);
    const ParseResult r = parse({"-nodes", c.nodes, "-failcoor"});
    ASSERT_EQ(r.status, ParseStatus::ok) << r.error;
    std::vector<std::int64_t> rows;
    for (const SimSetup& s : configurations(r.command)) {
      rows.push_back(s.config.num_nodes);
      EXPECT_TRUE(s.config.fail_coordinator);
    }
    EXPECT_EQ(rows, c.counts);
  }
  // With every switch: sixteen rows for each count, the counts in turn.
  const ParseResult all = parse({"-nodes", "4,6", "-all-switches"});
  const std::vector<SimSetup> setups = configurations(all.command);
  ASSERT_EQ(setups.size(), 32u);
  for (std::size_t i = 0; i < setups.size(); ++i) EXPECT_EQ(setups[i].config.num_nodes, i < 16 ? 4 : 6) << i;
}

// ---- shards and threads ------------------------------------------------------

TEST(Shards, every_run_index_in_exactly_one_shard) {
  // This is 2 to the 60th less 1. With 1000 shards, the runs times the shard number pass 64 bits
  // from shard 17 on, so a split computed as runs * i / count would wrap there and fail.
  constexpr std::uint64_t big = std::numeric_limits<std::uint64_t>::max() / 16;
  const struct { std::uint64_t runs, shards; } cases[] = {{1, 1}, {10, 3}, {1000, 7}, {3, 5}, {big, 3}, {big, 1000}};
  for (const auto& c : cases) {
    // next is where the following shard must begin. Starting at 0, moving on by each count and
    // ending at the number of runs shows that the shards leave no gap and share no run, without
    // listing the indices. smallest starts at the maximum and largest at 0, so the first shard
    // sets both.
    std::uint64_t next = 0, smallest = std::numeric_limits<std::uint64_t>::max(), largest = 0;
    for (std::uint64_t i = 1; i <= c.shards; ++i) {
      // With 3 runs in 5 shards some shards are empty; even their first index must equal next.
      const IndexRange r = shard_range(c.runs, {i, c.shards});
      EXPECT_EQ(r.first, next) << c.runs << " runs, shard " << i << "/" << c.shards;
      next = r.first + r.count;
      smallest = std::min(smallest, r.count);
      largest = std::max(largest, r.count);
    }
    EXPECT_EQ(next, c.runs) << c.runs << " runs in " << c.shards << " shards";
    // For 10 runs in 3 shards the counts are 3, 3 and 4, in some order.
    EXPECT_LE(largest - smallest, 1u) << c.runs << " runs in " << c.shards << " shards";
  }
}

TEST(Jobs, threads_fit_the_runs_and_the_memory) {
  // Decimal gigabytes, as in the messages: 20 * gb is shown there as 20.0 GB.
  constexpr std::uint64_t gb = 1'000'000'000;
  // Without -jobs, the number of threads is lowered to what the memory holds: at 7.2 GB a
  // simulation two fit in 20 GB, and a third would need 21.5. A number that was asked for and does
  // not fit is refused, not lowered. If not even one simulation fits, the refusal names -nodes, as
  // fewer threads would not help.
  const struct {
    std::int64_t nodes;
    std::optional<unsigned> jobs;
    unsigned cores;
    std::uint64_t runs, available;
    unsigned want;      // when no error
    const char* error;  // a part of the refusal, or null
  } cases[] = {
      {5, std::nullopt, 8, 1000, 16 * gb, 8, nullptr},          // one per core
      {5, std::nullopt, 0, 1000, 16 * gb, 1, nullptr},          // the core count unknown
      {5, 3u, 8, 1000, 16 * gb, 3, nullptr},                    // as asked
      {5, 16u, 2, 4, 16 * gb, 4, nullptr},                      // never more than the runs
      {100'000, std::nullopt, 8, 1000, 20 * gb, 8, nullptr},    // 0.7 GB each: one per core
      {1'000'000, std::nullopt, 8, 1000, 20 * gb, 2, nullptr},  // 7.2 GB each: two fit
      {1'000'000, 3u, 8, 1000, 20 * gb, 0, "for -jobs: 3 simulations of 1000000 nodes need about 21.5 GB"},
      {10'000'000, std::nullopt, 8, 1000, 20 * gb, 0, "for -nodes: needs about 71.7 GB, 20.0 GB available"},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt, 8, 1, 20 * gb, 0, "for -nodes: needs about"},
  };
  // The last row pairs the largest node count with a single run: the estimate must stay large
  // there and not wrap round to a size that seems to fit.
  for (const auto& c : cases) {
    const JobPlan p = plan_jobs(c.nodes, c.jobs, c.cores, c.runs, c.available);
    // A refused plan is judged by its message alone; the 0 in want is not compared.
    if (c.error) {
      EXPECT_NE(p.error.find(c.error), std::string::npos) << c.nodes << " nodes gave: " << p.error;
    } else {
      EXPECT_EQ(p.error, "") << c.nodes << " nodes";
      EXPECT_EQ(p.jobs, c.want) << c.nodes << " nodes, " << c.cores << " cores";
    }
  }
}

}  // namespace
}  // namespace bully::explore
