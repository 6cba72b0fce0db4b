/*
 * Adds durations to times without overflow, and keeps the simulated clock's pending timers in a
 * binary min-heap. Each timer stores its own heap index, so one can be removed from the middle
 * without a search. advance() moves now_ to the earliest deadline, while fire_due() fires against
 * the caller's time and leaves now_ alone.
 */
#include "clock.hpp"

#include <ctime>
#include <utility>

namespace bully {

Time deadline_after(Time t, Duration d) {
  // Subtracting from the limit avoids overflowing t + d: with a limit of 100, t = 95 and d = 10,
  // 95 > 90 yields the limit.
  if (d.count() > 0 && t.time_since_epoch() > Time::max().time_since_epoch() - d) return Time::max();
  if (d.count() < 0 && t.time_since_epoch() < Time::min().time_since_epoch() - d) return Time::min();
  return t + d;
}

WallTime system_wall_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec), false};
}

WallTime SimClock::wall_now() const {
  const auto passed = now_ - origin;
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(passed);
  return {wall_origin + sec.count(), static_cast<std::int32_t>((passed - sec).count()), true};
}

bool SimClock::before(std::size_t a, std::size_t b) const {
  const Timer& x = *timers_[a];
  const Timer& y = *timers_[b];
  // Equal deadlines fire in the order they were added, which a heap alone would not keep.
  return x.deadline_ != y.deadline_ ? x.deadline_ < y.deadline_ : x.seq_ < y.seq_;
}

void SimClock::swap(std::size_t a, std::size_t b) {
  std::swap(timers_[a], timers_[b]);
  timers_[a]->pos_ = a;
  timers_[b]->pos_ = b;
}

void SimClock::up(std::size_t i) {
  while (i > 0 && before(i, (i - 1) / 2)) {
    swap(i, (i - 1) / 2);
    i = (i - 1) / 2;
  }
}

void SimClock::down(std::size_t i) {
  for (;;) {
    std::size_t least = i;
    for (std::size_t c = 2 * i + 1; c <= 2 * i + 2 && c < timers_.size(); ++c)
      if (before(c, least)) least = c;
    if (least == i) return;
    swap(i, least);
    i = least;
  }
}

void SimClock::add(Timer& t, Time deadline) {
  BULLY_EXPECT(!t.pending(), "a timer added to the simulated clock twice");
  t.deadline_ = deadline;
  t.seq_ = next_seq_++;
  t.fired_ = false;
  // Remembered so that remove() lowers task_timers_ only for a timer that raised it, whoever calls
  // it.
  t.of_task_ = in_task();
  if (t.of_task_) ++task_timers_;
  t.pos_ = timers_.size();
  timers_.push_back(&t);
  up(t.pos_);
}

void SimClock::remove(Timer& t) {
  BULLY_EXPECT(t.pending(), "a timer removed from the simulated clock that does not hold it");
  const std::size_t i = t.pos_;
  if (t.of_task_) --task_timers_;
  t.pos_ = Timer::none;
  const std::size_t last = timers_.size() - 1;
  if (i != last) {
    timers_[i] = timers_[last];
    timers_[i]->pos_ = i;
  }
  timers_.pop_back();
  if (i < timers_.size()) {
    // The entry moved into the hole may belong above it or below it.
    up(i);
    // If up() moved the entry, its former parent now sits at i and this does nothing.
    down(i);
  }
}

bool SimClock::advance() {
  if (timers_.empty()) return false;
  const Time t = timers_.front()->deadline_;
  // A deadline already past still fires, but time never runs backwards.
  if (t > now_) now_ = t;
  while (!timers_.empty() && timers_.front()->deadline_ == t) fire_first();
  return true;
}

Time SimClock::fire_due(Time now) {
  while (!timers_.empty() && timers_.front()->deadline_ <= now) fire_first();
  return timers_.empty() ? Time::max() : timers_.front()->deadline_;
}

void SimClock::fire_first() {
  Timer& due = *timers_.front();
  // Out of the heap before the wake, so add() can accept this timer again.
  remove(due);
  due.fired_ = true;
  due.wake_->wake();
}

}  // namespace bully
