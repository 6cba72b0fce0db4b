/*
 * Computes saturated deadlines and calendar times, and keeps the timers in a binary heap whose
 * entries reach them through a slot table. Setting a timer sifts its entry in. Resetting or laying
 * one aside mostly changes the timer alone, so advance() and fire_due() call settle_top() before
 * they trust the front entry. Both fire through fire_first().
 */
#include "clock.hpp"

#include <ctime>
#include <utility>

namespace bully {

Time deadline_after(Time t, Duration d) {
  // The limit is moved by `d` instead of adding first, because `t + d` could itself overflow.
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
  // 2.5 s after the origin this gives wall_origin + 2 and 500000000 nanoseconds.
  const auto passed = now_ - origin;
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(passed);
  return {wall_origin + sec.count(), static_cast<std::int32_t>((passed - sec).count()), true};
}

void SimClock::up(std::size_t i, const Entry& e) {
  while (i > 0 && before(e, heap_[(i - 1) / 2])) {
    put(i, heap_[(i - 1) / 2]);
    i = (i - 1) / 2;
  }
  put(i, e);
}

void SimClock::down(std::size_t i, const Entry& e) {
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t c = 2 * i + 1;
    if (c >= n) break;
    if (c + 1 < n && before(heap_[c + 1], heap_[c])) ++c;
    if (!before(heap_[c], e)) break;
    put(i, heap_[c]);
    i = c;
  }
  put(i, e);
}

void SimClock::add(Timer& t, Time deadline) {
  BULLY_EXPECT(!t.pending(), "a timer added to the simulated clock twice");
  t.fired_ = false;
  t.armed_ = true;
  t.of_task_ = in_task();
  if (t.of_task_) ++task_timers_;
  if (free_slots_.empty()) {
    t.slot_ = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back({&t, 0});
  } else {
    t.slot_ = free_slots_.back();
    free_slots_.pop_back();
    slots_[t.slot_].timer = &t;
  }
  t.due_ = deadline;
  t.seq_ = next_seq_++;
  heap_.emplace_back();
  up(heap_.size() - 1, {deadline, t.seq_, t.slot_});
}

void SimClock::remove(Timer& t) {
  BULLY_EXPECT(t.pending(), "a timer removed from the simulated clock that does not hold it");
  // The place must be read before the slot is freed; put() keeps it current through every sift.
  const std::size_t i = slots_[t.slot_].place;
  if (!t.armed_)
    --aside_;
  else if (t.of_task_)
    --task_timers_;
  t.armed_ = false;
  free_slots_.push_back(t.slot_);
  t.slot_ = Timer::none;
  const Entry last = heap_.back();
  heap_.pop_back();
  // The timer's entry was itself the last one, so there is no hole to fill.
  if (i == heap_.size()) return;
  // The last entry fills the hole, and may belong above it or below it.
  if (i > 0 && before(last, heap_[(i - 1) / 2]))
    up(i, last);
  else
    down(i, last);
}

void SimClock::rearm(Timer& t, Time deadline) {
  if (!t.pending()) {
    add(t, deadline);
    return;
  }
  t.fired_ = false;
  if (!t.armed_) {
    t.armed_ = true;
    --aside_;
    t.of_task_ = in_task();
    if (t.of_task_) ++task_timers_;
  }
  t.due_ = deadline;
  // The new number no longer matches the heap entry's, which is how settle_top() sees that the
  // entry is out of date.
  t.seq_ = next_seq_++;
  // An earlier deadline than its entry shows cannot wait for the top.
  const std::size_t i = slots_[t.slot_].place;
  // With an entry at 10, a reset to 15 leaves the heap alone, and the entry moves once it reaches
  // the top. A reset to 5 must move up now, or it would fire late.
  if (deadline < heap_[i].deadline) up(i, {deadline, t.seq_, t.slot_});
}

void SimClock::disarm(Timer& t) {
  BULLY_EXPECT(t.armed(), "a timer laid aside that is not set");
  t.armed_ = false;
  if (t.of_task_) --task_timers_;
  ++aside_;
}

void SimClock::settle_top() {
  while (!heap_.empty()) {
    const Entry top = heap_.front();
    Timer& t = *slots_[top.slot].timer;
    if (!t.armed_) {
      remove(t);
    } else if (top.seq != t.seq_) {
      // The deadline held now is never earlier than the entry's, so the entry can only sink.
      down(0, {t.due_, t.seq_, top.slot});
    } else {
      return;
    }
  }
}

bool SimClock::advance() {
  settle_top();
  if (heap_.empty()) return false;
  const Time t = heap_.front().deadline;
  // A deadline already past still fires, but leaves the time where it is.
  if (t > now_) now_ = t;
  for (;;) {
    settle_top();
    if (heap_.empty() || heap_.front().deadline != t) return true;
    fire_first();
  }
}

Time SimClock::fire_due(Time now) {
  for (;;) {
    settle_top();
    if (heap_.empty()) return Time::max();
    if (heap_.front().deadline > now) return heap_.front().deadline;
    fire_first();
  }
}

void SimClock::fire_first() {
  Timer& due = *slots_[heap_.front().slot].timer;
  // Removal comes before the wake, so the timer is no longer pending when its waiter is told.
  remove(due);
  due.fired_ = true;
  due.wake_->wake();
}

}  // namespace bully
