// The explorer's printed table and its JSON file, whole, for made-up
// summaries that reach every part of the layout: titles over several
// columns and titles wider than their columns, left and right columns,
// every shape of a mean and a duration, rows with no runs, settings shared
// or varying, crashes, costs and mends, the footnotes, how sure, and the
// violations with their replay lines. Each is compared with a text checked
// in under explore/tests/golden/; after a deliberate change of the layout,
//   explore/tests/golden/rewrite BUILD_DIR
// writes them again (review the diff before committing it).
#include "command_line.hpp"
#include "summary.hpp"
#include "summary_json.hpp"
#include "summary_table.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace bully::explore {
namespace {

using SimSetup = Setup;  // GoogleTest's fixtures have a member named Setup.
using namespace std::chrono_literals;

// Compares `got` with the golden file `name`, or writes it there when
// BULLY_REWRITE_GOLDEN is set.
void expect_golden(const std::string& name, const std::string& got) {
  const std::string path = std::string(BULLY_GOLDEN_DIR) + "/" + name;
  if (std::getenv("BULLY_REWRITE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing (explore/tests/golden/rewrite BUILD_DIR makes it)";
  std::ostringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << name << " differs from what is printed (explore/tests/golden/rewrite remakes it)";
}

constexpr std::uint32_t bit(Property p) { return 1u << static_cast<int>(p); }

// One made-up run, by what its row counts of it.
struct Run {
  std::uint64_t seed;
  std::uint64_t events;
  std::int64_t coordinators;
  bool highest;
  std::int64_t elsewhere;
  std::optional<Duration> takeover, settled;
  std::array<std::uint64_t, 5> messages;
  std::uint32_t violated = 0;
  Choices choices = {};
  std::uint64_t order = 0;
};

Row row_of_runs(const SimSetup& s, std::vector<SeedInterval> seeds, const std::vector<Run>& runs) {
  Row r;
  r.setup = s;
  r.seeds = std::move(seeds);
  for (const Run& run : runs) {
    Outcome o;
    o.seed = run.seed;
    o.choices = run.choices;
    o.order = run.order;
    o.events = run.events;
    o.simulated = 60s;
    o.live_coordinators = run.coordinators;
    o.coordinator_is_highest = run.highest;
    o.workers_elsewhere = run.elsewhere;
    o.failure_to_takeover = run.takeover;
    o.settled = run.settled;
    o.messages = run.messages;
    o.violated = run.violated;
    for (int p = 0; p < property_count; ++p)
      if (o.violates(static_cast<Property>(p)))
        o.details[static_cast<std::size_t>(p)] =
            std::string(property_name(static_cast<Property>(p))) + " broken in run " + std::to_string(run.seed);
    r.add(o);
  }
  return r;
}

// Rows that differ in every setting the headline names, each reaching
// another part of the table.
Summary varied() {
  Summary s;
  {
    // Three nodes, the defaults but for -failcoor: means under 10, a take-over
    // and settle time of every size, a violation of agreement.
    SimSetup a;
    a.config.num_nodes = 3;
    a.config.fail_coordinator = true;
    s.rows.push_back(row_of_runs(
        a, {{1, 7}},
        {
            {1, 180, 1, true, 0, 6'512'345'678ns, 12s, {2, 1, 1, 9, 0}},
            {2, 190, 1, true, 0, 6'500'000'000ns, 3'999'950ns, {3, 2, 1, 8, 0}},
            {3, 200, 1, true, 0, 7'250'049'999ns, 250'004ns, {2, 1, 1, 10, 0}},
            {4, 210, 2, false, 1, 90'125'000'000ns, std::nullopt, {4, 3, 2, 9, 1}, bit(Property::agreement)},
            {5, 220, 1, true, 0, 6'512'345'678ns, 12'500'000ns, {2, 1, 1, 9, 0}},
            {6, 230, 1, true, 0, 999ns, 1ms, {2, 1, 1, 9, 0}},
            {7,
             240,
             0,
             false,
             2,
             std::nullopt,
             std::nullopt,
             {5, 0, 0, 9, 0},
             bit(Property::agreement) | bit(Property::stuck)},
        }));
  }
  {
    // A thousand nodes with every switch, costs and two mends off: means of
    // three and four digits, the timeout of another width.
    SimSetup b;
    b.config.num_nodes = 1000;
    b.config.sync_interval = 1500ms;
    b.config.timeout = 7s;
    b.config.fail_coordinator = b.config.fail_worker = true;
    b.config.fail_coor_during_broadcasting = b.config.fail_worker_during_broadcasting = true;
    b.config.mends = *mends_without("step-down,one-run");
    b.schedule = Policy::fifo;
    b.run_for = 150s;
    b.event_cost = 3ns;
    b.hand_over_cost = 1ms;
    b.event_cap = 5'000'000;
    s.rows.push_back(row_of_runs(b, {{1000, 1001}},
                                 {
                                     {1000, 999'999, 1, true, 0, 11s, 40s, {999, 12, 998, 20'000, 3}},
                                     {1001, 1'000'001, 1, true, 17, 12s, 41s, {1000, 14, 999, 20'001, 3}},
                                 }));
  }
  {
    // No run at all: every figure a dash.
    SimSetup c;
    c.config.fail_worker_during_broadcasting = true;
    c.schedule = Policy::pct;
    c.depth = 3;
    c.config.crashes = 2;
    s.rows.push_back(row_of_runs(c, {}, {}));
  }
  {
    // One shard of two of a delays enumeration, with violations found at a
    // schedule of choices and at the schedule of none.
    SimSetup d;
    d.config.fail_coor_during_broadcasting = true;
    d.schedule = Policy::delays;
    d.depth = 2;
    d.config.timeout = 1s;
    d.config.sync_interval = 1s;
    Row r =
        row_of_runs(d, {{42, 42}},
                    {
                        {42, 300, 1, true, 0, 5s, 2s, {1, 1, 1, 1, 1}, bit(Property::normal), {{12, 1}, {40, 2}}, 3},
                        {42, 310, 1, true, 0, 5s, 3s, {1, 1, 1, 1, 1}, bit(Property::normal), {{9, 1}}, 1},
                        {42, 320, 1, false, 0, 5s, 3s, {1, 1, 1, 1, 1}, bit(Property::whole_log), {}, 0},
                    });
    r.shard_count = 2;
    r.shards_done = {2};
    s.rows.push_back(r);
  }
  {
    // A hundred runs, each with a take-over and a settle time of its own,
    // so that the median and p99 are runs apart from their neighbours; means
    // at the edges of their shapes: 10 (ELECT), 9.5 (ACK), 1000 (VICTORY),
    // 999.5 (SYNC), 10.5 (STOP), 1000.5 (events).
    SimSetup e;
    e.config.fail_coordinator = e.config.fail_worker = true;
    std::vector<Run> runs;
    for (std::uint64_t i = 1; i <= 100; ++i)
      runs.push_back({199 + i,
                      1000 + i % 2,
                      1,
                      true,
                      0,
                      std::chrono::milliseconds(i),
                      std::chrono::milliseconds(100 + i),
                      {10, 9 + i % 2, 1000, 999 + i % 2, 10 + i % 2}});
    s.rows.push_back(row_of_runs(e, {{200, 299}}, runs));
  }
  return s;
}

// One run of one configuration, every setting the same by definition:
// the singular words, crashes with their window, costs and a mend off, and
// nothing broken.
Summary single() {
  SimSetup s;
  s.config.fail_worker = true;
  s.config.crashes = 1;
  s.config.failure_delay = 3s;
  s.config.mends = *mends_without("step-down");
  s.hand_over_cost = 2ms;
  s.run_for = 95s;
  s.event_cap = 150'000;
  return Summary{{row_of_runs(s, {{7, 7}}, {{7, 410, 1, true, 0, std::nullopt, 8s, {0, 0, 0, 12, 0}}})}};
}

// Two configurations of the same seeds in many ranges, one of them read
// from the first format (its settle times unknown) and neither of any
// switch: the seeds cut after four ranges, no footnote of switches.
Summary ranges() {
  SimSetup plain;
  plain.config.crashes = 3;
  plain.event_cap = 900;
  const std::vector<SeedInterval> seeds = {{1, 2}, {4, 4}, {6, 9}, {11, 11}, {13, 20}, {30, 30}};
  std::vector<Run> runs;
  for (const SeedInterval& i : seeds)
    for (std::uint64_t seed = i.first; seed <= i.last; ++seed)
      runs.push_back({seed, 100 + seed, 1, true, 0, std::nullopt, Duration(seed * 1'000'000), {0, 0, 0, 4, 0}});
  Row first = row_of_runs(plain, seeds, runs);
  SimSetup other = plain;
  other.config.timeout = 9s;
  Row older = row_of_runs(other, seeds, runs);
  older.format = 1;
  older.settled_known = false;
  older.settled.clear();
  return Summary{{first, older}};
}

TEST(Golden, the_printed_table_of_varied_rows) { expect_golden("varied.table", table_text(varied())); }
TEST(Golden, the_printed_table_of_one_run) { expect_golden("single.table", table_text(single())); }
TEST(Golden, the_printed_table_of_seeds_in_many_ranges) { expect_golden("ranges.table", table_text(ranges())); }

TEST(Golden, the_json_of_varied_rows_reads_back_as_they_were) {
  const std::string text = to_json(varied());
  expect_golden("varied.json", text);
  EXPECT_EQ(table_text(from_json(text)), table_text(varied()));
  EXPECT_EQ(to_json(from_json(text)), text);
}

// Every duration of the table goes through short_duration: four
// significant digits at most, the fifth rounding half up.
TEST(ShortDuration, four_significant_digits_rounded_half_up) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::string largest = duration_text(Duration(9'223'000'000'000'000'000));
  std::string minus_largest = "-";
  minus_largest += largest;
  const struct {
    std::int64_t ns;
    std::string text;
  } cases[] = {
      {0, "0s"},
      {999, "999ns"},                                             // as it is
      {9'999, "9.999us"},                                         // four digits: as it is
      {10'000, "10us"},                                           // five: the fifth dropped
      {12'344, "12.34us"},                                        // below half: down
      {12'345, "12.35us"},                                        // half: up
      {100'009, "100us"},                                         // rounded at the fourth digit, not the fifth
      {100'050, "100.1us"},                                       //
      {6'512'345'678, "6.512s"},                                  //
      {90'125'000'000, "1m30.13s"},                               // half up across the minute
      {-12'345, "-12.35us"},                                      // a negative time as its magnitude
      {max, largest},                                             // rounded as any other, not printed whole
      {std::numeric_limits<std::int64_t>::min(), minus_largest},  // one minus sign
  };
  for (const auto& c : cases) EXPECT_EQ(short_duration(c.ns), c.text) << c.ns;
}

// A merge of files that hold no configuration: the table says so, and the
// page names its seeds as none.
TEST(Golden, no_configuration) {
  EXPECT_EQ(table_text(Summary{}), "No configuration.\n");
  EXPECT_EQ(seeds_of(Summary{}), "none");
}

}  // namespace
}  // namespace bully::explore
