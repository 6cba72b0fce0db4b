// The systematic schedules: the enumeration of every schedule within a
// number of delays (each once, split into shards and threads that add up to
// the whole), the seeded priorities of pct, the crashes' window and
// victims, the reduction of a violating schedule to its fewest departures,
// and that reduction end to end through the binaries.
#include "systematic.hpp"
#include "reduction.hpp"
#include "summary_json.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bully::explore {
namespace {

using namespace std::chrono_literals;

explore::Setup delays_setup(std::uint32_t depth) {
  explore::Setup s;
  s.schedule = Policy::delays;
  s.depth = depth;
  return s;
}

// Three tasks on a guided runtime, each writing its letter once: the order
// is the schedule. Taking index i at the first turn costs i delays and
// sends the i tasks before it to the back, so by hand: ABC costs 0; ACB
// (0,1) and BCA (1,0) cost 1; BAC (1,1) and CAB (2,0) cost 2; CBA (2,1)
// costs 3.
Outcome three_letters(RunChoices& c) {
  Guide guide;
  guide.forced = c.forced;
  Runtime rt(Simulated{0, Schedule::guided, {}, {}, &guide});
  std::string order;
  for (const char letter : {'A', 'B', 'C'})
    rt.spawn([&order, letter]() -> Async<> {
      order += letter;
      co_return;
    });
  block_on(rt.sleep_for(1s));
  c.points = guide.points();
  c.made = guide.made();
  Outcome o;
  o.detail = order;
  return o;
}

TEST(Delays, runs_every_order_of_three_tasks_within_the_bound_once) {
  const std::map<std::uint32_t, std::set<std::string>> within = {
      {0, {"ABC"}},
      {1, {"ABC", "ACB", "BCA"}},
      {2, {"ABC", "ACB", "BCA", "BAC", "CAB"}},
      {3, {"ABC", "ACB", "BCA", "BAC", "CAB", "CBA"}},
  };
  for (const auto& [depth, orders] : within) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    std::multiset<std::string> seen;
    const GuidedRunFn run = [&](const explore::Setup&, std::uint64_t, RunChoices& c) {
      Outcome o = three_letters(c);
      seen.insert(o.detail);
      return o;
    };
    const Row row = run_delays(delays_setup(depth), 1, Shard{}, 1000, 1, run);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), orders);
    EXPECT_EQ(seen.size(), orders.size());  // each once
    EXPECT_EQ(row.runs, orders.size());
    EXPECT_TRUE(row.exhausted());
  }
}

// A made-up choice tree, deeper than one can count by hand: point k offers
// 2 + (k + sum of the indices taken before it) % 3 options, and every third
// point is a victim's draw (no delay). A schedule breaks agreement when its
// indices add up to 3 and it takes index 1 at point 4 (none within one
// delay do).
struct Tree {
  static constexpr std::uint64_t points = 9;
  static std::uint32_t options(std::uint64_t k, std::uint32_t taken_sum) { return 2 + (k + taken_sum) % 3; }
  static bool draw(std::uint64_t k) { return k % 3 == 2; }

  static Outcome run(RunChoices& c) {
    c.points.clear();
    c.made.clear();
    std::uint32_t sum = 0;
    std::size_t next = 0;
    bool at4 = false;
    for (std::uint64_t k = 0; k < points; ++k) {
      const std::uint32_t n = options(k, sum);
      std::uint32_t taken = 0;
      if (next < c.forced.size() && c.forced[next].at == k) taken = c.forced[next++].index;
      if (taken >= n) taken = 0;
      c.points.push_back({k, n, taken, draw(k), true, Duration(0), {}, {}});
      if (taken) c.made.push_back({k, taken});
      sum += taken;
      at4 = at4 || (k == 4 && taken == 1);
    }
    Outcome o;
    if (sum == 3 && at4) o.violated = 1u << static_cast<int>(Property::agreement);
    o.details[static_cast<std::size_t>(Property::agreement)] = "made up";
    return o;
  }

  // Schedules within `depth` delays, counted by walking every assignment.
  static std::uint64_t count(std::uint32_t depth, std::uint64_t k = 0, std::uint32_t sum = 0,
                             std::uint32_t delays = 0) {
    if (k == points) return 1;
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < options(k, sum); ++i) {
      const std::uint32_t cost = draw(k) ? 0 : i;
      if (delays + cost <= depth) n += count(depth, k + 1, sum + i, delays + cost);
    }
    return n;
  }
};

TEST(Delays, shards_and_threads_add_up_to_the_whole_enumeration) {
  const GuidedRunFn run = [](const explore::Setup&, std::uint64_t, RunChoices& c) { return Tree::run(c); };
  for (const std::uint32_t depth : {1u, 2u, 3u}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const explore::Setup setup = delays_setup(depth);
    std::vector<Choices> breaking;
    const Row whole =
        run_delays(setup, 1, Shard{}, 1'000'000, 1, [&](const explore::Setup&, std::uint64_t, RunChoices& c) {
          Outcome o = Tree::run(c);
          if (o.violated) breaking.push_back(c.forced);
          return o;
        });
    EXPECT_EQ(whole.runs, Tree::count(depth));
    EXPECT_TRUE(whole.exhausted());
    // The row names the first violating schedule in the enumeration's order.
    const PropertyCount& v = whole.violations[static_cast<std::size_t>(Property::agreement)];
    EXPECT_EQ(v.runs, breaking.size());
    if (!breaking.empty()) {
      EXPECT_EQ(v.first_choices, *std::min_element(breaking.begin(), breaking.end(), enumerated_before));
    }
    // The same on three threads, and as three shards merged through JSON.
    EXPECT_EQ(run_delays(setup, 1, Shard{}, 1'000'000, 3, run), whole);
    Summary merged;
    for (std::uint64_t i = 1; i <= 3; ++i) {
      Summary part;
      part.rows.push_back(run_delays(setup, 1, Shard{i, 3}, 1'000'000, 2, run));
      EXPECT_FALSE(part.rows[0].exhausted());
      part = from_json(to_json(part));
      if (i == 1)
        merged = part;
      else
        merge(merged, part);
    }
    // The same sums and first violations; only the shards it came in, and
    // where in its shard each first violation stood, differ.
    EXPECT_TRUE(merged.rows[0].exhausted());
    Row m = merged.rows[0];
    EXPECT_EQ(m.shards_done, (std::vector<std::uint64_t>{1, 2, 3}));
    m.shard_count = whole.shard_count;
    m.shards_done = whole.shards_done;
    for (std::size_t p = 0; p < m.violations.size(); ++p) m.violations[p].first_index = whole.violations[p].first_index;
    EXPECT_EQ(m, whole);
    EXPECT_THROW(merge(merged, merged), MergeError);  // a shard twice
  }
}

TEST(Delays, a_cap_keeps_the_first_schedules_whatever_the_threads) {
  const GuidedRunFn run = [](const explore::Setup&, std::uint64_t, RunChoices& c) { return Tree::run(c); };
  const explore::Setup setup = delays_setup(3);
  const Row one = run_delays(setup, 1, Shard{}, 40, 1, run);
  EXPECT_EQ(one.runs, 40u);
  EXPECT_TRUE(one.capped);
  EXPECT_FALSE(one.exhausted());
  EXPECT_EQ(run_delays(setup, 1, Shard{}, 40, 4, run), one);
}

// See the test below: the rows of `run`'s enumeration within 2 delays, cut
// by every cap that matters, against the runs the whole enumeration made.
void check_capped_rows(const GuidedRunFn& run) {
  const explore::Setup setup = delays_setup(2);
  std::vector<Choices> order;  // the whole enumeration, in order
  run_delays(setup, 1, Shard{}, 1'000'000, 1, [&](const explore::Setup& s, std::uint64_t seed, RunChoices& c) {
    order.push_back(c.forced);
    return run(s, seed, c);
  });
  // The subtree of each run: the first run's child it descends from.
  std::vector<Choices> tops;
  for (const Choices& c : order)
    if (c.size() == 1) tops.push_back(c);
  const auto subtree = [&](const Choices& c) {
    return static_cast<std::size_t>(std::find(tops.begin(), tops.end(), Choices{c.front()}) - tops.begin());
  };
  for (const std::uint64_t count : {1u, 3u}) {
    for (std::uint64_t index = 1; index <= count; ++index) {
      std::vector<Choices> part;  // the shard's runs, in order
      for (const Choices& c : order)
        if (c.empty() ? index == 1 : subtree(c) % count == index - 1) part.push_back(c);
      // The caps at either side of where each subtree of the shard begins,
      // and of its end.
      std::set<std::uint64_t> caps = {0, 1, part.size() + 1};
      for (std::uint64_t k = 1; k <= part.size(); ++k)
        if (k == part.size() || part[k].size() == 1) caps.insert({k - 1, k, k + 1});
      for (const std::uint64_t cap : caps) {
        SCOPED_TRACE("shard " + std::to_string(index) + "/" + std::to_string(count) + ", cap " + std::to_string(cap));
        Row want;
        want.setup = setup;
        want.seeds = {{1, 1}};
        want.shard_count = count;
        want.shards_done = {index};
        want.capped = cap < part.size() || cap == 0;
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(cap, part.size()); ++k) {
          RunChoices c;
          c.forced = part[k];
          Outcome o = run(setup, 1, c);
          o.choices = part[k];
          o.order = k;
          want.add(o);
        }
        for (const unsigned jobs : {1u, 3u}) {
          SCOPED_TRACE(std::to_string(jobs) + " threads");
          std::atomic<std::uint64_t> made{0};
          const Row row = run_delays(setup, 1, Shard{index, count}, cap, jobs,
                                     [&](const explore::Setup& s, std::uint64_t seed, RunChoices& c) {
                                       ++made;
                                       return run(s, seed, c);
                                     });
          EXPECT_EQ(row, want);
          EXPECT_EQ(row.exhausted(), count == 1 && cap >= part.size());
          // A cap bounds the work too, not only the count: one thread runs
          // whole subtrees until the cap, then the one that crosses it again.
          if (jobs == 1) {
            EXPECT_LE(made, 1 + 3 * cap);
          }
        }
      }
    }
  }
}

// Whatever the cap, the shard and the threads, a row holds the first runs
// of its shard's part of the enumeration, up to the cap: what each run of
// the whole enumeration would add, added in order, with where in the shard
// its first violation stood; and it says it ran every schedule only when
// no cap cut it short. Each schedule's run has an event count of its own, so
// the sums say which runs were counted. Over the made-up tree, and over runs
// where a departure at the last point brings a point more (so that the last
// subtree holds more than one run, and a cap may cross it).
TEST(Delays, a_capped_shard_holds_its_first_runs_and_claims_no_whole_enumeration) {
  const auto events_of = [](const Choices& c) {
    std::uint64_t e = 1;
    for (const Choice& x : c) e += 10 * x.at + x.index;
    return e;
  };
  const auto growing = [](RunChoices& c) {
    const bool more = std::find(c.forced.begin(), c.forced.end(), Choice{1, 1}) != c.forced.end();
    c.points.clear();
    for (std::uint64_t k = 0; k < (more ? 3u : 2u); ++k)
      c.points.push_back({k, 2, 0, false, true, Duration(0), {}, {}});
    return Outcome{};
  };
  for (const bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "the made-up tree" : "a point more after a departure at the last");
    check_capped_rows([&](const explore::Setup&, std::uint64_t, RunChoices& c) {
      Outcome o = tree ? Tree::run(c) : growing(c);
      o.events = events_of(c.forced);
      return o;
    });
  }
  // A configuration with no choice to make has one schedule: the first run.
  const GuidedRunFn one = [](const explore::Setup&, std::uint64_t, RunChoices&) { return Outcome{}; };
  for (const std::uint64_t cap : {0u, 1u, 2u}) {
    const Row row = run_delays(delays_setup(2), 1, Shard{}, cap, 1, one);
    EXPECT_EQ(row.runs, std::min<std::uint64_t>(cap, 1)) << cap;
    EXPECT_EQ(row.exhausted(), cap >= 1) << cap;
  }
}

// A run that cannot be carried out ends the enumeration with its error,
// whichever thread met it; the exploration then says so and exits 3.
TEST(Delays, a_run_that_fails_ends_the_enumeration_with_its_error) {
  for (const unsigned jobs : {1u, 3u}) {
    const GuidedRunFn run = [](const explore::Setup&, std::uint64_t, RunChoices& c) {
      if (c.forced == Choices{{4, 1}}) throw std::runtime_error("out of stacks at 4:1");
      return Tree::run(c);
    };
    try {
      run_delays(delays_setup(2), 1, Shard{}, 1'000'000, jobs, run);
      ADD_FAILURE() << jobs << " threads: no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "out of stacks at 4:1");
    }
  }
  // Every run made that fails is said, even one past the cap that the row
  // would not have kept. Here the first subtree is one run (a departure at
  // point 0 ends the choices) and the second four, so that a thread runs
  // past small caps before the row is cut to them.
  const auto shortcut = [](RunChoices& c) {
    c.points.clear();
    const bool ends = !c.forced.empty() && c.forced.front() == Choice{0, 1};
    for (std::uint64_t k = 0; k < (ends ? 1u : 4u); ++k)
      c.points.push_back({k, 2, 0, false, true, Duration(0), {}, {}});
    return Outcome{};
  };
  const explore::Setup setup = delays_setup(3);
  for (std::uint64_t cap = 1; cap <= 9; ++cap) {
    std::mutex mutex;
    std::vector<Choices> made;
    run_delays(setup, 1, Shard{}, cap, 1, [&](const explore::Setup&, std::uint64_t, RunChoices& c) {
      const std::lock_guard lock(mutex);
      if (std::find(made.begin(), made.end(), c.forced) == made.end()) made.push_back(c.forced);
      return shortcut(c);
    });
    for (const Choices& failing : made) {
      SCOPED_TRACE("cap " + std::to_string(cap) + ", failing " + choices_text(failing));
      EXPECT_THROW(run_delays(setup, 1, Shard{}, cap, 1,
                              [&](const explore::Setup&, std::uint64_t, RunChoices& c) {
                                if (c.forced == failing) throw std::runtime_error("out of stacks");
                                return shortcut(c);
                              }),
                   std::runtime_error);
    }
  }
}

// The index forced at each of the first `points` choice points: the first
// choice listed for the point, 0 where none is.
std::vector<std::uint32_t> first_forced(const Choices& listed, std::uint64_t points) {
  std::vector<std::uint32_t> forced(points, 0);
  std::vector<bool> met(points, false);
  for (const Choice& k : listed)
    if (k.at < points && !met[k.at]) {
      forced[k.at] = k.index;
      met[k.at] = true;
    }
  return forced;
}

// A victim's draw whose point moves: with a departure at point 1 the draw
// is point 7; without it, one more turn comes first, so point 7 is a turn
// and the draw point 8. A run breaks "stuck" when it takes index 1 at point
// 3. The violating run departs at points 1 and 3 and draws index 1 at 7, so
// the reduced run (the departure at 3) meets the draw's entry at a turn. Its
// road ends, lists only the departure it needs, and replays as it says.
TEST(Reduction, ends_where_a_turn_takes_the_entry_of_a_draw_that_moved) {
  const GuidedRunFn run = [](const explore::Setup&, std::uint64_t, RunChoices& c) {
    c.points.clear();
    c.made.clear();
    const std::vector<std::uint32_t> forced = first_forced(c.forced, 12);
    const std::uint64_t draw_at = forced[1] != 0 ? 7 : 8;
    for (std::uint64_t k = 0; k < 12; ++k) {
      c.points.push_back(
          {k, 3, forced[k], k == draw_at, true, Duration(k), "task " + std::to_string(forced[k]), "task 0"});
      if (forced[k]) c.made.push_back({k, forced[k]});
    }
    Outcome o;
    if (forced[3] == 1) o.violated = 1u << static_cast<int>(Property::stuck);
    return o;
  };
  const Reduction r = reduce(delays_setup(3), 1, {{1, 1}, {3, 1}, {7, 1}}, Property::stuck, run);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.choices, (Choices{{3, 1}, {7, 1}}));
  ASSERT_EQ(r.departures.size(), 1u);
  EXPECT_EQ(departure_words(r.departures[0]), "at 3ns task 1 ran before task 0");
  EXPECT_NE(r.replay.find("-replay 1 -choices 3:1,7:1"), std::string::npos) << r.replay;
  // The run of both departures (1); the empty list, then 1:1 and 3:1,
  // which breaks it (3); 3:1 again and set back (2).
  EXPECT_EQ(r.replays, 6u);
  RunChoices again;
  again.forced = r.choices;
  EXPECT_TRUE(run(delays_setup(3), 1, again).violates(Property::stuck));
  RunChoices without;
  without.forced = {{7, 1}};
  EXPECT_FALSE(run(delays_setup(3), 1, without).violates(Property::stuck));
}

TEST(Reduction, leaves_the_one_departure_a_road_needs) {
  // Point 5 taking index 2 breaks it, whatever else the schedule does.
  const GuidedRunFn run = [](const explore::Setup&, std::uint64_t, RunChoices& c) {
    c.points.clear();
    c.made.clear();
    std::size_t next = 0;
    Outcome o;
    for (std::uint64_t k = 0; k < 20; ++k) {
      std::uint32_t taken = 0;
      if (next < c.forced.size() && c.forced[next].at == k) taken = c.forced[next++].index;
      c.points.push_back({k, 3, taken, false, true, Duration(k), "task " + std::to_string(taken), "task 0"});
      if (taken) c.made.push_back({k, taken});
      if (k == 5 && taken == 2) o.violated = 1u << static_cast<int>(Property::names);
    }
    return o;
  };
  const Choices schedule = {{1, 1}, {3, 2}, {5, 2}, {8, 1}, {9, 2}, {13, 1}, {17, 2}};
  const Reduction r = reduce(delays_setup(3), 1, schedule, Property::names, run);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.choices, (Choices{{5, 2}}));
  ASSERT_EQ(r.departures.size(), 1u);
  EXPECT_EQ(departure_words(r.departures[0]), "at 5ns task 2 ran before task 0 and 1 other");
  EXPECT_NE(r.replay.find("-replay 1 -choices 5:2"), std::string::npos) << r.replay;
  // A schedule that does not break it is no road, and is not reported as one.
  EXPECT_FALSE(reduce(delays_setup(3), 1, {{5, 1}}, Property::names, run).found);
}

// A made-up road: twelve turns of three ready tasks each, the eighth (point
// 7) a victim's draw. A run breaks "names" when it departs at point 3, takes
// index 2 at point 9 and draws index 1 at point 7; it breaks "stuck" when
// it takes index 1 at point 6; "normal" when it takes index 1 at point 6
// and index 2 at point 9; "whole-log" when it takes index 1 at point 1,
// index 2 at point 4 and index 1 at point 10. The violating run departs at points 1, 3, 4,
// 6, 9 and 10 and draws index 1. Under the random schedule it takes those
// indices as its own random picks: a run that keeps its trail and one that
// follows it are guided and meet the points; a random run is not. The
// tasks are named only when the run is asked for words.
struct MadeUpRoad {
  static constexpr std::uint64_t points = 12, draw_at = 7;
  static inline const Choices violating = {{1, 1}, {3, 1}, {4, 2}, {6, 1}, {7, 1}, {9, 2}, {10, 1}};
  std::uint64_t calls = 0;

  Outcome run(const explore::Setup& s, RunChoices& c) {
    ++calls;
    const bool guided =
        s.schedule == Policy::delays || c.mode == RunChoices::Mode::follow || c.mode == RunChoices::Mode::forced;
    c.points.clear();
    c.made.clear();
    std::vector<std::uint32_t> taken(points, 0);
    if (guided) {
      for (const Choice& k : c.forced)
        if (k.at < points && k.index < 3) taken[k.at] = k.index;
      if (c.mode == RunChoices::Mode::follow)
        for (std::uint64_t k = 0; k < points && k < c.trail.size(); ++k)
          if (std::none_of(c.forced.begin(), c.forced.end(), [&](const Choice& f) { return f.at == k; }))
            taken[k] = c.trail[k];
      for (std::uint64_t k = 0; k < points; ++k) {
        c.points.push_back({k, 3, taken[k], k == draw_at, true, Duration(k),
                            c.words ? "task " + std::to_string(taken[k]) : "", c.words ? "task 0" : ""});
        if (taken[k]) c.made.push_back({k, taken[k]});
      }
    } else {
      for (const Choice& k : violating) taken[k.at] = k.index;  // the seed's random picks
      if (c.mode == RunChoices::Mode::trail) c.trail = taken;
    }
    Outcome o;
    if (taken[3] >= 1 && taken[9] == 2 && taken[draw_at] == 1) o.violated |= 1u << static_cast<int>(Property::names);
    if (taken[6] == 1) o.violated |= 1u << static_cast<int>(Property::stuck);
    if (taken[6] == 1 && taken[9] == 2) o.violated |= 1u << static_cast<int>(Property::normal);
    if (taken[1] == 1 && taken[4] == 2 && taken[10] == 1) o.violated |= 1u << static_cast<int>(Property::whole_log);
    return o;
  }
};

// The reduced road breaks the property it was reduced for, whichever other
// the run broke; setting back any one of its departures no longer breaks
// it; the draw its replay needs is among its choices, never among its
// departures; and the replays it counts are the runs it made.
TEST(Reduction, keeps_the_same_property_is_one_minimal_and_lists_no_draw) {
  // Delta debugging over the six departures a..f (points 1, 3, 4, 6, 9,
  // 10) for "names", which needs b and e, by hand: the empty list (1 run);
  // halves abc, def (2); quarters a, bc, d, ef (4) and the complement bcdef
  // breaks it (1); thirds b, cd, ef (3), complements cdef and bef, which
  // breaks it (2); halves b, ef (2); thirds b, e, f (3), complements ef, bf
  // and be, which breaks it (3); halves b, e (2): 23 runs. Before them, the
  // run of all six departures (1); after them, the run of b and e and each
  // of them set back (3): 27 replays.
  const struct {
    Policy schedule;
    Property property;
    Choices choices;
    std::vector<std::string> departures;
    std::uint64_t replays;
    std::string replay;
    std::uint64_t runs_before;  // runs made to find the run's own choices
  } cases[] = {
      {Policy::delays,
       Property::names,
       {{3, 1}, {7, 1}, {9, 2}},
       {"at 3ns task 1 ran before task 0", "at 9ns task 2 ran before task 0 and 1 other"},
       27,
       "-nodes 5 -schedule delays -depth 3 -replay 1 -choices 3:1,7:1,9:2",
       1},
      {Policy::random,
       Property::names,
       {{3, 1}, {7, 1}, {9, 2}},
       {"at 3ns task 1 ran before task 0", "at 9ns task 2 ran before task 0 and 1 other"},
       27,
       "-nodes 5 -replay 1 -choices 3:1,7:1,9:2",
       2},
      // d alone, by hand: the six (1); the empty list, abc and def, which
      // breaks it (3); then d of def, which breaks it (1); d again and d set
      // back (2): 7 replays.
      {Policy::delays,
       Property::stuck,
       {{6, 1}, {7, 1}},
       {"at 6ns task 1 ran before task 0"},
       7,
       "-nodes 5 -schedule delays -depth 3 -replay 1 -choices 6:1,7:1",
       1},
      // d and e, by hand: the six (1); the empty list, abc and def, which
      // breaks it (3); halves d, ef (2); thirds d, e, f (3), complements ef,
      // df and de, which breaks it (3); halves d, e (2); de again and each
      // set back (3): 17 replays.
      {Policy::delays,
       Property::normal,
       {{6, 1}, {7, 1}, {9, 2}},
       {"at 6ns task 1 ran before task 0", "at 9ns task 2 ran before task 0 and 1 other"},
       17,
       "-nodes 5 -schedule delays -depth 3 -replay 1 -choices 6:1,7:1,9:2",
       1},
      // a, c and f, none of which a smaller piece holds alone, by hand: the
      // six (1); the empty list, abc and def (3); quarters a, bc, d, ef (4),
      // complements bcdef, adef and abcef, which breaks it (3); thirds a, bc,
      // ef and their complements (6); fifths a, b, c, e, f (5), complements
      // bcef and acef, which breaks it (2); quarters a, c, e, f (4),
      // complements cef, aef and acf, which breaks it (3); thirds a, c, f and
      // their complements (6); acf again and each set back (4): 41 replays.
      {Policy::delays,
       Property::whole_log,
       {{1, 1}, {4, 2}, {7, 1}, {10, 1}},
       {"at 1ns task 1 ran before task 0", "at 4ns task 2 ran before task 0 and 1 other",
        "at 10ns task 1 ran before task 0"},
       41,
       "-nodes 5 -schedule delays -depth 3 -replay 1 -choices 1:1,4:2,7:1,10:1",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(policy_name(c.schedule)) + ", " + property_name(c.property));
    explore::Setup s;
    s.schedule = c.schedule;
    if (c.schedule == Policy::delays) s.depth = 3;
    MadeUpRoad road;
    const GuidedRunFn run = [&](const explore::Setup& setup, std::uint64_t, RunChoices& rc) {
      return road.run(setup, rc);
    };
    const Reduction r = reduce(s, 1, c.schedule == Policy::delays ? MadeUpRoad::violating : Choices{}, c.property, run);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.choices, c.choices);
    std::vector<std::string> words;
    for (const ChoicePoint& p : r.departures) words.push_back(departure_words(p));
    EXPECT_EQ(words, c.departures);
    EXPECT_EQ(r.replay, c.replay);
    EXPECT_EQ(r.replays, c.replays);
    EXPECT_EQ(road.calls, c.runs_before + c.replays);
    // Replayed as its line says, it breaks the same property; with any one
    // departure set back, it does not.
    const auto breaks = [&](const Choices& list) {
      explore::Setup replay = s;
      replay.schedule = Policy::delays;  // a list of choices, taken as it stands
      RunChoices rc;
      rc.forced = list;
      return road.run(replay, rc).violates(c.property);
    };
    EXPECT_TRUE(breaks(r.choices));
    for (const ChoicePoint& d : r.departures) {
      Choices without;
      for (const Choice& k : r.choices)
        if (k.at != d.at) without.push_back(k);
      EXPECT_FALSE(breaks(without)) << d.at;
    }
  }
}

// A departure that lands on a draw: with a departure at point 2 the draw is
// point 9; without it, the draw is point 6, where a departure listed for the
// turn there is taken as the draw's index instead. A run breaks "names" on
// four runs only, by the turns it departs at and the index drawn: the
// violating run (2, 3, 4, 6, 8 and 10, drawing 1 at 9); 2 and 3, drawing 1
// at 9; 3, 4, 8, 9 and 10, drawing 1 at 6; 3, 4, 8 and 9, drawing 0 at 6.
// Delta debugging ends on 3, 4, 6, 8 and 10 (the third run; none of the
// five set back breaks it), whose replay takes the one at 6 as the draw's
// index: it departs at 3, 4, 8 and 10 only. Made sure of from those, 10 set
// back breaks it (the fourth run), and no more: the road departs at 3, 4
// and 8, breaks the property, and setting back any one of them does not.
TEST(Reduction, makes_sure_of_the_road_from_the_departures_its_replay_made) {
  const auto run = [](const explore::Setup&, std::uint64_t, RunChoices& c) {
    c.points.clear();
    c.made.clear();
    const std::vector<std::uint32_t> forced = first_forced(c.forced, 12);
    const std::uint64_t draw_at = forced[2] != 0 ? 9 : 6;
    std::set<std::uint64_t> departs;
    for (std::uint64_t k = 0; k < 12; ++k) {
      c.points.push_back(
          {k, 2, forced[k], k == draw_at, true, Duration(k), "task " + std::to_string(forced[k]), "task 0"});
      if (forced[k]) c.made.push_back({k, forced[k]});
      if (forced[k] && k != draw_at) departs.insert(k);
    }
    const struct {
      std::set<std::uint64_t> departs;
      std::uint32_t drawn;
    } breaking[] = {{{2, 3, 4, 6, 8, 10}, 1}, {{2, 3}, 1}, {{3, 4, 8, 9, 10}, 1}, {{3, 4, 8, 9}, 0}};
    Outcome o;
    for (const auto& b : breaking)
      if (b.departs == departs && b.drawn == forced[draw_at]) o.violated = 1u << static_cast<int>(Property::names);
    return o;
  };
  const explore::Setup s = delays_setup(3);
  const Reduction r = reduce(s, 1, {{2, 1}, {3, 1}, {4, 1}, {6, 1}, {8, 1}, {9, 1}, {10, 1}}, Property::names, run);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.choices, (Choices{{3, 1}, {4, 1}, {8, 1}, {9, 1}}));
  std::vector<std::uint64_t> at;
  for (const ChoicePoint& d : r.departures) at.push_back(d.at);
  EXPECT_EQ(at, (std::vector<std::uint64_t>{3, 4, 8}));
  RunChoices again;
  again.forced = r.choices;
  EXPECT_TRUE(run(s, 1, again).violates(Property::names)) << r.replay;
  for (const ChoicePoint& d : r.departures) {
    RunChoices without;
    for (const Choice& k : r.choices)
      if (k.at != d.at) without.forced.push_back(k);
    EXPECT_FALSE(run(s, 1, without).violates(Property::names)) << r.replay << ", " << d.at << " set back";
  }
}

// Ten departures a..j (points 0 to 9), of which "agreement" needs e and f.
// By hand: the ten (1); the empty list, abcde and fghij (3); quarters ab,
// cde, fg, hij (4) and the complement cdefghij, which breaks it (1); thirds
// cd and efg, which breaks it (2); from halves again: e, fg (2); thirds e,
// f, g (3), complements fg, eg and ef, which breaks it (3); halves e, f
// (2); ef again and each set back (3): 24 replays.
TEST(Reduction, starts_again_from_halves_after_a_piece_breaks) {
  const GuidedRunFn run = [](const explore::Setup&, std::uint64_t, RunChoices& c) {
    c.points.clear();
    c.made.clear();
    std::vector<std::uint32_t> taken(12, 0);
    for (const Choice& k : c.forced)
      if (k.at < 12) taken[k.at] = k.index;
    for (std::uint64_t k = 0; k < 12; ++k) {
      c.points.push_back({k, 2, taken[k], false, true, Duration(k), "task " + std::to_string(taken[k]), "task 0"});
      if (taken[k]) c.made.push_back({k, taken[k]});
    }
    Outcome o;
    if (taken[4] && taken[5]) o.violated = 1u << static_cast<int>(Property::agreement);
    return o;
  };
  Choices ten;
  for (std::uint64_t k = 0; k < 10; ++k) ten.push_back({k, 1});
  const Reduction r = reduce(delays_setup(3), 1, ten, Property::agreement, run);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.choices, (Choices{{4, 1}, {5, 1}}));
  EXPECT_EQ(r.replays, 24u);
}

// A run that does not break the property (its schedule, or its random run
// followed again) is no road, and none is reported.
TEST(Reduction, finds_no_road_where_the_run_does_not_break_the_property) {
  for (const Policy schedule : {Policy::delays, Policy::random}) {
    SCOPED_TRACE(policy_name(schedule));
    explore::Setup s;
    s.schedule = schedule;
    if (schedule == Policy::delays) s.depth = 3;
    MadeUpRoad road;
    const GuidedRunFn run = [&](const explore::Setup& setup, std::uint64_t, RunChoices& rc) {
      return road.run(setup, rc);
    };
    const Choices schedule_list = schedule == Policy::delays ? MadeUpRoad::violating : Choices{};
    const Reduction r = reduce(s, 1, schedule_list, Property::agreement, run);
    EXPECT_FALSE(r.found);
    EXPECT_TRUE(r.replay.empty()) << r.replay;
  }
}

// A real road: without the follow-heartbeat mend the enumeration finds a
// schedule that breaks "names"; its reduction still breaks it, and every
// one of its departures is needed.
TEST(Reduction, a_real_road_reduced_is_one_minimal) {
  explore::Setup s = delays_setup(1);
  s.config.fail_coordinator = true;
  s.config.fail_worker_during_broadcasting = true;
  s.config.mends = *mends_without("follow-heartbeat");
  const GuidedRunFn run = [](const explore::Setup& setup, std::uint64_t seed, RunChoices& c) {
    return run_once(setup, seed, nullptr, nullptr, &c);
  };
  const Row row = run_delays(s, 1, Shard{}, 100'000, 2, run);
  const PropertyCount& v = row.violations[static_cast<std::size_t>(Property::names)];
  ASSERT_GT(v.runs, 0u);
  const Reduction r = reduce(s, v.first_seed, v.first_choices, Property::names, run);
  ASSERT_TRUE(r.found);
  RunChoices again;
  again.forced = r.choices;
  EXPECT_TRUE(run_once(s, 1, nullptr, nullptr, &again).violates(Property::names));
  for (const ChoicePoint& d : r.departures) {
    RunChoices without;
    for (const Choice& c : r.choices)
      if (c.at != d.at) without.forced.push_back(c);
    EXPECT_FALSE(run_once(s, 1, nullptr, nullptr, &without).violates(Property::names)) << d.at;
  }
}

TEST(Pct, a_seed_decides_the_run) {
  explore::Setup s;
  s.config.fail_coordinator = true;
  s.config.fail_worker_during_broadcasting = true;
  s.schedule = Policy::pct;
  s.depth = 3;
  s.pct_steps = pct_steps(s);
  EXPECT_GT(s.pct_steps, 100u);
  const auto choices_of = [&](std::uint64_t seed) {
    RunChoices c;
    const Outcome o = run_once(s, seed, nullptr, nullptr, &c);
    return std::make_pair(o.events, c.made);
  };
  std::set<std::string> distinct;
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    const auto first = choices_of(seed);
    EXPECT_EQ(choices_of(seed), first) << seed;
    EXPECT_FALSE(first.second.empty()) << seed;
    distinct.insert(choices_text(first.second));
  }
  EXPECT_EQ(distinct.size(), 5u);
  // Its choices, replayed as a list, make the same run.
  RunChoices c;
  const Outcome o = run_once(s, 3, nullptr, nullptr, &c);
  RunChoices replay;
  replay.mode = RunChoices::Mode::forced;
  replay.forced = c.made;
  const Outcome again = run_once(s, 3, nullptr, nullptr, &replay);
  EXPECT_EQ(again.events, o.events);
  EXPECT_EQ(replay.made, c.made);
}

// The drops of a pct run of depth D: at D - 1 steps, in order, each drawn
// from the steps of its length (here short ones, so that the draws reach
// both of its ends), and from the seed.
TEST(Pct, a_run_of_depth_d_drops_at_d_minus_1_steps_drawn_over_its_length) {
  explore::Setup s;
  s.config.num_nodes = 4;
  s.config.fail_coordinator = true;
  s.schedule = Policy::pct;
  for (const std::uint64_t length : {1u, 3u}) {
    s.pct_steps = length;
    for (const std::uint32_t depth : {2u, 3u, 8u, 1u}) {
      SCOPED_TRACE("length " + std::to_string(length) + ", depth " + std::to_string(depth));
      s.depth = depth;
      std::set<std::uint64_t> drawn;
      std::set<std::vector<std::uint64_t>> by_seed;
      for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        std::optional<std::vector<std::uint64_t>> steps;
        const Probe probe{[&steps](Simulation&, Logger&) {
          if (const auto* g = dynamic_cast<const Guide*>(Runtime::current()->chooser())) steps = g->change_points;
        }};
        run_once(s, seed, nullptr, &probe);
        ASSERT_TRUE(steps);
        ASSERT_EQ(steps->size(), depth - 1) << "seed " << seed;
        EXPECT_TRUE(std::is_sorted(steps->begin(), steps->end())) << "seed " << seed;
        drawn.insert(steps->begin(), steps->end());
        by_seed.insert(*steps);
      }
      if (depth == 8) {
        std::set<std::uint64_t> every;
        for (std::uint64_t k = 1; k <= length; ++k) every.insert(k);
        EXPECT_EQ(drawn, every);
        EXPECT_EQ(by_seed.size() > 1, length > 1);
      }
    }
  }
}

// With no drop at all (depth 1) the priorities alone decide, and they come
// from the seed: each seed its own run. The crashes' victims come from the
// seed too, under pct as under a replay's forced choices (only the delays
// schedule draws them as choices).
TEST(Pct, the_priorities_and_the_victims_come_from_the_seed) {
  explore::Setup s;
  s.config.num_nodes = 5;
  s.config.fail_coordinator = true;
  s.schedule = Policy::pct;
  s.depth = 1;
  s.pct_steps = pct_steps(s);
  std::set<std::string> runs;
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    RunChoices c;
    run_once(s, seed, nullptr, nullptr, &c);
    runs.insert(choices_text(c.made));
  }
  EXPECT_EQ(runs.size(), 5u);

  s.config.fail_coordinator = false;
  s.config.crashes = 1;
  for (const RunChoices::Mode mode : {RunChoices::Mode::own, RunChoices::Mode::forced}) {
    s.schedule = mode == RunChoices::Mode::own ? Policy::pct : Policy::random;
    SCOPED_TRACE(mode == RunChoices::Mode::own ? "pct" : "forced choices");
    std::set<NodeId> victims;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      RunChoices c;
      c.mode = mode;
      run_once(s, seed, nullptr, nullptr, &c);
      ASSERT_EQ(c.crashes.size(), 1u);
      victims.insert(c.crashes[0].victim);
    }
    EXPECT_GT(victims.size(), 2u);
  }
}

TEST(Crashes, strike_live_nodes_within_their_window) {
  struct Case {
    std::int64_t nodes, crashes;
    bool failcoor;
  } cases[] = {
      {5, 2, false},  // two of five
      {5, 2, true},   // beside the coordinator's failure
      {3, 5, false},  // more crashes than nodes: some may find nobody live
  };
  for (const Case& k : cases) {
    explore::Setup s;
    s.config.num_nodes = k.nodes;
    s.config.crashes = k.crashes;
    s.config.fail_coordinator = k.failcoor;
    const Duration from = s.config.failure_delay, to = from + crash_window(s);
    std::uint64_t found_nobody = 0;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
      SCOPED_TRACE(std::to_string(k.nodes) + " nodes, " + std::to_string(k.crashes) + " crashes, seed " +
                   std::to_string(seed));
      RunChoices c;
      run_once(s, seed, nullptr, nullptr, &c);
      ASSERT_EQ(c.crashes.size(), static_cast<std::size_t>(k.crashes));
      for (const RunChoices::Crashed& x : c.crashes) {
        EXPECT_GE(x.at, from);
        EXPECT_LE(x.at, to);
        if (x.victim < 0)
          ++found_nobody;
        else
          EXPECT_NE(x.before, State::DOWN) << "node " << x.victim;
      }
    }
    if (k.crashes < k.nodes) {
      EXPECT_EQ(found_nobody, 0u);
    }
  }
}

std::string command_output(const std::string& cmd, int& status) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  status = p ? pclose(p) : -1;
  return out;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A violation found with a mend turned off, reduced by the binary; its
// replay line run twice writes the same log byte for byte, breaks the same
// property, and bully-trace (where it is built) draws it.
TEST(Binary, a_reduced_road_replays_byte_for_byte_and_is_drawn) {
  test::TempDir dir;
  const std::string options = "-nodes 5 -failcoor -failworkervic -without follow-heartbeat";
  int status = 0;
  const std::string out = command_output(std::string(BULLY_EXPLORE) + " " + options +
                                             " -schedule delays -depth 1 -runs 100000 -seed 1 -jobs 2 2>/dev/null",
                                         status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  const auto roads = out.find("The smallest roads");
  ASSERT_NE(roads, std::string::npos) << out;
  const auto at = out.find("replay: bully-explore ", roads);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string replay = out.substr(at + 8, out.find('\n', at) - at - 8);
  EXPECT_NE(replay.find(" -choices "), std::string::npos) << replay;
  std::string logs[2], verdicts[2];
  for (int i = 0; i < 2; ++i) {
    const std::filesystem::path log = dir.path() / ("run" + std::to_string(i) + ".txt");
    const std::string cmd = std::string(BULLY_EXPLORE) + replay.substr(std::string("bully-explore").size()) + " -log " +
                            log.string() + " 2>&1 >/dev/null";
    verdicts[i] = command_output(cmd, status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << verdicts[i];
    logs[i] = slurp(log);
  }
  EXPECT_FALSE(logs[0].empty());
  EXPECT_EQ(logs[0], logs[1]);
  EXPECT_NE(verdicts[0].find("violated: names"), std::string::npos) << verdicts[0];
#ifdef BULLY_TRACE
  const std::string trace = command_output(
      "cd " + dir.path().string() + " && " + BULLY_TRACE + " " + (dir.path() / "run0.txt").string() + " 2>&1", status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << trace;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "trace.html")) << trace;
#endif
}

}  // namespace
}  // namespace bully::explore
