// Time as the runtime keeps it: the clock's types, deadlines, the calendar
// time that logs and messages show, and the simulated clock with its timers.
//
// Time, Duration, deadline_after() and WallTime are plain values, usable on
// any thread. A SimClock belongs to one Runtime, and so to that runtime's
// thread. It stands still until advance() moves it to its earliest pending
// deadline; a timer due then fires by marking itself and waking the task
// parked where it was made. A runtime on the real clock keeps its deadlines
// in one too, and fires them with fire_due() as real time reaches them. A
// Timer lives in the frame of the task that waits on it: it must not be
// pending when it ends (in debug and sanitizer builds that, adding a pending
// timer or removing one that is not, ends the process as a broken contract).
//
// A timer that a loop keeps across its waits (a heartbeat watch, whose every
// message restarts its time-out) is set again with rearm() and laid aside
// with disarm(), and costs the heap nothing for either: its entry stays
// where it is, under its earlier deadline, and only when that entry comes to
// the top does the clock move it to the deadline the timer holds now, or
// drop it if the timer is laid aside. Every deadline in the heap is then at
// most the one its timer holds, so the earliest entry whose timer agrees is
// the earliest deadline of all, and timers fire exactly as if each setting
// had been a fresh add().
#pragma once

#include "contract.hpp"
#include "scheduler.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bully {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// `t + d`, or Time::max() (never) when that is beyond the clock's range. A
// deadline of Time::max() is never reached: such a wait waits for ever.
Time deadline_after(Time t, Duration d);

// A point of the calendar clock, as the log and message timestamps show it.
struct WallTime {
  std::int64_t sec = 0;   // seconds since the epoch
  std::int32_t nsec = 0;  // and nanoseconds
  // The simulated calendar has no time zone of its own: it reads as UTC, so
  // that a run's log is the same on every machine.
  bool utc = false;
};

// The system's calendar time now.
WallTime system_wall_now();

// The calendar time now, on the calling thread's runtime if it has one (the
// simulated calendar of a simulated run): the time that logs and messages
// show. Defined with the Runtime.
WallTime wall_now();

// One deadline of a SimClock, kept by the waiting task.
class Timer {
 public:
  // `wake` is woken when the timer fires.
  explicit Timer(Parking& wake) : wake_(&wake) {}
  // One that is told whom to wake (wake()) before each setting.
  Timer() : wake_(nullptr) {}
  ~Timer() { BULLY_EXPECT(!pending(), "a timer ended while its clock still held it"); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Whether its clock holds it: set and not fired, or laid aside.
  bool pending() const { return slot_ != none; }
  // Whether it is set and not fired: its deadline counts.
  bool armed() const { return armed_; }
  // Whether it fired since it was last set.
  bool fired() const { return fired_; }
  // Who is woken when it fires (a kept timer wakes the wait it serves now).
  void wake(Parking& p) { wake_ = &p; }

 private:
  friend class SimClock;
  static constexpr std::uint32_t none = static_cast<std::uint32_t>(-1);
  Parking* wake_;
  Time due_{};                 // its deadline; its heap entry may show an earlier one
  std::uint64_t seq_ = 0;      // the order it was last set in
  std::uint32_t slot_ = none;  // its entry in the clock's table of timers, while pending
  bool armed_ = false;
  bool fired_ = false;
  bool of_task_ = false;  // set by a task, not by the thread's own flow
};

// The simulated clock: its time, and its pending timers in a binary heap
// ordered by deadline, then by the order they were set. The heap holds the
// deadlines themselves, and a table beside it where each timer is: a large
// simulation keeps a timer in each of its many task frames, and sifting the
// heap must not visit them.
class SimClock {
 public:
  // Where the simulated clock starts, and the calendar date it stands for
  // (2026/01/01 00:00:00 UTC).
  static constexpr Time origin{};
  static constexpr std::int64_t wall_origin = 1767225600;

  Time now() const { return now_; }
  // wall_origin plus the simulated time passed.
  WallTime wall_now() const;

  // Whether some timer is armed.
  bool has_timers() const { return heap_.size() > aside_; }
  // How many of the armed timers a task set: with none, only the thread's
  // own flow has a deadline to wait for.
  std::size_t task_timers() const { return task_timers_; }

  void add(Timer& t, Time deadline);
  void remove(Timer& t);
  // A kept timer: rearm() sets it to `deadline`, pending or not; disarm()
  // lays it aside, still pending, until it is set again.
  void rearm(Timer& t, Time deadline);
  void disarm(Timer& t);
  // Time jumps to the earliest deadline (never back), and every timer due
  // then fires, in the order the timers were set. False if none is pending.
  bool advance();
  // (Real clock) Fires every timer due at `now`, earliest first, without
  // moving this clock; the earliest deadline still pending, or Time::max().
  Time fire_due(Time now);

 private:
  struct Entry {
    Time deadline;
    std::uint64_t seq;   // the order it was set in
    std::uint32_t slot;  // its timer's entry in slots_
  };
  struct Slot {
    Timer* timer;
    std::uint32_t place;  // its entry's index in heap_
  };
  static bool before(const Entry& a, const Entry& b) {
    return a.deadline != b.deadline ? a.deadline < b.deadline : a.seq < b.seq;
  }
  void put(std::size_t i, const Entry& e) {
    heap_[i] = e;
    slots_[e.slot].place = static_cast<std::uint32_t>(i);
  }
  // Puts `e` in the heap's hole at `i`, moving it up / down to its place.
  // The entry comes in registers: reading it back just after it was
  // written field by field would stall on the stores.
  void up(std::size_t i, const Entry& e);
  void down(std::size_t i, const Entry& e);
  // Brings the top entry up to date with its timer: dropped if the timer
  // is laid aside, moved to its deadline if it was set again, until the top
  // agrees with its timer or the heap is empty.
  void settle_top();
  void fire_first();

  Time now_ = origin;
  std::vector<Entry> heap_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::uint64_t next_seq_ = 0;
  std::size_t task_timers_ = 0;
  std::size_t aside_ = 0;  // pending timers laid aside
};

}  // namespace bully
