// Summaries of made-up outcomes: sums and percentiles, the JSON form, shards
// merged against one whole exploration, threads, and the exit status.
#include "summary.hpp"
#include "command_line.hpp"
#include "exploration.hpp"
#include "json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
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
  if ((h >> 40) % 97 == 0) o.violated |= 1u << static_cast<int>(Property::stuck);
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
                          std::optional<Duration> takeover, std::uint32_t violated) {
    Outcome o;
    o.seed = seed;
    o.events = seed * 10;
    o.simulated = 60s;
    o.live_coordinators = coordinators;
    o.coordinator_is_highest = highest;
    o.workers_elsewhere = elsewhere;
    o.failure_to_takeover = takeover;
    o.messages = {seed, 1, 0, 2, 3};
    o.violated = violated;
    o.details.fill("run " + std::to_string(seed));
    o.cut_off = seed == 9;
    return o;
  };
  constexpr std::uint32_t agreement = 1u << static_cast<int>(Property::agreement);
  constexpr std::uint32_t stuck = 1u << static_cast<int>(Property::stuck);
  // Violating seeds arrive out of order: 40 first, then the lower 7.
  r.add(outcome(40, 2, false, 1, 7s, agreement));
  r.add(outcome(9, 1, true, 0, 8s, 0));
  r.add(outcome(7, 0, false, 3, std::nullopt, agreement | stuck));
  r.add(outcome(12, 1, true, 0, 7s, 0));
  r.add(outcome(100, 5, false, 2, 9s, agreement));

  EXPECT_EQ(r.runs, 5u);
  EXPECT_EQ(r.events, 1680u);
  EXPECT_EQ(r.cut_off, 1u);
  EXPECT_EQ(r.simulated_ns, static_cast<unsigned __int128>(300'000'000'000));
  EXPECT_EQ(r.live_coordinators, (std::array<std::uint64_t, 4>{1, 2, 1, 1}));  // 5 coordinators count as 3+
  EXPECT_EQ(r.coordinator_is_highest, 2u);
  EXPECT_EQ(r.workers_elsewhere, 6u);
  EXPECT_EQ(r.runs_with_workers_elsewhere, 3u);
  EXPECT_EQ(r.messages, (std::array<std::uint64_t, 5>{168, 5, 0, 10, 15}));
  EXPECT_EQ(r.takeover,
            (std::map<std::int64_t, std::uint64_t>{{7'000'000'000, 2}, {8'000'000'000, 1}, {9'000'000'000, 1}}));
  EXPECT_EQ(r.takeover_runs(), 4u);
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

// ---- JSON --------------------------------------------------------------------

Summary rich_summary() {
  const std::vector<SimSetup> setups = {setup_with(false), setup_with(true), setup_with(true, true)};
  Summary s = sequential(setups, kMaxU64 - 20, {0, 50});  // seeds that wrap
  SimSetup odd = setup_with(true);
  odd.config.num_nodes = 1000;
  odd.config.sync_interval = 1500ms;
  odd.config.timeout = 250us;
  odd.config.failure_delay = 0s;
  odd.schedule = Policy::fifo;
  odd.event_cost = 3ns;
  odd.hand_over_cost = 1ms;
  odd.event_cap = std::numeric_limits<std::int64_t>::max();  // the most -max-events takes
  odd.config.mends = *mends_without("step-down,one-run");
  Row r;
  r.setup = odd;
  r.seeds = {{5, 5}, {kMaxU64, kMaxU64}};
  Outcome o = made_up(odd, 5);
  o.violated = (1u << property_count) - 1;
  o.details.fill("quote \" backslash \\ newline \n tab \t bell \a \xC3\xA9 \xFF end");
  r.add(o);
  Outcome p = made_up(odd, kMaxU64);
  p.simulated = Duration(std::numeric_limits<std::int64_t>::max());
  p.settled = Duration(7'000'000'001);
  r.add(p);
  r.simulated_ns += static_cast<unsigned __int128>(kMaxU64) * 4;  // beyond 64 bits
  s.rows.push_back(r);
  return s;
}

TEST(Json, round_trips_every_field) {
  const Summary s = rich_summary();
  const std::string text = to_json(s);
  Summary back = from_json(text);
  // The one byte that is not UTF-8 comes back as U+FFFD; all else is exact.
  const std::string want_detail = "quote \" backslash \\ newline \n tab \t bell \a \xC3\xA9 \xEF\xBF\xBD end";
  for (auto& v : back.rows.back().violations) {
    EXPECT_EQ(v.detail, want_detail);
    v.detail = s.rows.back().violations[0].detail;
  }
  EXPECT_EQ(back, s);
  const std::string again = to_json(from_json(text));
  EXPECT_EQ(to_json(from_json(again)), again);
  // Other readers must take it too: a strict parser would reject a raw
  // control character or a byte that is not UTF-8.
  for (const char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  EXPECT_EQ(text.find("\xFF"), std::string::npos);
}

TEST(Json, refuses_what_is_no_summary_or_does_not_add_up) {
  const std::string good = to_json(sequential({setup_with(true)}, 100, {0, 40}));
  ASSERT_NO_THROW(from_json(good));
  const auto edit = [&](const std::string& from, const std::string& to) {
    const auto at = good.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? good : good.substr(0, at) + to + good.substr(at + from.size());
  };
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
      {"text after", good + "{}", "text after the end"},
      {"schedule", edit("\"random\"", "\"lifo\""), "unknown schedule"},
      // to_json writes such bytes as U+FFFD, so taking them would read back another summary
      {"bytes that are not UTF-8", edit("\"random\"", "\"rand\xFFom\""), "a string that is not UTF-8"},
      // its replay line could not be read back
      {"event cap past -max-events", edit("\"event_cap\": ", "\"event_cap\": 9223372036854775808, \"was\": "),
       "\"event_cap\" is more than -max-events takes"},
  };
  for (const auto& c : cases) {
    try {
      from_json(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << " gave: " << e.what();
    }
  }
}

// ---- shards, merges and threads ------------------------------------------------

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
    EXPECT_EQ(merged, whole) << n << " shards";
    EXPECT_EQ(table_text(merged), table_text(whole)) << n << " shards";
    EXPECT_EQ(to_json(merged), to_json(whole)) << n << " shards";
  }
}

TEST(Merge, refuses_arun_twice_or_other_configurations) {
  const std::vector<SimSetup> setups = {setup_with(false), setup_with(true)};
  const Summary first = sequential(setups, 0, shard_range(100, {1, 2}));
  const Summary second = sequential(setups, 0, shard_range(100, {2, 2}));

  Summary twice = first;
  EXPECT_THROW(merge(twice, first), MergeError);
  EXPECT_EQ(twice, first);  // left alone

  Summary overlapping = first;
  EXPECT_THROW(merge(overlapping, sequential(setups, 49, {0, 2})), MergeError);  // seed 49 in both

  Summary other = first;
  EXPECT_THROW(merge(other, sequential({setup_with(false), setup_with(false, true)}, 1000, {0, 10})), MergeError);
  EXPECT_THROW(merge(other, sequential({setup_with(false)}, 1000, {0, 10})), MergeError);
  EXPECT_EQ(other, first);

  // Rows are matched by configuration, not by position.
  Summary reordered = sequential({setups[1], setups[0]}, 0, shard_range(100, {2, 2}));
  Summary merged = first;
  merge(merged, reordered);
  Summary in_order = first;
  merge(in_order, second);
  EXPECT_EQ(merged, in_order);
}

TEST(Exploration, threads_do_not_change_the_summary) {
  const std::vector<SimSetup> setups = {setup_with(false), setup_with(true), setup_with(true, true)};
  const IndexRange range{10, 150};
  const Summary want = sequential(setups, 77, range);
  for (const unsigned jobs : {1u, 2u, 5u}) {
    std::atomic<std::uint64_t> calls{0};
    const Summary got = run_exploration(setups, 77, range, jobs, [&](const SimSetup& s, std::uint64_t seed) {
      ++calls;
      return made_up(s, seed);
    });
    EXPECT_EQ(got, want) << jobs << " threads";
    EXPECT_EQ(calls.load(), 450u) << jobs << " threads";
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
  // threads run in, so only the report is checked here.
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
}

// ---- the table and the exit status --------------------------------------------

TEST(Table, replay_line_gives_the_same_configuration_back) {
  SimSetup odd = setup_with(true, true);
  odd.config.num_nodes = 12;
  odd.config.sync_interval = 1500ms;
  odd.config.timeout = 2s;
  odd.config.failure_delay = 90s;
  odd.config.fail_coor_during_broadcasting = true;
  odd.schedule = Policy::fifo;
  odd.event_cost = 10us;
  odd.hand_over_cost = 5ns;
  odd.config.mends = *mends_without("coordinator-watch,prompt-stop");
  for (const SimSetup& s : {odd, setup_with(false)}) {
    const Summary summary = sequential({s}, 0, {0, 300});
    // The first line is that of the first property violated.
    const auto& violations = summary.rows[0].violations;
    const auto it = std::find_if(violations.begin(), violations.end(), [](const auto& p) { return p.runs > 0; });
    ASSERT_NE(it, violations.end());
    const PropertyCount& v = *it;
    const std::string table = table_text(summary);
    const std::string prefix = "replay: bully-explore ";
    const auto at = table.find(prefix);
    ASSERT_NE(at, std::string::npos) << table;
    const std::string line = table.substr(at + prefix.size(), table.find('\n', at) - at - prefix.size());
    std::vector<std::string> args;
    for (std::size_t i = 0, j; i < line.size(); i = j + 1) {
      j = std::min(line.find(' ', i), line.size());
      args.push_back(line.substr(i, j - i));
    }
    const ParseResult r = parse_command_line(args);
    ASSERT_EQ(r.status, ParseStatus::ok) << line << ": " << r.error;
    EXPECT_TRUE(same_configuration(r.command.setup, s)) << line;
    EXPECT_EQ(r.command.replay, v.first_seed) << line;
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
