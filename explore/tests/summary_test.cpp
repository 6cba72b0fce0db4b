// Summaries of made-up outcomes: sums and percentiles, the JSON form (this
// format and the first), shards merged against one whole exploration,
// threads, the replay lines, and the exit status. Rows are compared field by
// field, so a fault that drops one field from the writer, the reader, a sum
// or a merge names the field it dropped.
#include "summary.hpp"
#include "command_line.hpp"
#include "exploration.hpp"
#include "json.hpp"
#include "summary_json.hpp"
#include "summary_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace bully::explore {
namespace {

// GoogleTest's fixtures have a member named Setup.
using SimSetup = Setup;

using namespace std::chrono_literals;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

SimSetup setup_with(bool failcoor, bool failworker = false) {
  SimSetup s;
  s.config.fail_coordinator = failcoor;
  s.config.fail_worker = failworker;
  s.run_for = 60s;
  s.event_cap = 100'000;
  return s;
}

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A made-up run: every field a function of the configuration and the seed,
// spread enough that sums, histograms and lowest seeds all matter.
Outcome made_up(const SimSetup& s, std::uint64_t seed) {
  const std::uint64_t h = mix(seed * 4 + (s.config.fail_coordinator ? 1 : 0) + (s.config.fail_worker ? 2 : 0));
  Outcome o;
  o.seed = seed;
  o.events = 200 + h % 1000;
  o.cut_off = h % 31 == 0;
  o.simulated = o.cut_off ? Duration(static_cast<std::int64_t>(h % 60'000'000'000)) : s.run_for;
  o.live_coordinators = static_cast<std::int64_t>((h >> 10) % 9 == 0 ? (h >> 14) % 5 : 1);
  o.coordinator_is_highest = o.live_coordinators == 1 && (h >> 17) % 6 != 0;
  o.workers_elsewhere = static_cast<std::int64_t>((h >> 20) % 5 == 0 ? (h >> 23) % 4 : 0);
  // Coarse values, so the histogram holds repeats as simulated times do.
  if (s.config.fail_coordinator) o.failure_to_takeover = std::chrono::milliseconds(6000 + 250 * ((h >> 26) % 40));
  for (std::size_t k = 0; k < 5; ++k) o.messages[k] = (h >> (30 + 5 * k)) % 32;
  if (o.live_coordinators != 1 || !o.coordinator_is_highest) {
    o.violated |= 1u << static_cast<int>(Property::agreement);
    o.details[static_cast<std::size_t>(Property::agreement)] =
        "seed " + std::to_string(seed) + ": " + std::to_string(o.live_coordinators) + " live coordinators";
  }
  // The other properties now and then, each with its words.
  const std::pair<Property, std::uint64_t> rare[] = {
      {Property::stuck, 29}, {Property::names, 7}, {Property::normal, 11}, {Property::whole_log, 13}};
  for (const auto& [p, one_in] : rare)
    if ((h >> (40 + 4 * static_cast<int>(p))) % one_in == 0) {
      o.violated |= 1u << static_cast<int>(p);
      o.details[static_cast<std::size_t>(p)] = std::string(property_name(p)) + ": seed " + std::to_string(seed);
    }
  if (o.violated == 0) o.settled = std::chrono::milliseconds(500 * ((h >> 45) % 20));
  return o;
}

// What a whole exploration of `runs` runs per configuration gives, run in
// the simplest way: one run after another, on this thread.
Summary sequential(const std::vector<SimSetup>& setups, std::uint64_t start, IndexRange range) {
  Summary s = plan_summary(setups, start, range.first, range.count);
  for (std::size_t c = 0; c < setups.size(); ++c)
    for (std::uint64_t i = 0; i < range.count; ++i) s.rows[c].add(made_up(setups[c], start + range.first + i));
  return s;
}

// ---- sums and percentiles ---------------------------------------------------

TEST(Row, adds_outcomes_and_keeps_the_lowest_violating_seed) {
  Row r;
  r.setup = setup_with(true);
  const auto outcome = [](std::uint64_t seed, std::int64_t coordinators, bool highest, std::int64_t elsewhere,
                          std::optional<Duration> takeover, std::optional<Duration> settled, std::uint32_t violated) {
    Outcome o;
    o.seed = seed;
    o.events = seed * 10;
    o.simulated = 60s;
    o.live_coordinators = coordinators;
    o.coordinator_is_highest = highest;
    o.workers_elsewhere = elsewhere;
    o.failure_to_takeover = takeover;
    o.settled = settled;
    o.messages = {seed, 1, 0, 2, 3};
    o.violated = violated;
    o.details.fill("run " + std::to_string(seed));
    o.cut_off = seed == 9;
    return o;
  };
  constexpr std::uint32_t agreement = 1u << static_cast<int>(Property::agreement);
  constexpr std::uint32_t stuck = 1u << static_cast<int>(Property::stuck);
  // Violating seeds arrive out of order: 40 first, then the lower 7.
  r.add(outcome(40, 2, false, 1, 7s, std::nullopt, agreement));
  r.add(outcome(9, 1, true, 0, 8s, 12s, 0));
  r.add(outcome(7, 0, false, 3, std::nullopt, std::nullopt, agreement | stuck));
  r.add(outcome(12, 1, true, 0, 7s, 19s, 0));
  r.add(outcome(100, 5, false, 2, 9s, std::nullopt, agreement));
  r.add(outcome(13, 1, true, 0, std::nullopt, 12s, 0));  // settled, with no coordinator failure

  EXPECT_EQ(r.runs, 6u);
  EXPECT_EQ(r.events, 1810u);
  EXPECT_EQ(r.cut_off, 1u);
  EXPECT_EQ(r.simulated_ns, static_cast<unsigned __int128>(360'000'000'000));
  EXPECT_EQ(r.live_coordinators, (std::array<std::uint64_t, 4>{1, 3, 1, 1}));  // 5 coordinators count as 3+
  EXPECT_EQ(r.coordinator_is_highest, 3u);
  EXPECT_EQ(r.workers_elsewhere, 6u);
  EXPECT_EQ(r.runs_with_workers_elsewhere, 3u);
  EXPECT_EQ(r.messages, (std::array<std::uint64_t, 5>{181, 6, 0, 12, 18}));
  EXPECT_EQ(r.takeover,
            (std::map<std::int64_t, std::uint64_t>{{7'000'000'000, 2}, {8'000'000'000, 1}, {9'000'000'000, 1}}));
  EXPECT_EQ(r.takeover_runs(), 4u);
  // The runs that settled: the longest, and every time with its runs.
  EXPECT_EQ(r.settled_max_ns, 19'000'000'000);
  EXPECT_EQ(r.settled, (std::map<std::int64_t, std::uint64_t>{{12'000'000'000, 2}, {19'000'000'000, 1}}));
  EXPECT_EQ(r.settled_runs(), 3u);
  EXPECT_TRUE(r.settled_known);
  const PropertyCount& a = r.violations[static_cast<std::size_t>(Property::agreement)];
  EXPECT_EQ(a.runs, 3u);
  EXPECT_EQ(a.first_seed, 7u);
  EXPECT_EQ(a.detail, "run 7");
  const PropertyCount& s = r.violations[static_cast<std::size_t>(Property::stuck)];
  EXPECT_EQ(s.runs, 1u);
  EXPECT_EQ(s.first_seed, 7u);
  EXPECT_EQ(r.violations[static_cast<std::size_t>(Property::whole_log)].runs, 0u);
}

TEST(Percentile, nearest_rank_on_exact_counts) {
  using H = std::map<std::int64_t, std::uint64_t>;
  H hundred;
  for (int v = 1; v <= 100; ++v) hundred[v] = 1;
  const struct {
    const char* name;
    H h;
    unsigned p;
    std::int64_t want;
  } cases[] = {
      {"1..100 median", hundred, 50, 50},
      {"1..100 p99", hundred, 99, 99},
      {"1..100 p100", hundred, 100, 100},
      {"1..100 p1", hundred, 1, 1},
      {"two values, lower median", {{10, 1}, {20, 1}}, 50, 10},
      {"two values, p99", {{10, 1}, {20, 1}}, 99, 20},
      {"one value", {{42, 7}}, 99, 42},
      {"weighted p99", {{5, 98}, {7, 1}, {9, 1}}, 99, 7},
      {"weighted median", {{5, 50}, {7, 50}}, 50, 5},
      {"weighted median past half", {{5, 49}, {7, 51}}, 50, 7},
      {"p99 of 101 runs", {{1, 99}, {2, 2}}, 99, 2},  // rank ceil(99.99) = 100
      {"p99 of 99 runs", {{1, 98}, {2, 1}}, 99, 2},   // rank ceil(98.01) = 99
      {"empty", {}, 50, 0},
      {"2^64 runs in all, median", {{1, 1ULL << 63}, {2, (1ULL << 63) - 1}, {3, 1}}, 50, 1},
      {"2^64 runs in all, p99", {{1, 1ULL << 63}, {2, (1ULL << 63) - 1}, {3, 1}}, 99, 2},
      {"2^64 + 1 runs in all, median", {{1, 1ULL << 63}, {2, 1ULL << 63}, {3, 1}}, 50, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(percentile(c.h, c.p), c.want) << c.name;
}

TEST(Row, sums_do_not_depend_on_order_or_grouping) {
  const SimSetup s = setup_with(true, true);
  std::vector<Outcome> outcomes;
  for (std::uint64_t seed = 1000; seed < 1400; ++seed) outcomes.push_back(made_up(s, seed));
  Row forward, backward, grouped;
  for (const Outcome& o : outcomes) forward.add(o);
  for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) backward.add(*it);
  // As threads would: interleaved partial rows, added up last to first.
  std::vector<Row> parts(3);
  for (std::size_t i = 0; i < outcomes.size(); ++i) parts[(i * 7) % 3].add(outcomes[i]);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) grouped.add(*it);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward, grouped);
  EXPECT_GT(forward.violations[static_cast<std::size_t>(Property::agreement)].runs, 0u);  // the fixture bites
}

// ---- seeds -------------------------------------------------------------------

TEST(Seeds, blocks_wrap_past_the_largest_seed) {
  EXPECT_EQ(seed_block(10, 0), (std::vector<SeedInterval>{}));
  EXPECT_EQ(seed_block(10, 5), (std::vector<SeedInterval>{{10, 14}}));
  EXPECT_EQ(seed_block(kMaxU64, 1), (std::vector<SeedInterval>{{kMaxU64, kMaxU64}}));
  EXPECT_EQ(seed_block(kMaxU64 - 1, 4), (std::vector<SeedInterval>{{0, 1}, {kMaxU64 - 1, kMaxU64}}));
}

// ---- every field of a row, by name ---------------------------------------------

// A row's fields as text, each with its name.
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string histogram_text(const std::map<std::int64_t, std::uint64_t>& h) {
  std::string t;
  for (const auto& [ns, runs] : h) t += std::to_string(ns) + "x" + std::to_string(runs) + " ";
  return t;
}

std::string yes(bool b) { return b ? "true" : "false"; }

Fields setup_fields(const SimSetup& s) {
  const Config& c = s.config;
  return {
      {"nodes", std::to_string(c.num_nodes)},
      {"sync", duration_text(c.sync_interval)},
      {"timeout", duration_text(c.timeout)},
      {"delay", duration_text(c.failure_delay)},
      {"failcoor", yes(c.fail_coordinator)},
      {"failworker", yes(c.fail_worker)},
      {"failcoorvic", yes(c.fail_coor_during_broadcasting)},
      {"failworkervic", yes(c.fail_worker_during_broadcasting)},
      {"without", mends_off(c.mends)},
      {"schedule", s.schedule == Policy::fifo ? "fifo" : "random"},
      {"for", duration_text(s.run_for)},
      {"event cost", duration_text(s.event_cost)},
      {"hand-over cost", duration_text(s.hand_over_cost)},
      {"event cap", std::to_string(s.event_cap)},
  };
}

Fields fields(const Row& r) {
  Fields f = setup_fields(r.setup);
  const auto add = [&](std::string name, std::string text) { f.emplace_back(std::move(name), std::move(text)); };
  const auto list = [](const auto& counts) {
    std::string t;
    for (const std::uint64_t n : counts) t += std::to_string(n) + " ";
    return t;
  };
  add("format", std::to_string(r.format));
  std::string seeds;
  for (const SeedInterval& s : r.seeds) seeds += std::to_string(s.first) + ".." + std::to_string(s.last) + " ";
  add("seeds", seeds);
  add("runs", std::to_string(r.runs));
  add("events", std::to_string(r.events));
  add("cut off", std::to_string(r.cut_off));
  add("simulated", json::to_string(r.simulated_ns));
  add("live coordinators", list(r.live_coordinators));
  add("coordinator is highest", std::to_string(r.coordinator_is_highest));
  add("workers elsewhere", std::to_string(r.workers_elsewhere));
  add("runs with workers elsewhere", std::to_string(r.runs_with_workers_elsewhere));
  add("messages", list(r.messages));
  add("take-over histogram", histogram_text(r.takeover));
  add("settled max", std::to_string(r.settled_max_ns));
  add("settled histogram", histogram_text(r.settled));
  add("settled known", yes(r.settled_known));
  std::string per_run;
  for (const auto& kind : r.per_run)
    for (const auto& [count, runs] : kind) per_run += std::to_string(count) + "x" + std::to_string(runs) + " ";
  add("messages per run", per_run);
  add("messages per run known", yes(r.per_run_known));
  for (int p = 0; p < property_count; ++p) {
    const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
    const std::string name = property_name(static_cast<Property>(p));
    add(name + " runs", std::to_string(v.runs));
    add(name + " first seed", std::to_string(v.first_seed));
    add(name + " detail", v.detail);
  }
  return f;
}

// The fields of `r` (of its figures only, past its configuration, when
// `figures_only`) that still hold the value of an empty row's.
std::vector<std::string> unset_fields(const Row& r, bool figures_only = false) {
  const Fields empty = fields(Row{}), got = fields(r);
  std::vector<std::string> names;
  for (std::size_t i = figures_only ? setup_fields(r.setup).size() : 0; i < got.size(); ++i)
    if (got[i].second == empty[i].second) names.push_back(got[i].first);
  return names;
}

void expect_same_fields(const Fields& got, const Fields& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(got[i].second, want[i].second) << where << ": " << want[i].first;
}

void expect_same(const Summary& got, const Summary& want, const std::string& where) {
  ASSERT_EQ(got.rows.size(), want.rows.size()) << where;
  for (std::size_t r = 0; r < want.rows.size(); ++r)
    expect_same_fields(fields(got.rows[r]), fields(want.rows[r]), where + ", row " + std::to_string(r + 1));
}

// A configuration with every field away from its default: every switch on,
// two mends off, both costs, the largest event cap the command line takes.
SimSetup rich_setup() {
  SimSetup s;
  Config& c = s.config;
  c.num_nodes = 1000;
  c.sync_interval = 1500ms;
  c.timeout = 7s;
  c.failure_delay = 90s;
  c.fail_coordinator = c.fail_worker = c.fail_coor_during_broadcasting = c.fail_worker_during_broadcasting = true;
  c.mends = *mends_without("step-down,one-run");
  s.schedule = Policy::fifo;
  s.run_for = 150s;
  s.event_cost = 3ns;
  s.hand_over_cost = 1ms;
  s.event_cap = std::numeric_limits<std::int64_t>::max();
  return s;
}

constexpr std::uint32_t bit(Property p) { return 1u << static_cast<int>(p); }
constexpr std::uint32_t stuck = bit(Property::stuck), agreement = bit(Property::agreement),
                        names = bit(Property::names), normal = bit(Property::normal),
                        whole_log = bit(Property::whole_log);

// One made-up run, by what its row counts of it.
struct Run {
  std::uint64_t seed;
  std::int64_t coordinators;
  bool highest;
  std::int64_t elsewhere;
  std::optional<Duration> takeover, settled;
  std::uint32_t violated;
  bool cut_off;
};

Outcome outcome_of(const Run& r) {
  Outcome o;
  o.seed = r.seed;
  o.events = 1000 + r.seed % 1000;
  o.cut_off = r.cut_off;
  // Six runs sum past 64 bits.
  o.simulated = Duration(std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(r.seed % 1000));
  o.live_coordinators = r.coordinators;
  o.coordinator_is_highest = r.highest;
  o.workers_elsewhere = r.elsewhere;
  o.failure_to_takeover = r.takeover;
  o.settled = r.settled;
  for (std::size_t k = 0; k < o.messages.size(); ++k) o.messages[k] = 1 + (r.seed + k) % 9;
  o.violated = r.violated;
  for (int p = 0; p < property_count; ++p)
    if (o.violates(static_cast<Property>(p)))
      o.details[static_cast<std::size_t>(p)] = std::string(property_name(static_cast<Property>(p))) + ": run " +
                                               std::to_string(r.seed) +
                                               ", quote \" backslash \\ newline \n tab \t bell \a \xC3\xA9 end";
  return o;
}

// Two parts of the runs of one configuration, each of which sets every
// figure of a row; the second holds the longest settle time and the lowest
// seed that broke each property, so a merge must take every figure from
// both parts (and the words from the second).
const Run part_a[] = {
    {100, 1, true, 0, 12s, 3s, 0, false},
    {101, 0, false, 2, 13s, std::nullopt, agreement | names | normal, false},
    {102, 2, false, 1, std::nullopt, std::nullopt, agreement | stuck, true},
    {103, 3, false, 0, 12s, std::nullopt, agreement | whole_log, false},
    {104, 1, true, 0, 14s, 5s, 0, false},
    {kMaxU64, 5, false, 3, 12s, std::nullopt, stuck | agreement | names | normal | whole_log, false},
};
const Run part_b[] = {
    {5, 1, true, 0, 12s, 19s, 0, false},
    {6, 2, false, 1, 17s, std::nullopt, agreement | names, false},
    {7, 1, false, 1, std::nullopt, std::nullopt, agreement, false},
    {8, 0, false, 0, std::nullopt, std::nullopt, stuck | normal | whole_log, true},
    {9, 4, false, 2, 12s, std::nullopt, agreement, false},
    {10, 1, true, 0, 13s, 5s, 0, false},
};

Summary rich_summary(std::vector<const Run*> runs, std::vector<SeedInterval> seeds) {
  Row r;
  r.setup = rich_setup();
  r.seeds = std::move(seeds);
  for (const Run* run : runs) r.add(outcome_of(*run));
  return Summary{{r}};
}
Summary rich_a() {
  return rich_summary({&part_a[0], &part_a[1], &part_a[2], &part_a[3], &part_a[4], &part_a[5]},
                      {{100, 104}, {kMaxU64, kMaxU64}});
}
Summary rich_b() {
  return rich_summary({&part_b[0], &part_b[1], &part_b[2], &part_b[3], &part_b[4], &part_b[5]}, {{5, 10}});
}
// Both parts, run by run.
Summary rich_whole() {
  std::vector<const Run*> all;
  for (const Run& r : part_a) all.push_back(&r);
  for (const Run& r : part_b) all.push_back(&r);
  return rich_summary(all, {{5, 10}, {100, 104}, {kMaxU64, kMaxU64}});
}

TEST(Row, the_rich_fixtures_set_every_field) {
  // A row of this format knows its settle times and messages per run; the
  // first format's fixture (below) sets those.
  for (const Summary& s : {rich_a(), rich_b(), rich_whole()})
    EXPECT_EQ(unset_fields(s.rows[0]), (std::vector<std::string>{"format", "settled known", "messages per run known"}));
  EXPECT_GT(rich_whole().rows[0].simulated_ns >> 64, 0u);
}

// ---- JSON --------------------------------------------------------------------

TEST(Json, round_trips_every_field) {
  Summary s = sequential({setup_with(false), setup_with(true), setup_with(true, true)}, kMaxU64 - 20, {0, 50});
  s.rows.push_back(rich_whole().rows[0]);
  const std::string text = to_json(s);
  expect_same(from_json(text), s, "read back");
  EXPECT_EQ(to_json(from_json(text)), text);
  // Other readers must take it too: a strict parser would reject a raw
  // control character or a byte that is not UTF-8, which comes back as
  // U+FFFD.
  for (const char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  Summary odd = s;
  odd.rows.back().violations[0].detail = "byte \xFF end";
  const std::string odd_text = to_json(odd);
  EXPECT_EQ(odd_text.find("\xFF"), std::string::npos);
  EXPECT_EQ(from_json(odd_text).rows.back().violations[0].detail, "byte \xEF\xBF\xBD end");
}

// A summary of the first format, as that version wrote it: no settle times
// but the longest, no bound, and no "names" or "normal".
const char* const format_1 = R"({
  "tool": "bully-explore",
  "format": 1,
  "configurations": [
    {
      "nodes": 3, "sync_ns": 1000000000, "timeout_ns": 6000000000, "delay_ns": 4000000000,
      "failcoor": true, "failworker": false, "failcoorvic": false, "failworkervic": true,
      "schedule": "random", "run_for_ns": 95000000000, "event_cost_ns": 0, "hand_over_cost_ns": 0, "event_cap": 150000, "without": "",
      "seeds": [[7, 10]],
      "runs": 4, "events": 683, "cut_off": 0, "simulated_ns": 380000000000,
      "live_coordinators": [0, 4, 0, 0], "coordinator_is_highest": 4,
      "workers_elsewhere": 0, "runs_with_workers_elsewhere": 0,
      "messages": {"ELECT": 19, "ACK": 6, "VICTORY": 12, "SYNC": 356, "STOP": 28},
      "failure_to_takeover_ns": [[11000000000, 1], [12000000000, 1], [17000000000, 1], [18000000000, 1]],
      "settled_max_ns": 7000000000,
      "violations": {}
    }
  ]
}
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(Json, reads_the_first_format_and_never_sums_it_with_this_one) {
  Row want;
  Config& c = want.setup.config;
  c.num_nodes = 3;
  c.fail_coordinator = c.fail_worker_during_broadcasting = true;
  want.setup.run_for = 95s;
  want.setup.event_cap = 150'000;
  want.format = 1;
  want.seeds = {{7, 10}};
  want.runs = 4;
  want.events = 683;
  want.simulated_ns = 380'000'000'000;
  want.live_coordinators = {0, 4, 0, 0};
  want.coordinator_is_highest = 4;
  want.messages = {19, 6, 12, 356, 28};
  want.takeover = {{11'000'000'000, 1}, {12'000'000'000, 1}, {17'000'000'000, 1}, {18'000'000'000, 1}};
  want.settled_max_ns = 7'000'000'000;
  want.settled_known = false;  // only the longest was kept
  want.per_run_known = false;  // nor any messages per run
  const Summary old = from_json(format_1);
  expect_same(old, Summary{{want}}, "the first format");
  // Written again, it stays in its format, byte for byte.
  EXPECT_EQ(to_json(old), format_1);
  // So does a configuration of that format that no run was made of.
  Row none;
  none.setup = want.setup;
  none.format = 1;
  none.settled_known = none.per_run_known = false;
  try {
    expect_same(from_json(to_json(Summary{{none}})), Summary{{none}}, "no run, the first format");
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << "no run, the first format: refused: " << e.what();
  }

  // Two summaries of that format add up, their settle times still unknown.
  const std::string later = replaced(format_1, "[[7, 10]]", "[[11, 14]]");
  Summary both = old;
  merge(both, from_json(later));
  want.seeds = {{7, 14}};
  want.runs = 8;
  want.events *= 2;
  want.simulated_ns *= 2;
  want.live_coordinators = {0, 8, 0, 0};
  want.coordinator_is_highest = 8;
  for (std::uint64_t& m : want.messages) m *= 2;
  for (auto& [ns, runs] : want.takeover) runs *= 2;
  expect_same(both, Summary{{want}}, "two of the first format");
  EXPECT_NE(table_text(both).find("  fc+fwv  "), std::string::npos);

  // Runs of this format, of the same configuration and other seeds, are
  // never summed with them, however the older ones were read or written.
  SimSetup same = want.setup;
  const Summary now = sequential({same}, 100, {0, 4});
  for (const Summary& first : {old, both, from_json(to_json(both))}) {
    Summary into = now;
    EXPECT_THROW(merge(into, first), MergeError);
    EXPECT_EQ(into, now);
    Summary into_old = first;
    EXPECT_THROW(merge(into_old, now), MergeError);
  }
  // That format had no "names" nor "normal".
  for (const char* p : {"names", "normal"})
    EXPECT_THROW(from_json(replaced(format_1, "\"violations\": {}",
                                    std::string("\"violations\": {\"") + p +
                                        "\": {\"runs\": 1, \"first_seed\": 7, \"detail\": \"x\"}}")),
                 MergeError)
        << p;
}

// Each case's text is refused, in words that hold `prefix` and its error.
template <class Cases>
void expect_refused(const Cases& cases, const std::string& prefix = "") {
  for (const auto& c : cases) {
    try {
      from_json(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(prefix + c.error), std::string::npos) << c.name << " gave: " << e.what();
    }
  }
}

TEST(Json, refuses_what_is_no_summary_or_does_not_add_up) {
  const std::string good = to_json(sequential({setup_with(true)}, 100, {0, 40}));
  ASSERT_NO_THROW(from_json(good));
  const auto edit = [&](const std::string& from, const std::string& to) { return replaced(good, from, to); };
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"empty", "", "unexpected end"},
      {"cut short", good.substr(0, good.size() / 2), ""},
      {"not ours", R"({"tool": "other", "configurations": []})", "not a bully-explore summary"},
      {"a later format", edit("\"format\": 2", "\"format\": 3"), "format"},
      {"fewer runs than seeds", edit("\"runs\": 40", "\"runs\": 39"), "seeds are not as many as its runs"},
      {"seeds out of order", edit("[[100, 139]]", "[[120, 139], [100, 110]]"), "out of order"},
      {"seed range backwards", edit("[[100, 139]]", "[[139, 100]]"), "ends before it starts"},
      {"unknown property", edit("\"agreement\"", "\"liveness\""), "unknown property \"liveness\""},
      {"negative time", edit("\"timeout_ns\": 6000000000", "\"timeout_ns\": -1"), "negative"},
      {"fraction", edit("\"events\": ", "\"events\": 0.5, \"x\": "), "whole number"},
      {"missing field", edit("\"cut_off\"", "\"cut\""), "missing \"cut_off\""},
      {"text after", good + "{}", "expected end of input"},
      {"schedule", edit("\"random\"", "\"lifo\""), "unknown schedule"},
      // to_json writes such bytes as U+FFFD, so taking them would read back another summary
      {"bytes that are not UTF-8", edit("\"random\"", "\"rand\xFFom\""), "ill-formed UTF-8"},
      // its replay line could not be read back
      // its replay line would name another schedule than the row's
      {"pct without a depth", edit("\"schedule\": \"random\"", "\"schedule\": \"pct\""),
       "\"depth\" of a pct schedule is not 1 to 64"},
      {"a depth under random", edit("\"schedule\": \"random\"", "\"depth\": 2, \"schedule\": \"random\""),
       "\"depth\" goes with the delays and pct schedules only"},
      {"event cap past -max-events", edit("\"event_cap\": ", "\"event_cap\": 9223372036854775808, \"was\": "),
       "\"event_cap\" is more than -max-events takes"},
      {"judged by another bound", edit("\"settle_bound_ns\": 28000000000", "\"settle_bound_ns\": 56000000000"),
       "other bounds"},
      {"a run too many per run",
       edit("\"messages_per_run\": {\"ELECT\": [", "\"messages_per_run\": {\"ELECT\": [[999, 1], "),
       "messages per run do not add up"},
      // a merge would not know which of the two to add to
      {"a configuration twice",
       to_json(sequential({setup_with(true), setup_with(false), setup_with(true)}, 100, {0, 40})),
       "configuration 3 repeats configuration 1"},
      {"a configuration twice, not the first",
       to_json(sequential({setup_with(false), setup_with(true), setup_with(true)}, 100, {0, 40})),
       "configuration 3 repeats configuration 2"},
  };
  expect_refused(cases);
}

// A signed field reads to the very ends of its range and no further; text
// that is no JSON is refused in the parser's words, with nothing before them
// (the file's name goes first when -merge says it).
TEST(Json, a_signed_field_at_its_ends_and_text_that_is_no_json) {
  SimSetup seven = setup_with(true);
  seven.config.num_nodes = 7;
  const std::string good = to_json(sequential({seven}, 100, {0, 40}));
  ASSERT_NE(good.find("\"nodes\": 7,"), std::string::npos);
  const auto nodes = [&](const std::string& n) { return replaced(good, "\"nodes\": 7,", "\"nodes\": " + n + ","); };
  EXPECT_EQ(from_json(nodes("9223372036854775807")).rows[0].setup.config.num_nodes,
            std::numeric_limits<std::int64_t>::max());
  // The lowest is read as a number, and only then found too few nodes.
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } past[] = {{"one past the largest", nodes("9223372036854775808"), "number too large: 9223372036854775808"},
              {"the lowest", nodes("-9223372036854775808"), "\"nodes\" is less than 1"},
              {"one past the lowest", nodes("-9223372036854775809"), "number too small: -9223372036854775809"}};
  expect_refused(past);
  try {
    from_json("{\"tool\": ");
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("parse error at line 1, column 10: ", 0), 0u) << e.what();
  }
}

// A file nested deeper than any summary is refused before its values are
// taken apart, at 65 levels of objects or arrays and not at 64.
TEST(Json, refuses_nesting_past_64_levels) {
  const auto repeat = [](const std::string& t, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += t;
    return o;
  };
  const struct {
    int depth;
    bool taken;
  } cases[] = {{64, true}, {65, false}};
  for (const auto& c : cases) {
    for (const std::string& text : {repeat("[", c.depth) + repeat("]", c.depth),
                                    repeat("{\"x\": ", c.depth - 1) + "{}" + repeat("}", c.depth - 1)}) {
      SCOPED_TRACE(std::to_string(c.depth) + " levels: " + text.substr(0, 12));
      try {
        json::parse(text);
        EXPECT_TRUE(c.taken);
      } catch (const json::Error& e) {
        EXPECT_FALSE(c.taken) << e.what();
        EXPECT_STREQ(e.what(), "nesting too deep");
      }
    }
  }
}

// Summaries of both formats as an earlier build wrote them, beside the
// tables it printed for them (explore/tests/summaries/README.md): each
// reads to that very table, and is written back byte for byte.
TEST(Json, reads_the_summaries_an_earlier_build_wrote) {
  const auto text_of = [](const std::string& name) {
    std::ifstream in(std::string(BULLY_SUMMARIES_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name << " is missing";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  for (const char* name : {"format1", "format2"}) {
    SCOPED_TRACE(name);
    const std::string json = text_of(std::string(name) + ".json");
    const std::string table = text_of(std::string(name) + ".table");
    try {
      const Summary s = from_json(json);
      EXPECT_EQ(table_text(s), table);
      EXPECT_EQ(to_json(s), json);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

// A summary of this format, small enough to check by hand: four runs of
// seeds 7 to 10, every count within its runs, the messages per run adding
// up to the messages, the settle times ending at the longest.
const char* const format_2 = R"({
  "tool": "bully-explore",
  "format": 2,
  "configurations": [
    {
      "nodes": 3, "sync_ns": 1000000000, "timeout_ns": 6000000000, "delay_ns": 4000000000,
      "failcoor": true, "failworker": false, "failcoorvic": false, "failworkervic": false,
      "schedule": "random", "run_for_ns": 95000000000, "event_cost_ns": 0, "hand_over_cost_ns": 0, "event_cap": 150000, "without": "",
      "seeds": [[7, 10]],
      "runs": 4, "events": 800, "cut_off": 1, "simulated_ns": 380000000000,
      "live_coordinators": [0, 3, 1, 0], "coordinator_is_highest": 3,
      "workers_elsewhere": 2, "runs_with_workers_elsewhere": 1,
      "messages": {"ELECT": 9, "ACK": 4, "VICTORY": 4, "SYNC": 40, "STOP": 2},
      "messages_per_run": {"ELECT": [[2, 3], [3, 1]], "ACK": [[1, 4]], "VICTORY": [[1, 4]]},
      "failure_to_takeover_ns": [[6000000000, 2], [7000000000, 1]],
      "settled_max_ns": 12000000000, "settled_ns": [[5000000000, 2], [12000000000, 1]],
      "settle_bound_ns": 28000000000, "bounded": true, "normal_judged": true,
      "violations": {
        "agreement": {"runs": 1, "first_seed": 9, "detail": "two coordinators"}
      }
    }
  ]
}
)";

// The same runs as shards of a delays enumeration: of `count` shards, those
// in `shards_done`; the violation found at a schedule of two choices.
std::string as_shard(const std::string& shards_done, const std::string& count = "2") {
  return replaced(
      replaced(format_2, "      \"schedule\": \"random\"",
               "      \"depth\": 2, \"crashes\": 0,\n      \"shard_count\": " + count + ", \"shards_done\": [" +
                   shards_done + "], \"capped\": false,\n      \"schedule\": \"delays\""),
      "\"detail\": \"two coordinators\"}",
      "\"detail\": \"two coordinators\", \"first_choices\": \"3:1,8:2\", \"first_index\": 2}");
}

// A file at the edge of what a summary may hold is read, and written again
// byte for byte: nothing of it was lost or changed on the way.
TEST(Json, takes_a_summary_at_every_edge_and_writes_it_back_unchanged) {
  const auto edit = [](const std::string& from, const std::string& to) { return replaced(format_2, from, to); };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as it is", format_2},
      {"one node", edit("\"nodes\": 3", "\"nodes\": 1")},
      {"pct of depth 64",
       edit("      \"schedule\": \"random\"", "      \"depth\": 64, \"crashes\": 0,\n      \"schedule\": \"pct\"")},
      {"1000 crashes", edit("      \"schedule\"", "      \"depth\": 0, \"crashes\": 1000,\n      \"schedule\"")},
      {"the whole enumeration as its one shard", as_shard("1", "1")},
      {"the last shard of two", as_shard("2")},
      {"both shards of two", as_shard("1, 2")},
      {"seed ranges a seed apart", edit("[[7, 10]]", "[[7, 8], [10, 11]]")},
      {"every run with a take-over", edit("[[6000000000, 2], [7000000000, 1]]", "[[6000000000, 3], [7000000000, 1]]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(to_json(from_json(c.text)), c.text);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

// Each edit alone makes a file that no run of this version could have
// written; each is refused, with words that say what is wrong.
TEST(Json, refuses_a_summary_past_any_edge) {
  const auto edit = [](const std::string& from, const std::string& to) { return replaced(format_2, from, to); };
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"no tool named", R"({"format": 2, "configurations": []})", "not a bully-explore summary"},
      {"format 0", edit("\"format\": 2", "\"format\": 0"), "a summary format this version does not know"},
      {"no node", edit("\"nodes\": 3", "\"nodes\": 0"), "\"nodes\" is less than 1"},
      {"pct of depth 65",
       edit("      \"schedule\": \"random\"", "      \"depth\": 65, \"crashes\": 0,\n      \"schedule\": \"pct\""),
       "\"depth\" of a pct schedule is not 1 to 64"},
      {"1001 crashes", edit("      \"schedule\"", "      \"depth\": 0, \"crashes\": 1001,\n      \"schedule\""),
       "\"crashes\" is not 0 to 1000"},
      {"crashes below 0", edit("      \"schedule\"", "      \"depth\": 0, \"crashes\": -1,\n      \"schedule\""),
       "\"crashes\" is not 0 to 1000"},
      {"no shard done", as_shard(""), "its shards are out of range"},
      {"shard 0", as_shard("0"), "its shards are out of range"},
      {"shard 3 of 2", as_shard("3"), "its shards are out of range"},
      {"shards of none", as_shard("1", "0"), "its shards are out of range"},
      {"seed ranges sharing a seed", edit("[[7, 10]]", "[[7, 8], [8, 9]]"), "seed ranges out of order"},
      {"seed ranges that touch", edit("[[7, 10]]", "[[7, 8], [9, 10]]"), "seed ranges out of order"},
      {"an entry of messages per run with no run", edit("[[2, 3], [3, 1]]", "[[2, 3], [3, 1], [9, 0]]"),
       "a messages-per-run entry is empty or repeated"},
      {"an entry of messages per run twice", edit("\"ACK\": [[1, 4]]", "\"ACK\": [[1, 2], [1, 2]]"),
       "a messages-per-run entry is empty or repeated"},
      {"messages per run that miss messages", edit("[[2, 3], [3, 1]]", "[[2, 3], [4, 1]]"),
       "its messages per run do not add up to its runs and messages"},
      {"a take-over entry of three numbers", edit("[[6000000000, 2], [7000000000, 1]]", "[[6000000000, 2, 1]]"),
       "a take-over entry is not [nanoseconds, runs]"},
      {"a take-over entry of no run", edit("[[6000000000, 2], [7000000000, 1]]", "[[6000000000, 2], [7000000000, 0]]"),
       "a take-over entry is empty or repeated"},
      {"a take-over entry twice", edit("[[6000000000, 2], [7000000000, 1]]", "[[6000000000, 1], [6000000000, 1]]"),
       "a take-over entry is empty or repeated"},
      {"more take-overs than runs", edit("[[6000000000, 2], [7000000000, 1]]", "[[6000000000, 1], [7000000000, 45]]"),
       "its counts exceed its runs"},
      {"take-overs past 2^64",
       edit("[[6000000000, 2], [7000000000, 1]]",
            "[[6000000000, 18446744073709551615], [7000000000, 18446744073709551615]]"),
       "its counts exceed its runs"},
      {"a settle time entry twice", edit("[[5000000000, 2], [12000000000, 1]]", "[[12000000000, 1], [12000000000, 1]]"),
       "a settle time entry is empty or repeated"},
      {"more settle times than runs",
       edit("[[5000000000, 2], [12000000000, 1]]", "[[5000000000, 4], [12000000000, 1]]"),
       "its counts exceed its runs"},
      {"more runs with the highest than with one coordinator",
       edit("\"coordinator_is_highest\": 3", "\"coordinator_is_highest\": 4"), "its counts exceed its runs"},
      {"more runs cut off than runs", edit("\"cut_off\": 1", "\"cut_off\": 5"), "its counts exceed its runs"},
      {"more runs with workers elsewhere than runs",
       edit("\"runs_with_workers_elsewhere\": 1", "\"runs_with_workers_elsewhere\": 5"), "its counts exceed its runs"},
      {"a property broken in no run", edit("{\"runs\": 1, \"first_seed\": 9", "{\"runs\": 0, \"first_seed\": 9"),
       "property \"agreement\" has a count out of range"},
      {"a property broken in more runs than ran",
       edit("{\"runs\": 1, \"first_seed\": 9", "{\"runs\": 5, \"first_seed\": 9"),
       "property \"agreement\" has a count out of range"},
  };
  expect_refused(cases);
  // Every property, the first and the last as much as the others.
  struct Case {
    std::string name, text, error;
  };
  std::vector<Case> each;
  for (int k = 0; k < property_count; ++k) {
    const std::string p = property_name(static_cast<Property>(k));
    each.push_back({p + " broken in more runs than ran",
                    edit("\"agreement\": {\"runs\": 1,", "\"" + p + "\": {\"runs\": 5,"),
                    "property \"" + p + "\" has a count out of range"});
  }
  expect_refused(each);
}

// A field of the wrong kind, or missing, is refused in words that name it
// and say what it must be: one case for each kind of field of a row.
TEST(Json, refuses_a_field_of_the_wrong_kind_naming_it) {
  const auto edit = [](const std::string& from, const std::string& to) { return replaced(format_2, from, to); };
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"a count as text", edit("\"runs\": 4", "\"runs\": \"4\""), "\"runs\": expected a whole number"},
      {"a node count as true", edit("\"nodes\": 3", "\"nodes\": true"), "\"nodes\": expected a whole number"},
      {"a time as a fraction", edit("\"timeout_ns\": 6000000000", "\"timeout_ns\": 6e9"),
       "\"timeout_ns\": expected a whole number"},
      {"a switch as a number", edit("\"failcoor\": true", "\"failcoor\": 1"), "\"failcoor\": expected true or false"},
      {"a schedule as a number", edit("\"random\"", "2"), "\"schedule\": expected a string"},
      {"seeds as an object", edit("[[7, 10]]", "{}"), "\"seeds\": expected an array"},
      {"a negative 128-bit total", edit("380000000000", "-380000000000"),
       "\"simulated_ns\": expected a whole number of at least 0"},
      {"a 128-bit total past 128 bits", edit("380000000000", "340282366920938463463374607431768211456"),
       "\"simulated_ns\": number too large"},
      {"messages as a list", edit("{\"ELECT\": 9, \"ACK\": 4, \"VICTORY\": 4, \"SYNC\": 40, \"STOP\": 2}", "[9]"),
       "\"messages\": expected an object"},
      {"a histogram as null", edit("[[6000000000, 2], [7000000000, 1]]", "null"),
       "\"failure_to_takeover_ns\": expected an array"},
      {"settle times as text", edit("[[5000000000, 2], [12000000000, 1]]", "\"\""),
       "\"settled_ns\": expected an array"},
      {"a bound's flag as text", edit("\"bounded\": true", "\"bounded\": \"true\""),
       "\"bounded\": expected true or false"},
      {"a violation's detail as a number", edit("\"detail\": \"two coordinators\"", "\"detail\": 2"),
       "property \"agreement\": \"detail\": expected a string"},
      {"a violation without its first seed", edit("\"first_seed\": 9, ", ""),
       "property \"agreement\": missing \"first_seed\""},
      {"the second format without its bound", edit("\"settle_bound_ns\": 28000000000, ", ""),
       "missing \"settle_bound_ns\""},
  };
  expect_refused(cases, "configuration 1: ");
}

// ---- shards, merges and threads ------------------------------------------------

TEST(Merge, keeps_every_field_of_both_parts) {
  const Summary whole = rich_whole();
  Summary direct = rich_a();
  merge(direct, rich_b());
  expect_same(direct, whole, "merged");
  Summary other_way = rich_b();
  merge(other_way, rich_a());
  expect_same(other_way, whole, "merged the other way");
  // As -merge does it: from the files.
  Summary read = from_json(to_json(rich_a()));
  merge(read, from_json(to_json(rich_b())));
  expect_same(read, whole, "merged from JSON");
  EXPECT_EQ(table_text(read), table_text(whole));
}

TEST(Merge, shards_in_any_order_equal_the_whole_exploration) {
  const std::vector<SimSetup> setups = {setup_with(false), setup_with(true), setup_with(true, true)};
  const std::uint64_t runs = 103;
  const std::uint64_t seed = kMaxU64 - 50;  // the seeds wrap inside the exploration
  const Summary whole = sequential(setups, seed, {0, runs});

  for (const std::uint64_t n : {2u, 4u, 7u, 200u}) {
    std::vector<std::string> shard_json;
    for (std::uint64_t i = 1; i <= n; ++i)
      shard_json.push_back(to_json(sequential(setups, seed, shard_range(runs, {i, n}))));
    // Merged through their files, starting from the last shard and going round.
    Summary merged = from_json(shard_json.back());
    for (std::size_t i = 0; i + 1 < shard_json.size(); ++i) merge(merged, from_json(shard_json[(i * 5) % (n - 1)]));
    expect_same(merged, whole, std::to_string(n) + " shards");
    EXPECT_EQ(table_text(merged), table_text(whole)) << n << " shards";
    EXPECT_EQ(to_json(merged), to_json(whole)) << n << " shards";
  }
}

TEST(Merge, refuses_arun_twice_and_keeps_other_configurations_apart) {
  const std::vector<SimSetup> setups = {setup_with(false), setup_with(true)};
  const Summary first = sequential(setups, 0, shard_range(100, {1, 2}));
  const Summary second = sequential(setups, 0, shard_range(100, {2, 2}));

  Summary twice = first;
  EXPECT_THROW(merge(twice, first), MergeError);
  EXPECT_EQ(twice, first);  // left alone

  Summary overlapping = first;
  EXPECT_THROW(merge(overlapping, sequential(setups, 49, {0, 2})), MergeError);  // seed 49 in both

  // A configuration of one summary only is a row of its own, after the rows
  // of the first; those of both are summed, those of the first only kept.
  Summary other = first;
  const Summary more = sequential({setup_with(false), setup_with(false, true)}, 1000, {0, 10});
  merge(other, more);
  Summary want = first;
  want.rows[0].add(more.rows[0]);
  want.rows[0].seeds = {{0, 49}, {1000, 1009}};
  want.rows.push_back(more.rows[1]);
  expect_same(other, want, "other configurations");
  // A refusal in any row leaves every row alone, the new ones included.
  Summary before = other;
  EXPECT_THROW(merge(other, sequential({setup_with(true, true), setup_with(false)}, 1005, {0, 2})), MergeError);
  EXPECT_EQ(other, before);

  // Rows are matched by configuration, not by position.
  Summary reordered = sequential({setups[1], setups[0]}, 0, shard_range(100, {2, 2}));
  Summary merged = first;
  merge(merged, reordered);
  Summary in_order = first;
  merge(in_order, second);
  EXPECT_EQ(merged, in_order);
}

// Rows are summed only where every field of the configuration is the same:
// a configuration that differs in any one field stays a row of its own,
// and its replay line names it.
TEST(Merge, sums_only_rows_of_the_very_same_configuration) {
  const auto with = [](auto change) {
    SimSetup s = rich_setup();
    s.schedule = Policy::pct;
    s.depth = 3;
    s.config.crashes = 2;
    change(s);
    return s;
  };
  const SimSetup base = with([](SimSetup&) {});
  const struct {
    const char* field;
    SimSetup other;
  } cases[] = {
      {"nodes", with([](SimSetup& s) { s.config.num_nodes = 999; })},
      {"sync", with([](SimSetup& s) { s.config.sync_interval = 1400ms; })},
      {"timeout", with([](SimSetup& s) { s.config.timeout = 8s; })},
      {"delay", with([](SimSetup& s) { s.config.failure_delay = 91s; })},
      {"failcoor", with([](SimSetup& s) { s.config.fail_coordinator = false; })},
      {"failworker", with([](SimSetup& s) { s.config.fail_worker = false; })},
      {"failcoorvic", with([](SimSetup& s) { s.config.fail_coor_during_broadcasting = false; })},
      {"failworkervic", with([](SimSetup& s) { s.config.fail_worker_during_broadcasting = false; })},
      {"without", with([](SimSetup& s) { s.config.mends = *mends_without("step-down"); })},
      {"schedule", with([](SimSetup& s) { s.schedule = Policy::delays; })},
      {"for", with([](SimSetup& s) { s.run_for = 151s; })},
      {"event cost", with([](SimSetup& s) { s.event_cost = 4ns; })},
      {"hand-over cost", with([](SimSetup& s) { s.hand_over_cost = 2ms; })},
      {"event cap", with([](SimSetup& s) { s.event_cap = 1'000'000; })},
      {"depth", with([](SimSetup& s) { s.depth = 4; })},
      {"crashes", with([](SimSetup& s) { s.config.crashes = 1; })},
  };
  const Summary first = sequential({base}, 0, {0, 10});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Summary merged = first;
    merge(merged, sequential({c.other}, 100, {0, 10}));
    ASSERT_EQ(merged.rows.size(), 2u);
    EXPECT_EQ(merged.rows[0].runs, 10u);
    expect_same_fields(setup_fields(merged.rows[1].setup), setup_fields(c.other), "the other row");
    EXPECT_NE(setup_options(merged.rows[0].setup), setup_options(merged.rows[1].setup));
  }
  Summary same = first;
  merge(same, sequential({base}, 100, {0, 10}));
  ASSERT_EQ(same.rows.size(), 1u);
  EXPECT_EQ(same.rows[0].runs, 20u);
}

// A part that does not know its messages per run or its settle times (a
// file written before they were kept) makes the merge not know them
// either: its file says so and reads back, and its table shows no median.
TEST(Merge, a_part_that_lacks_the_messages_per_run_or_settle_times_makes_them_unknown) {
  const std::string lacking = replaced(
      replaced(replaced(format_2, "[[7, 10]]", "[[11, 14]]"),
               "      \"messages_per_run\": {\"ELECT\": [[2, 3], [3, 1]], \"ACK\": [[1, 4]], \"VICTORY\": [[1, 4]]},\n",
               ""),
      "\"settled_ns\": [[5000000000, 2], [12000000000, 1]]", "\"settled_ns\": null");
  for (const bool lacking_first : {false, true}) {
    SCOPED_TRACE(lacking_first ? "the part that lacks them first" : "the part that lacks them second");
    Summary merged = from_json(lacking_first ? lacking : format_2);
    merge(merged, from_json(lacking_first ? format_2 : lacking));
    ASSERT_EQ(merged.rows.size(), 1u);
    EXPECT_EQ(merged.rows[0].runs, 8u);
    const std::string text = to_json(merged);
    EXPECT_EQ(text.find("messages_per_run"), std::string::npos) << text;
    EXPECT_NE(text.find("\"settled_max_ns\": 12000000000, \"settled_ns\": null,"), std::string::npos) << text;
    try {
      EXPECT_EQ(to_json(from_json(text)), text);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "the merged file is refused: " << e.what();
    }
    // The table's row of times: six take-overs, no median settle time, the
    // longest of both parts.
    EXPECT_NE(
        table_text(merged).find("\n    3  fc        random         6s       6        6s     7s      7s       -  12s    "
                                "28s   200.0"),
        std::string::npos)
        << table_text(merged);
  }
}

// Shards merge only when they are of one enumeration: its seed and its
// number of shards.
TEST(Merge, refuses_shards_of_different_enumerations) {
  const Summary one_of_two = from_json(as_shard("1"));
  const struct {
    const char* name;
    std::string other;
  } cases[] = {
      {"another seed", replaced(as_shard("2"), "[[7, 10]]", "[[8, 11]]")},
      {"another number of shards", as_shard("2", "3")},
  };
  for (const auto& c : cases) {
    Summary merged = one_of_two;
    try {
      merge(merged, from_json(c.other));
      ADD_FAILURE() << c.name << ": merged";
    } catch (const MergeError& e) {
      EXPECT_NE(std::string(e.what()).find("the summaries hold different enumerations of -nodes 3 -failcoor"),
                std::string::npos)
          << c.name << " gave: " << e.what();
    }
    EXPECT_EQ(merged, one_of_two) << c.name;
  }
  // Merged in either order, the file lists the shards in order.
  Summary whole = from_json(as_shard("2"));
  merge(whole, one_of_two);
  EXPECT_TRUE(whole.rows[0].exhausted());
  EXPECT_NE(to_json(whole).find("\"shard_count\": 2, \"shards_done\": [1, 2], \"capped\": false"), std::string::npos)
      << to_json(whole);
}

// Which builds made the runs is information: written and read with the
// summary, listed by a merge (each once) and on its table, and left out of
// every comparison, so that summaries of the same runs by two builds are
// equal.
TEST(Merge, lists_the_builds_of_its_parts_and_compares_their_runs_only) {
  const Build one{"0.1.0", "1a2b3c4"}, other{"0.2.0", "5d6e7f8-dirty"};
  Summary a = rich_a(), b = rich_b();
  a.builds = {one};
  b.builds = {other};
  EXPECT_EQ(from_json(to_json(a)).builds, Builds{one});
  EXPECT_EQ(table_text(a), table_text(rich_a()));  // one build: the table says nothing of it
  EXPECT_EQ(a, rich_a());
  EXPECT_TRUE(from_json(to_json(rich_a())).builds.empty());  // a summary that recorded none

  Summary merged = from_json(to_json(b));
  merge(merged, from_json(to_json(a)));
  Summary more = sequential({setup_with(false)}, 1000, {0, 5});  // another configuration, the same build
  more.builds = {one};
  merge(merged, more);
  EXPECT_EQ(merged.builds, (Builds{one, other}));
  EXPECT_EQ(from_json(to_json(merged)).builds, (Builds{one, other}));
  EXPECT_NE(table_text(merged).find("\nruns made by the builds 0.1.0 (commit 1a2b3c4), 0.2.0 (commit 5d6e7f8-dirty)\n"),
            std::string::npos)
      << table_text(merged);

  const std::string json = to_json(a);
  const std::string bad = json.substr(0, json.find("\"builds\"")) + "\"builds\": [{\"version\": 1}]," +
                          json.substr(json.find("\n  \"configurations\""));
  EXPECT_THROW(from_json(bad), json::Error);
}

TEST(Exploration, threads_and_shards_sum_to_one_sequential_pass) {
  const std::vector<SimSetup> setups = {setup_with(false), setup_with(true), setup_with(true, true)};
  const std::uint64_t runs = 150, start = 77;
  const Summary whole = sequential(setups, start, {0, runs});
  // The runs set every figure of the rows where the coordinator fails.
  for (const std::size_t r : {1u, 2u})
    EXPECT_EQ(unset_fields(whole.rows[r], true),
              (std::vector<std::string>{"format", "settled known", "messages per run known"}))
        << r;
  for (const unsigned jobs : {1u, 2u, 3u}) {
    const std::string threads = std::to_string(jobs) + " threads";
    std::atomic<std::uint64_t> calls{0};
    const RunFn run = [&](const SimSetup& s, std::uint64_t seed) {
      ++calls;
      return made_up(s, seed);
    };
    expect_same(run_exploration(setups, start, {0, runs}, jobs, run), whole, threads);
    // Three shards, each on as many threads, merged from their files.
    Summary merged;
    for (std::uint64_t i = 1; i <= 3; ++i) {
      const Summary shard = from_json(to_json(run_exploration(setups, start, shard_range(runs, {i, 3}), jobs, run)));
      if (i == 1)
        merged = shard;
      else
        merge(merged, shard);
    }
    expect_same(merged, whole, threads + ", 3 shards");
    EXPECT_EQ(calls.load(), 2 * runs * setups.size()) << threads;
  }
}

TEST(Exploration, ticks_while_runs_go_on_and_stops_on_afailing_run) {
  const std::vector<SimSetup> setups = {setup_with(true)};
  // The runs wait until a tick was seen, so at least one tick must come; the
  // wait is bounded so a missing tick fails the test instead of hanging it.
  std::mutex m;
  std::condition_variable cv;
  bool ticked = false;
  std::uint64_t last_tick = 0;
  const Summary s = run_exploration(
      setups, 0, {0, 20}, 2,
      [&](const SimSetup& setup, std::uint64_t seed) {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ticked; }));
        return made_up(setup, seed);
      },
      [&](std::uint64_t done) {
        const std::lock_guard lock(m);
        EXPECT_LE(last_tick, done);
        last_tick = done;
        ticked = true;
        cv.notify_all();
      },
      std::chrono::milliseconds(1));
  EXPECT_EQ(s.rows[0].runs, 20u);
  EXPECT_LE(last_tick, 20u);

  // How soon the other thread stops after a failure depends on the order the
  // threads run in, so only the report is checked here (below, the runs set
  // that order).
  try {
    run_exploration(setups, 500, {0, 1000}, 2, [&](const SimSetup& setup, std::uint64_t seed) {
      if (seed == 503) throw std::runtime_error("out of stacks");
      return made_up(setup, seed);
    });
    ADD_FAILURE() << "a failing run went unreported";
  } catch (const RunFailure& e) {
    EXPECT_NE(std::string(e.what()).find("seed 503"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("out of stacks"), std::string::npos) << e.what();
  }

  // The other thread stops after its current run. Seed 700 fails once the
  // run of 701 has begun on the other thread, and the run of 701 ends only
  // once the thread of 700 has ended (a thread_local's destructor says so):
  // no run starts after them. Each wait is bounded, so that a fault fails
  // the test instead of hanging it.
  struct SaysWhenItsThreadEnds {
    std::promise<void>* ended = nullptr;
    ~SaysWhenItsThreadEnds() {
      if (ended) ended->set_value();
    }
  };
  std::promise<void> began_701, thread_of_700_ended;
  std::shared_future<void> began = began_701.get_future().share();
  std::shared_future<void> ended = thread_of_700_ended.get_future().share();
  std::atomic<int> runs_begun{0};
  EXPECT_THROW(run_exploration(setups, 700, {0, 3}, 2,
                               [&](const SimSetup& setup, std::uint64_t seed) {
                                 ++runs_begun;
                                 if (seed == 700) {
                                   EXPECT_EQ(began.wait_for(std::chrono::seconds(10)), std::future_status::ready);
                                   thread_local SaysWhenItsThreadEnds says;
                                   says.ended = &thread_of_700_ended;
                                   throw std::runtime_error("out of stacks");
                                 }
                                 if (seed == 701) {
                                   began_701.set_value();
                                   EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
                                 }
                                 return made_up(setup, seed);
                               }),
               RunFailure);
  EXPECT_EQ(runs_begun.load(), 2);
}

// ---- the table and the exit status --------------------------------------------

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0, j; i < line.size(); i = j + 1) {
    j = std::min(line.find(' ', i), line.size());
    out.push_back(line.substr(i, j - i));
  }
  return out;
}

// Every switch combination of a configuration whose other fields are all
// away from their defaults, in two shards merged from their files as -merge
// does: each row keeps its switches, and the replay line of its first
// violation, read back as a command line, gives its configuration.
TEST(Table, a_merged_row_keeps_its_switches_and_its_replay_line_gives_its_configuration) {
  CommandLine all;
  all.setup = rich_setup();
  all.all_switches = true;
  const std::vector<SimSetup> setups = configurations(all);
  Summary merged = from_json(to_json(sequential(setups, 0, shard_range(40, {1, 2}))));
  merge(merged, from_json(to_json(sequential(setups, 0, shard_range(40, {2, 2})))));
  const std::string table = table_text(merged);
  const char* const labels[] = {"none",    "fc",         "fw",         "fc+fw",        "fcv",    "fc+fcv",
                                "fw+fcv",  "fc+fw+fcv",  "fwv",        "fc+fwv",       "fw+fwv", "fc+fw+fwv",
                                "fcv+fwv", "fc+fcv+fwv", "fw+fcv+fwv", "fc+fw+fcv+fwv"};
  ASSERT_EQ(merged.rows.size(), std::size(labels));
  for (std::size_t i = 0; i < setups.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    const Row& r = merged.rows[i];
    expect_same_fields(setup_fields(r.setup), setup_fields(setups[i]), "merged");
    EXPECT_NE(table.find("  " + std::string(labels[i]) + "  "), std::string::npos) << table;
    const auto v = std::find_if(r.violations.begin(), r.violations.end(), [](const auto& p) { return p.runs > 0; });
    ASSERT_NE(v, r.violations.end());
    const std::string replay = setup_options(r.setup) + " -replay " + std::to_string(v->first_seed);
    EXPECT_NE(table.find("    replay: bully-explore " + replay + "\n"), std::string::npos) << table;
    const ParseResult back = parse_command_line(words(replay));
    ASSERT_EQ(back.status, ParseStatus::ok) << replay << ": " << back.error;
    expect_same_fields(setup_fields(back.command.setup), setup_fields(setups[i]), replay);
    EXPECT_EQ(back.command.replay, v->first_seed) << replay;
  }
}

TEST(ExitStatus, one_when_any_row_violated_anything) {
  const SimSetup s = setup_with(true);
  Outcome good = made_up(s, 1);
  good.violated = 0;
  Outcome bad = good;
  bad.seed = 2;
  const struct {
    const char* name;
    std::vector<std::uint32_t> violated_by_row;
    int want;
  } cases[] = {
      {"no rows", {}, 0},
      {"clean rows", {0, 0, 0}, 0},
      {"stuck in the last row", {0, 0, 1u << static_cast<int>(Property::stuck)}, 1},
      {"whole-log in the first", {1u << static_cast<int>(Property::whole_log), 0}, 1},
  };
  for (const auto& c : cases) {
    Summary sum;
    for (const std::uint32_t v : c.violated_by_row) {
      Row r;
      r.setup = s;
      r.add(good);
      bad.violated = v;
      r.add(bad);
      sum.rows.push_back(r);
    }
    EXPECT_EQ(exit_status(sum), c.want) << c.name;
    // A merge keeps it: the violation of one part makes the whole fail.
    if (!sum.rows.empty()) {
      Summary clean = sum;
      for (Row& r : clean.rows) {
        r = Row{};
        r.setup = s;
        r.add(good);
        r.seeds = {{50, 50}};
      }
      EXPECT_EQ(exit_status(clean), 0) << c.name;
      merge(clean, sum);
      EXPECT_EQ(exit_status(clean), c.want) << c.name << ", merged";
    }
  }
}

}  // namespace
}  // namespace bully::explore
