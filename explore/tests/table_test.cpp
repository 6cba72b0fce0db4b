// What the printed table claims, read from the text a user reads: how sure
// each row makes us (what an enumeration covered, the rule of three), for
// rows run whole, in shards, cut short by -runs, and merged from their files;
// the headline's counts and the legend of the switches.
#include "summary.hpp"
#include "summary_json.hpp"
#include "summary_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bully::explore {
namespace {

using SimSetup = Setup;  // GoogleTest's fixtures have a member named Setup.
using namespace std::chrono_literals;

SimSetup failcoor(Policy schedule, std::uint32_t depth) {
  SimSetup s;
  s.config.fail_coordinator = true;
  s.schedule = schedule;
  s.depth = depth;
  return s;
}

// A row of `runs` runs or schedules, every one ending sound, but for the
// properties named, each broken in one run.
Row row(const SimSetup& s, std::uint64_t runs, std::vector<Property> broken = {}) {
  Row r;
  r.setup = s;
  r.runs = runs;
  r.live_coordinators[1] = r.coordinator_is_highest = runs;
  r.seeds = s.schedule == Policy::delays ? std::vector<SeedInterval>{{7, 7}} : seed_block(100, runs);
  for (auto& kind : r.per_run) kind[0] = runs;  // no message of any kind sent
  for (const Property p : broken) {
    PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
    v.runs = 1;
    v.first_seed = s.schedule == Policy::delays ? 7 : 100;
    v.detail = std::string(property_name(p)) + ": made up";
  }
  return r;
}

// Shard `k` of `count` of a delays enumeration.
Row shard(std::uint64_t k, std::uint64_t count, std::uint64_t runs, bool capped = false, std::uint32_t depth = 2,
          std::vector<Property> broken = {}) {
  Row r = row(failcoor(Policy::delays, depth), runs, std::move(broken));
  r.shard_count = count;
  r.shards_done = {k};
  r.capped = capped;
  return r;
}

// The parts written to their files and merged back, as -merge does.
Summary merged(const std::vector<Row>& parts) {
  Summary all;
  for (const Row& p : parts) merge(all, from_json(to_json(Summary{{p}})));
  return all;
}

// The line of the "How sure" list, or "" when the table has none.
std::string sure_line(const Summary& s) {
  const std::string table = table_text(s);
  const auto head = table.find("How sure:\n");
  if (head == std::string::npos) return "";
  const auto from = head + 10;
  return table.substr(from, table.find('\n', from) - from);
}

TEST(Table, how_sure_says_what_a_delays_enumeration_covered) {
  const std::string row_words = "  5 nodes, fc, delays 2, timeout 6s: ";
  const std::string none = "; none broke stuck, agreement, names, normal, whole-log";
  const struct {
    const char* why;
    Summary summary;
    std::string line;
  } cases[] = {
      {"the whole enumeration", Summary{{shard(1, 1, 120)}},
       row_words + "every schedule within 2 delays was run, 120 schedules" + none},
      {"one delay", Summary{{shard(1, 1, 30, false, 1)}},
       "  5 nodes, fc, delays 1, timeout 6s: every schedule within 1 delay was run, 30 schedules" + none},
      {"cut short by -runs", Summary{{shard(1, 1, 120, true)}},
       row_words + "-runs cut the enumeration after 120 schedules: not every schedule within 2 delays was run" + none},
      {"one shard of three", Summary{{shard(2, 3, 40)}},
       row_words + "40 schedules, in 1 of 3 shards: merge the others to have them all" + none},
      {"two shards of three, merged", merged({shard(3, 3, 40), shard(1, 3, 41)}),
       row_words + "81 schedules, in 2 of 3 shards: merge the others to have them all" + none},
      {"every shard, merged", merged({shard(2, 3, 40), shard(3, 3, 40), shard(1, 3, 41)}),
       row_words + "every schedule within 2 delays was run, 121 schedules" + none},
      {"every shard, one of them cut short", merged({shard(1, 3, 41), shard(2, 3, 40, true), shard(3, 3, 40)}),
       row_words + "-runs cut the enumeration after 121 schedules: not every schedule within 2 delays was run" + none},
      {"a property broken", Summary{{shard(1, 1, 120, false, 2, {Property::agreement})}},
       row_words + "every schedule within 2 delays was run, 120 schedules; none broke stuck, names, normal, whole-log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(c.summary.rows.size(), 1u);
    EXPECT_EQ(sure_line(c.summary), c.line);
  }
}

TEST(Table, how_sure_gives_the_rule_of_three_for_what_no_run_broke) {
  const struct {
    const char* why;
    Row r;
    std::string line;  // "" when the table says nothing of how sure
  } cases[] = {
      {"3000 runs, nothing broken", row(failcoor(Policy::random, 0), 3000),
       "  5 nodes, fc, random, timeout 6s: no run of 3000 broke stuck, agreement, names, normal, whole-log: with 95 % "
       "confidence, each breaks in fewer than 3/3000 (0.1 %) of runs"},
      {"7 runs", row(failcoor(Policy::fifo, 0), 7),
       "  5 nodes, fc, fifo, timeout 6s: no run of 7 broke stuck, agreement, names, normal, whole-log: with 95 % "
       "confidence, each breaks in fewer than 3/7 (42.9 %) of runs"},
      {"4 runs: the first bound below every run", row(failcoor(Policy::fifo, 0), 4),
       "  5 nodes, fc, fifo, timeout 6s: no run of 4 broke stuck, agreement, names, normal, whole-log: with 95 % "
       "confidence, each breaks in fewer than 3/4 (75 %) of runs"},
      {"3 runs: no bound at all", row(failcoor(Policy::fifo, 0), 3),
       "  5 nodes, fc, fifo, timeout 6s: no run of 3 broke stuck, agreement, names, normal, whole-log: too few runs to "
       "bound how often each breaks (4 or more give a bound at 95 % confidence)"},
      {"pct, two properties broken", row(failcoor(Policy::pct, 3), 400, {Property::stuck, Property::normal}),
       "  5 nodes, fc, pct 3, timeout 6s: no run of 400 broke agreement, names, whole-log: with 95 % confidence, each "
       "breaks in fewer than 3/400 (0.75 %) of runs"},
      {"every property broken",
       row(failcoor(Policy::random, 0), 50,
           {Property::stuck, Property::agreement, Property::names, Property::normal, Property::whole_log}),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sure_line(Summary{{c.r}}), c.line);
  }
}

// The legend of the switches' short names stands under the table when any
// row has a switch on, whichever it is, and only then.
TEST(Table, the_legend_of_switches_comes_with_any_switch) {
  const std::string legend = "switches: fc -failcoor, fw -failworker, fcv -failcoorvic, fwv -failworkervic\n";
  const auto with = [](auto on) {
    SimSetup s;
    on(s.config);
    return Summary{{row(s, 10)}};
  };
  const struct {
    const char* why;
    Summary summary;
    bool legend;
  } cases[] = {
      {"no switch", with([](Config&) {}), false},
      {"-failcoor", with([](Config& c) { c.fail_coordinator = true; }), true},
      {"-failworker", with([](Config& c) { c.fail_worker = true; }), true},
      {"-failcoorvic", with([](Config& c) { c.fail_coor_during_broadcasting = true; }), true},
      {"-failworkervic", with([](Config& c) { c.fail_worker_during_broadcasting = true; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(table_text(c.summary).find(legend) != std::string::npos, c.legend) << c.why;
}

// The headline's first words: runs and configurations, each in the
// singular for one.
TEST(Table, the_headline_counts_runs_and_configurations) {
  const SimSetup s = failcoor(Policy::random, 0);
  SimSetup other = s;
  other.config.num_nodes = 6;
  const struct {
    Summary summary;
    std::string first_words;
  } cases[] = {
      {Summary{{row(s, 0)}}, "0 runs in 1 configuration; seeds no seeds\n"},
      {Summary{{row(s, 1)}}, "1 run in 1 configuration; seeds 100\n"},
      {Summary{{row(s, 2), row(other, 2)}}, "4 runs in 2 configurations; seeds 100..101\n"},
  };
  for (const auto& c : cases) {
    const std::string h = headline(c.summary);
    EXPECT_EQ(h.substr(0, h.find('\n') + 1), c.first_words);
  }
}

}  // namespace
}  // namespace bully::explore
