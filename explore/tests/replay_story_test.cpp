// The story of a replayed run: when each property first broke, from facts
// made by hand, the entry a moment falls on, and the story of a real
// replay of a reduced road.
#include "replay_story.hpp"

#include "reduction.hpp"

#include <gtest/gtest.h>

namespace bully::explore {
namespace {

using namespace std::chrono_literals;

// GoogleTest's fixtures have a member named Setup.
using SimSetup = Setup;

// Five nodes, the defaults: the settle bound is 4 x (6 s + 1 s) = 28 s.
SimSetup five() {
  SimSetup s;
  s.config.fail_coordinator = true;
  return s;
}

std::vector<Recording::Flip> flips(std::initializer_list<std::pair<int, bool>> at) {
  std::vector<Recording::Flip> out;
  for (const auto& [sec, holds] : at) out.push_back({std::chrono::seconds(sec), holds});
  return out;
}

TEST(ReplayStory, a_clause_breaks_where_the_bound_finds_it_broken_or_later_where_it_stops_holding) {
  Facts f;
  f.end = 100s;
  f.last_failure = 4s;  // judged from 32 s on
  const struct {
    const char* why;
    std::vector<Recording::Flip> flips;
    std::optional<Duration> broke;
  } cases[] = {
      {"held from 20 s on", flips({{0, true}, {4, false}, {20, true}}), std::nullopt},
      {"not yet held at the bound", flips({{0, true}, {4, false}, {40, true}}), 32s},
      {"never held again", flips({{0, true}, {4, false}}), 32s},
      {"held at the bound, broken at 50 s", flips({{0, true}, {4, false}, {20, true}, {50, false}, {60, true}}), 50s},
      {"held from exactly the bound", flips({{0, true}, {4, false}, {32, true}}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_break(five(), f, Property::agreement, c.flips), c.broke) << c.why;
  }
  // A configuration judged only by how its runs end: from when its clause
  // stopped holding for good.
  SimSetup slow = five();
  slow.hand_over_cost = 2s;  // a broadcast of 4 x 2 s outlasts the 6 s time-out
  ASSERT_FALSE(promise(slow).bounded);
  EXPECT_EQ(first_break(slow, f, Property::names, flips({{0, true}, {4, false}, {20, true}, {70, false}})), 70s);
  EXPECT_EQ(first_break(slow, f, Property::names, flips({{0, true}, {4, false}, {20, true}})), std::nullopt);
}

TEST(ReplayStory, stuck_breaks_at_the_first_stall_or_at_the_end) {
  Facts f;
  f.end = 100s;
  EXPECT_EQ(first_break(five(), f, Property::stuck, {}), std::nullopt);
  f.stalls = 2;
  f.first_stall = 45s;
  EXPECT_EQ(first_break(five(), f, Property::stuck, {}), 45s);
  f.stalls = 0;
  f.longest_send_wait = stuck_bound(five(), promise(five())) + 1ms;  // when it crossed the bound is not kept
  EXPECT_EQ(first_break(five(), f, Property::stuck, {}), 100s);
}

TEST(ReplayStory, a_moment_falls_on_the_first_entry_written_at_or_after_it) {
  Recording r;
  r.event_times = {0s, 0s, 5s, 5s, 9s};  // entries 1 to 5; the banner is 0
  const struct {
    Duration at;
    std::size_t entry;
  } cases[] = {{0s, 1}, {3s, 3}, {5s, 3}, {6s, 5}, {9s, 5}, {10s, 6}};
  for (const auto& c : cases) EXPECT_EQ(entry_at(r, c.at), c.entry) << c.at.count();
}

// A road of the plain rules, reduced and replayed: its story holds the
// road's departures at the entries its choices led to, and the entry where
// agreement broke, at the bound after the last failure.
TEST(ReplayStory, the_story_of_a_reduced_road) {
  SimSetup s;
  s.config.num_nodes = 5;
  s.config.fail_coordinator = s.config.fail_coor_during_broadcasting = true;
  s.config.mends = plain_rules();
  s.run_for = 60s;
  const GuidedRunFn run = [](const SimSetup& setup, std::uint64_t seed, RunChoices& c) {
    return run_once(setup, seed, nullptr, nullptr, &c);
  };
  std::uint64_t seed = 1;
  while (!run_once(s, seed).violates(Property::agreement)) ++seed;
  const Reduction red = reduce(s, seed, {}, Property::agreement, run);
  ASSERT_TRUE(red.found);
  Recording record;
  RunChoices choices;
  choices.mode = RunChoices::Mode::forced;
  choices.forced = red.choices;
  choices.words = true;
  const Replay replay{-1, nullptr, &choices, &record};
  const Outcome o = run_once(s, seed, &replay);
  const trace::Story story = story_of(s, "the command", o, record, &choices);
  EXPECT_EQ(story.command, "the command");
  EXPECT_EQ(story.mends_off, mends_off(plain_rules()));
  ASSERT_EQ(story.departures.size(), red.departures.size());
  for (std::size_t i = 0; i < story.departures.size(); ++i) {
    EXPECT_EQ(story.departures[i].words, departure_words(red.departures[i]));
    // The entry a departure led to was written at or after its moment.
    const std::size_t entry = story.departures[i].entry;
    ASSERT_GE(entry, 1u);
    ASSERT_LE(entry, record.event_times.size());
    EXPECT_GE(record.event_times[entry - 1], red.departures[i].when);
  }
  ASSERT_FALSE(story.breaks.empty());
  EXPECT_EQ(story.breaks[0].property, "agreement");
  const Duration bound = *record.facts.last_failure + promise(s).settle_bound;
  EXPECT_EQ(story.breaks[0].entry, entry_at(record, bound));
  EXPECT_EQ("agreement: " + story.breaks[0].words, o.details[static_cast<std::size_t>(Property::agreement)]);
  // The entries a run kept are the log's, one an event.
  EXPECT_EQ(record.event_times.size(), o.events);
}

}  // namespace
}  // namespace bully::explore
