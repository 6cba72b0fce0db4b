// The simulated clock on its own: its timer heap fires every timer at its
// deadline and none before, also after timers were taken out of the middle
// of the heap or kept and set again, and its time never goes back.
#include "clock.hpp"
#include "runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace bully {
namespace {

using namespace std::chrono_literals;

TEST(SimClock, each_step_fires_every_timer_of_the_earliest_deadline_and_no_other) {
  Parking wake;  // nobody waits on it here
  SimClock clock;
  // Many timers on few deadlines, so that ties are common and the heap is
  // several levels deep; a fixed generator makes every run the same.
  constexpr std::size_t count = 300;
  std::mt19937_64 gen(7);
  std::vector<std::unique_ptr<Timer>> timers;
  std::vector<Time> deadlines;
  for (std::size_t i = 0; i < count; ++i) {
    timers.push_back(std::make_unique<Timer>(wake));
    deadlines.push_back(SimClock::origin + std::chrono::milliseconds(1 + gen() % 20));
    clock.add(*timers[i], deadlines[i]);
  }
  // Every third timer is taken out again: none of those may fire.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 3 == 1) {
      clock.remove(*timers[i]);
      EXPECT_FALSE(timers[i]->pending());
    } else {
      kept.push_back(i);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return deadlines[a] < deadlines[b]; });

  // Each step fires exactly the timers of the earliest deadline left.
  std::size_t next = 0;
  while (next < kept.size()) {
    const Time due = deadlines[kept[next]];
    ASSERT_TRUE(clock.advance());
    EXPECT_EQ(clock.now(), due);
    std::size_t end = next;
    while (end < kept.size() && deadlines[kept[end]] == due) ++end;
    for (std::size_t i = 0; i < count; ++i) {
      const bool should_have_fired = std::find(kept.begin(), kept.begin() + end, i) != kept.begin() + end;
      ASSERT_EQ(timers[i]->fired(), should_have_fired) << "timer " << i << " at step " << next;
      ASSERT_EQ(timers[i]->pending(), !should_have_fired && i % 3 != 1) << "timer " << i;
    }
    next = end;
  }
  EXPECT_FALSE(clock.has_timers());
  EXPECT_FALSE(clock.advance());
  EXPECT_EQ(clock.now(), deadlines[kept.back()]);
}

// Removing a timer fills its hole with the heap's last entry, which may
// belong above the hole rather than below it. Set in this order, the heap is
// 1 / 50 2 / 60 70 3 4: when 60 goes, 4 lands under 50, and only moving it
// up lets it fire before 50.
TEST(SimClock, the_entry_that_fills_a_removed_timers_place_keeps_its_deadline) {
  Parking wake;
  SimClock clock;
  const int set[] = {1, 50, 2, 60, 70, 3, 4, 100};
  std::vector<std::unique_ptr<Timer>> timers;
  for (int ms : set) {
    timers.push_back(std::make_unique<Timer>(wake));
    if (ms == 100) clock.remove(*timers[3]);  // the 60, before the last one is set
    clock.add(*timers.back(), SimClock::origin + std::chrono::milliseconds(ms));
  }
  std::vector<int> fired_at;
  while (clock.advance()) fired_at.push_back(static_cast<int>((clock.now() - SimClock::origin) / 1ms));
  EXPECT_EQ(fired_at, (std::vector<int>{1, 2, 3, 4, 50, 70, 100}));
  EXPECT_FALSE(timers[3]->fired());
}

TEST(SimClock, time_never_goes_back_and_the_calendar_follows_it) {
  Parking wake;
  SimClock clock;
  Timer t(wake), now(wake), early(wake);
  EXPECT_EQ(clock.wall_now().sec, SimClock::wall_origin);
  EXPECT_TRUE(clock.wall_now().utc);

  clock.add(t, SimClock::origin + 1500ms);
  ASSERT_TRUE(clock.advance());
  EXPECT_EQ(clock.now(), SimClock::origin + 1500ms);
  EXPECT_EQ(clock.wall_now().sec, SimClock::wall_origin + 1);
  EXPECT_EQ(clock.wall_now().nsec, 500'000'000);

  // A timer due now (how a task waits until nothing else is ready) and one
  // already past both fire, earliest first, and the clock stays where it is.
  clock.add(now, clock.now());
  clock.add(early, SimClock::origin + 1ms);
  ASSERT_TRUE(clock.advance());
  EXPECT_TRUE(early.fired());
  EXPECT_FALSE(now.fired());
  EXPECT_EQ(clock.now(), SimClock::origin + 1500ms);
  ASSERT_TRUE(clock.advance());
  EXPECT_TRUE(now.fired());
  EXPECT_EQ(clock.now(), SimClock::origin + 1500ms);
}

// The runtime counts a stall when every task waits and only the thread's own
// flow has a deadline: the clock must tell a task's timers from that one's.
TEST(SimClock, counts_the_pending_timers_that_a_task_set) {
  Parking wake;
  SimClock clock;
  Timer own(wake), task(wake);
  clock.add(own, SimClock::origin + 2ms);
  EXPECT_EQ(clock.task_timers(), 0u);
  Runtime rt(Simulated{});
  rt.spawn([&]() -> Async<> {
    clock.add(task, SimClock::origin + 1ms);
    co_return;
  });
  block_on(rt.yield());  // the task runs and ends
  EXPECT_EQ(clock.task_timers(), 1u);
  ASSERT_TRUE(clock.advance());  // the task's fires first
  EXPECT_EQ(clock.task_timers(), 0u);
  EXPECT_TRUE(clock.has_timers());
  clock.remove(own);
}

// A kept timer is set again and laid aside without its entry moving; the
// clock must still fire every timer exactly as if each setting had been a
// fresh add() and each laying aside a remove(). Two clocks take the same
// steps, one each way, and must agree at every step.
TEST(SimClock, a_kept_timer_fires_as_fresh_timers_would) {
  Parking wake;
  SimClock kept_clock, fresh_clock;
  constexpr std::size_t count = 40;
  std::vector<std::unique_ptr<Timer>> kept, fresh;
  for (std::size_t i = 0; i < count; ++i) {
    kept.push_back(std::make_unique<Timer>(wake));
    fresh.push_back(std::make_unique<Timer>(wake));
  }
  std::mt19937_64 gen(11);
  std::size_t steps = 0, set_earlier = 0, fired = 0;
  for (; steps < 5000; ++steps) {
    const std::size_t i = gen() % count;
    const std::uint64_t step = gen() % 10;
    if (step < 6) {
      // Mostly later than it was (a heartbeat watch), sometimes earlier.
      const Time d = kept_clock.now() + std::chrono::milliseconds(gen() % 40);
      if (kept[i]->armed()) set_earlier += d < kept_clock.now() + 20ms;
      kept_clock.rearm(*kept[i], d);
      if (fresh[i]->pending()) fresh_clock.remove(*fresh[i]);
      fresh_clock.add(*fresh[i], d);
    } else if (step < 8) {
      if (kept[i]->armed()) {
        kept_clock.disarm(*kept[i]);
        fresh_clock.remove(*fresh[i]);
      }
    } else {
      ASSERT_EQ(kept_clock.has_timers(), fresh_clock.has_timers()) << "step " << steps;
      ASSERT_EQ(kept_clock.advance(), fresh_clock.advance()) << "step " << steps;
      ASSERT_EQ(kept_clock.now(), fresh_clock.now()) << "step " << steps;
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(kept[k]->fired(), fresh[k]->fired()) << "timer " << k << " at step " << steps;
        ASSERT_EQ(kept[k]->armed(), fresh[k]->pending()) << "timer " << k << " at step " << steps;
        fired += kept[k]->fired();
      }
    }
  }
  EXPECT_GT(set_earlier, 100u);  // the road where an entry must move up at once was taken
  EXPECT_GT(fired, 1000u);
  for (std::size_t k = 0; k < count; ++k) {
    if (kept[k]->pending()) kept_clock.remove(*kept[k]);
    if (fresh[k]->pending()) fresh_clock.remove(*fresh[k]);
  }
}

// A timer laid aside is no deadline: the clock does not move to it, and the
// stall count does not see it as a task's timer.
TEST(SimClock, a_timer_laid_aside_is_no_deadline) {
  Parking wake;
  SimClock clock;
  Timer t;
  Runtime rt(Simulated{});
  rt.spawn([&]() -> Async<> {
    t.wake(wake);
    clock.rearm(t, SimClock::origin + 5ms);
    co_return;
  });
  block_on(rt.yield());
  EXPECT_EQ(clock.task_timers(), 1u);
  rt.spawn([&]() -> Async<> {
    clock.disarm(t);
    co_return;
  });
  block_on(rt.yield());
  EXPECT_TRUE(t.pending());
  EXPECT_EQ(clock.task_timers(), 0u);
  EXPECT_FALSE(clock.has_timers());
  EXPECT_FALSE(clock.advance());
  EXPECT_EQ(clock.now(), SimClock::origin);
  EXPECT_FALSE(t.pending());  // dropped once it came to the top

  // Set again while its old entry still waits: it fires at the new deadline.
  clock.rearm(t, SimClock::origin + 5ms);
  clock.disarm(t);
  clock.rearm(t, SimClock::origin + 9ms);
  ASSERT_TRUE(clock.advance());
  EXPECT_EQ(clock.now(), SimClock::origin + 9ms);
  EXPECT_TRUE(t.fired());
}

}  // namespace
}  // namespace bully
