// The choices of a guided run: the -choices list as a user writes it, the
// order the delays schedule enumerates lists in, and the Guide that makes a
// run's choices (forced ones, the window of elections, a followed trail, the
// priorities of pct and their drops, the victims' draws).
#include "choices.hpp"
#include "systematic.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bully::explore {
namespace {

using namespace std::chrono_literals;

TEST(ChoiceList, reads_what_replay_lines_write_and_refuses_anything_else) {
  const struct {
    const char* text;
    std::optional<Choices> list;  // nullopt: refused
  } cases[] = {
      {"", Choices{}},
      {"412:1,977:2", Choices{{412, 1}, {977, 2}}},
      {"0:1", Choices{{0, 1}}},
      {"18446744073709551615:4294967295", Choices{{18446744073709551615ULL, 4294967295u}}},
      {"5", std::nullopt},                       // no index
      {"5:", std::nullopt},                      // an empty index
      {":1", std::nullopt},                      // an empty point
      {"5:1x", std::nullopt},                    // more after the index
      {"5x:1", std::nullopt},                    // more after the point
      {"5:0", std::nullopt},                     // 0 is no departure
      {"5:-1", std::nullopt},                    // no sign
      {"5:4294967296", std::nullopt},            // an index past 32 bits
      {"18446744073709551616:1", std::nullopt},  // a point past 64 bits
      {"5:1,5:2", std::nullopt},                 // one point twice
      {"5:1,3:2", std::nullopt},                 // points out of order
      {"5:1,", std::nullopt},                    // a trailing comma
      {",5:1", std::nullopt},                    // a leading comma
      {"5:1,,6:1", std::nullopt},                // an empty item
      {"5:1;6:1", std::nullopt},                 // another separator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Choices> read = parse_choices(c.text);
    EXPECT_EQ(read, c.list);
    if (read) {
      EXPECT_EQ(choices_text(*read), c.text);  // written back as given
    }
  }
  // A list within a longer text ends where its view ends.
  EXPECT_EQ(parse_choices(std::string_view("5:12,7:1").substr(0, 3)), (Choices{{5, 1}}));
}

TEST(ChoiceList, the_delays_schedule_enumerates_a_list_before_its_extensions_then_by_first_difference) {
  const struct {
    Choices a, b;
    bool before;  // a is enumerated before b
  } cases[] = {
      {{}, {{3, 1}}, true},
      {{{3, 1}}, {}, false},
      {{}, {}, false},
      {{{3, 1}}, {{3, 1}}, false},
      {{{3, 1}}, {{3, 2}}, true},  // the same point: the lower index first
      {{{3, 2}}, {{3, 1}}, false},
      {{{3, 2}}, {{4, 1}}, true},  // an earlier point first, whatever its index
      {{{4, 1}}, {{3, 2}}, false},
      {{{3, 1}}, {{3, 1}, {9, 1}}, true},  // a list before its extension
      {{{3, 1}, {9, 1}}, {{3, 1}}, false},
      {{{3, 1}, {9, 2}}, {{3, 1}, {8, 5}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(choices_text(c.a) + " before " + choices_text(c.b));
    EXPECT_EQ(enumerated_before(c.a, c.b), c.before);
  }
}

// Three tasks A, B and C (serials 0, 1, 2) on a guided runtime, each writing
// its letter once a second for `rounds` seconds: each second's letters are
// that second's order. A second with three tasks ready has two choice points
// (three options, then two); the third turn is no choice. A task that asks
// draws a victim among `draw` at its first turn.
struct Rounds {
  Guide guide;
  Tally tally;
  std::vector<std::string> orders;
  std::uint32_t drawn = 0;

  void run(int rounds, std::size_t draw = 0) {
    Runtime rt(Simulated{0, Schedule::guided, {}, {}, &guide});
    orders.assign(static_cast<std::size_t>(rounds), "");
    for (const char letter : {'A', 'B', 'C'})
      rt.spawn(TaskName{"node %d's turn", letter - 'A' + 1}, [this, &rt, rounds, letter, draw]() -> Async<> {
        if (letter == 'A' && draw) drawn = static_cast<std::uint32_t>(guide.draw(draw));
        for (int r = 0; r < rounds; ++r) {
          orders[static_cast<std::size_t>(r)] += letter;
          if (r + 1 < rounds) co_await rt.sleep_for(1s);
        }
      });
    block_on(rt.sleep_for(std::chrono::seconds(rounds)));
  }
  static Time at(Duration d) { return Runtime::time_origin + d; }
};

TEST(Guide, takes_the_forced_choices_and_says_which_it_could_not) {
  const struct {
    const char* why;
    Choices forced;
    std::vector<std::string> orders;
    Choices made, unused;
    bool strayed;
  } cases[] = {
      {"none", {}, {"ABC", "ABC"}, {}, {}, false},
      // The third at the first point; then the second of the two left.
      {"at the first two points", {{0, 2}, {1, 1}}, {"CBA", "CBA"}, {{0, 2}, {1, 1}}, {}, false},
      // Point 3 is the second of the second second's.
      {"at the last point", {{3, 1}}, {"ABC", "ACB"}, {{3, 1}}, {}, false},
      {"an index one past the options", {{1, 2}}, {"ABC", "ABC"}, {}, {}, true},
      {"an index far past them", {{0, 7}, {2, 1}}, {"ABC", "BCA"}, {{2, 1}}, {}, true},
      {"past the last point", {{1, 1}, {4, 1}, {9, 2}}, {"ACB", "ACB"}, {{1, 1}}, {{4, 1}, {9, 2}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Rounds r;
    r.guide.forced = c.forced;
    r.run(2);
    EXPECT_EQ(r.orders, c.orders);
    EXPECT_EQ(r.guide.made(), c.made);
    EXPECT_EQ(r.guide.unused(), c.unused);
    EXPECT_EQ(r.guide.strayed(), c.strayed);
    EXPECT_EQ(r.guide.points_met(), 4u);
    ASSERT_EQ(r.guide.points().size(), 4u);
    for (std::uint64_t k = 0; k < 4; ++k) {
      const ChoicePoint& p = r.guide.points()[k];
      EXPECT_EQ(p.at, k);
      EXPECT_EQ(p.options, k % 2 == 0 ? 3u : 2u);
      EXPECT_EQ(p.when, std::chrono::seconds(k / 2));
      EXPECT_FALSE(p.draw);
    }
  }
}

// The delays schedule chooses only within the window of elections: from
// `opens` until the settle time after the last failure, or after
// `quiet_until` when none failed; both ends belong to it.
TEST(Guide, chooses_only_within_the_window_of_elections) {
  const struct {
    const char* why;
    Duration opens, quiet_until, settle;
    std::optional<Duration> last_failure;
    std::set<int> open;  // the seconds (of 0 to 4) within the window
  } cases[] = {
      {"no failure", 1s, 2s, 1s, std::nullopt, {1, 2, 3}},
      {"a failure after the quiet time", 0s, 1s, 1s, 2s, {0, 1, 2, 3}},
      {"a failure before it", 1s, 3s, 1s, 0s, {1, 2, 3, 4}},
      {"closed before it opens", 2s, 1s, 0s, 0s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A departure at the first point of every second.
    Choices forced;
    for (std::uint64_t s = 0; s < 5; ++s) forced.push_back({2 * s, 1});
    Rounds r;
    r.guide.forced = forced;
    r.guide.window = &r.tally;
    r.guide.opens = Rounds::at(c.opens);
    r.guide.quiet_until = Rounds::at(c.quiet_until);
    r.guide.settle = c.settle;
    if (c.last_failure) r.tally.last_failure = Rounds::at(*c.last_failure);
    r.run(5);
    Choices made, unused;
    std::string order = "ABC";
    for (int s = 0; s < 5; ++s) {
      SCOPED_TRACE("second " + std::to_string(s));
      const bool open = c.open.contains(s);
      (open ? made : unused).push_back({2u * s, 1});
      if (open) order = std::string{order[1], order[2], order[0]};  // index 1: the first goes to the back
      EXPECT_EQ(r.orders[static_cast<std::size_t>(s)], order);
      EXPECT_EQ(r.guide.points()[2u * s].open, open);
      EXPECT_EQ(r.guide.points()[2u * s + 1].open, open);
    }
    EXPECT_EQ(r.guide.made(), made);
    EXPECT_EQ(r.guide.unused(), unused);
    // Three turns a second within the window.
    EXPECT_EQ(r.guide.steps_in_window(), 3 * c.open.size());
  }
}

// A victim's draw is a choice point among the victims, numbered with the
// turns, at no delay: the delays schedule runs every victim within depth 0.
TEST(Guide, draws_a_victim_at_a_point_of_its_own_that_costs_no_delay) {
  for (const std::size_t victims : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(victims) + " victims");
    std::mutex mutex;
    std::set<std::uint32_t> drawn;
    std::set<std::string> orders;
    const GuidedRunFn run = [&](const explore::Setup&, std::uint64_t, RunChoices& c) {
      Rounds r;
      r.guide.forced = c.forced;
      r.run(1, victims);
      c.points = r.guide.points();
      const std::lock_guard lock(mutex);  // should the enumeration ever run it on more threads
      drawn.insert(r.drawn);
      orders.insert(r.orders[0]);
      Outcome o;
      return o;
    };
    explore::Setup s;
    s.schedule = Policy::delays;
    s.depth = 0;
    const Row row = run_delays(s, 1, Shard{}, 100, 1, run);
    EXPECT_EQ(row.runs, victims);
    EXPECT_EQ(drawn.size(), victims);
    EXPECT_EQ(orders, (std::set<std::string>{"ABC"}));
    // Within one delay, the turns of each draw too.
    s.depth = 1;
    EXPECT_EQ(run_delays(s, 1, Shard{}, 100, 1, run).runs, victims * 3);
    // A draw named past its victims takes the first.
    Rounds r;
    r.guide.forced = {{1, static_cast<std::uint32_t>(victims)}};  // point 1: A's draw, after its turn
    r.run(1, victims);
    EXPECT_EQ(r.drawn, 0u);
    EXPECT_EQ(r.guide.strayed(), victims > 1);
  }
}

TEST(Guide, follows_a_trail_of_turns_and_says_where_it_lost_it) {
  const struct {
    std::vector<std::uint32_t> trail;
    std::string order;
    bool whole;
  } cases[] = {
      {{2, 0, 1}, "CAB", true},  {{1, 2, 0}, "BCA", true},
      {{2}, "CAB", false},        // the trail ends early: first in, first out after
      {{1, 7, 2}, "BCA", false},  // a task that is not there
      {{}, "ABC", false},
  };
  for (const auto& c : cases) {
    Rounds r;
    r.guide.picking = Picking::follow;
    r.guide.trail = c.trail;
    r.run(1);
    EXPECT_EQ(r.orders[0], c.order);
    EXPECT_EQ(r.guide.followed_whole_trail(), c.whole) << c.order;
  }
}

// pct: every task a priority drawn from the seed, the highest ready task
// running; at a change point (a step within the window, counted from 1) the
// task about to run drops below every other.
TEST(Guide, runs_the_highest_priority_and_drops_the_runner_at_a_change_point) {
  const auto run = [](std::uint64_t seed, std::vector<std::uint64_t> change_points, Choices forced = {}) {
    Rounds r;
    r.guide.forced = std::move(forced);
    r.guide.picking = Picking::priority;
    r.guide.priority_seed = seed;
    r.guide.change_points = std::move(change_points);
    r.guide.window = &r.tally;
    r.guide.opens = Rounds::at(0s);
    r.guide.quiet_until = Rounds::at(1h);
    r.run(3);
    return r.orders;
  };
  std::set<std::string> first;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<std::string> plain = run(seed, {});
    // The same order every second, whatever the order they woke in.
    const std::string o = plain[0];
    EXPECT_EQ(plain, std::vector<std::string>(3, o));
    first.insert(o);
    // A drop at each step of the second second: the runner goes last from
    // then on, the next highest running in its place.
    for (std::size_t k = 0; k < 3; ++k) {
      std::string dropped = o;
      dropped.erase(k, 1);
      dropped += o[k];
      EXPECT_EQ(run(seed, {4 + k}), (std::vector<std::string>{o, dropped, dropped})) << "step " << 4 + k;
    }
    // A forced choice (a pct road's departure, reduced) takes the turn
    // from the highest; the priorities have the others.
    for (const std::uint32_t index : {1u, 2u}) {
      const char taken = "ABC"[index];
      std::string then = o;
      then.erase(then.find(taken), 1);
      EXPECT_EQ(run(seed, {}, {{0, index}}), (std::vector<std::string>{taken + then, o, o})) << "index " << index;
    }
  }
  // The seed decides: each of the six orders under some seed.
  EXPECT_EQ(first.size(), 6u);
}

// A task dropped at its first turn, while it is alone, runs after the
// tasks it starts ever after, whatever their priorities.
TEST(Guide, a_task_dropped_while_alone_runs_after_those_it_starts) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    Guide guide;
    Tally tally;
    guide.picking = Picking::priority;
    guide.priority_seed = seed;
    guide.change_points = {1};
    guide.window = &tally;
    guide.opens = Runtime::time_origin;
    guide.quiet_until = Runtime::time_origin + 1h;
    std::string order;
    {
      Runtime rt(Simulated{0, Schedule::guided, {}, {}, &guide});
      const auto letters = [&](char letter) {
        return [&order, &rt, letter]() -> Async<> {
          order += letter;
          co_await rt.sleep_for(1s);
          order += letter;
        };
      };
      rt.spawn([&]() -> Async<> {
        rt.spawn(letters('B'));
        rt.spawn(letters('C'));
        co_await letters('A')();
      });
      block_on(rt.sleep_for(2s));
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + order);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], 'A');
    EXPECT_EQ(order.substr(3), std::string(1, order[1]) + order[2] + 'A');
  }
}

// The replay's page tells each point's choice in words: the task that took
// the turn and the one first in line.
TEST(Guide, names_the_task_taken_and_the_first_in_line) {
  Rounds r;
  r.guide.words = true;
  r.guide.forced = {{0, 2}};
  r.run(1);
  ASSERT_EQ(r.guide.points().size(), 2u);
  EXPECT_EQ(r.guide.points()[0].taken_task, "node 3's turn");
  EXPECT_EQ(r.guide.points()[0].first_task, "node 1's turn");
  EXPECT_EQ(r.guide.points()[1].taken_task, "node 1's turn");
  EXPECT_EQ(r.guide.points()[1].first_task, "node 1's turn");
}

}  // namespace
}  // namespace bully::explore
