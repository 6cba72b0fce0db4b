// Runtime: the tasks of one simulation, their waits, and stopping them all.
//
// A Runtime belongs to the thread that made it, and is that thread's current
// runtime (Runtime::current()) from then until it ends, when the one before
// it comes back; its Waiters and Signals belong to that thread too. spawn()
// starts a task as a fiber that is never joined. Every wait goes through a
// Waiter registered with the Runtime. That is what lets stop() end a whole
// simulation: it wakes every waiter, and a task woken by a stop unwinds with
// the exception Stopped, which the task wrapper swallows. The program itself
// never stops its runtime; tests do, and a Runtime that ends with tasks alive
// stops them first. In debug and sanitizer builds, stop() called from one of
// the runtime's own tasks and a wait inside a node's lock (no_wait.hpp) end
// the process as broken contracts.
#pragma once

#include "clock.hpp"
#include "generator.hpp"
#include "scheduler.hpp"
#include "stack_pool.hpp"

#include <boost/fiber/condition_variable.hpp>
#include <boost/fiber/fiber.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace bully {

// How a simulated runtime chooses the next ready task.
enum class Schedule {
  fifo,    // in the order the tasks became ready, as on the real clock
  random,  // uniformly among the ready tasks, from the seeded generator
};

// A runtime on the simulated clock.
struct Simulated {
  std::uint64_t seed = 0;
  Schedule schedule = Schedule::fifo;
  // Optional costs in simulated time: what a task that writes an event, and
  // a sender whose message was taken, wait afterwards. Zero: no wait at all.
  Duration event_cost{0};
  Duration hand_over_cost{0};
};

// Thrown out of a wait when the runtime stops; ends the task quietly.
struct Stopped {};

class Runtime;

// One parked task. A party that completes the task's wait calls complete();
// the task then resumes. `outcome` tells the task what happened.
class Waiter {
 public:
  explicit Waiter(Runtime& rt);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Waits until complete() was called. Throws Stopped if the runtime stops first.
  void wait();
  // The same, bounded: false when `deadline` passed first. A deadline in the
  // past still lets the other tasks run once before it reports the time-out;
  // Time::max() never passes.
  bool wait_until(Time deadline);

  void complete(int outcome);
  bool done() const { return outcome_ >= 0; }
  int outcome() const { return outcome_; }

 private:
  friend class Runtime;
  struct NoLock {
    void lock() {}
    void unlock() {}
  };
  Runtime& rt_;
  int outcome_ = -1;
  boost::fibers::condition_variable_any cv_;
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  Timer timer_{cv_};  // on the simulated clock, the deadline of a bounded wait
};

class Runtime {
 public:
  // Fiber stacks are fixed in size. The deepest task (event output under the
  // election handler) uses a few kilobytes; the default leaves four times
  // that at least. Sanitizer builds have much larger frames.
#if BULLY_ASAN
  static constexpr std::size_t default_stack_size = 256 * 1024;
#else
  static constexpr std::size_t default_stack_size = 32 * 1024;
#endif

  // A runtime on the real clock.
  explicit Runtime(std::size_t stack_size = default_stack_size);
  // A runtime on the simulated clock, which starts at time_origin.
  explicit Runtime(const Simulated& sim, std::size_t stack_size = default_stack_size);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `fn` as a new task. The task is never joined; it ends when fn
  // returns or when the runtime stops. A task that has not begun when its
  // runtime stops never begins: a stopped simulation acts no more, and its
  // tasks' other steps all end at a wait.
  template <class F>
  void spawn(F&& fn) {
    if (stopping_) return;
    ++live_;
    boost::fibers::fiber(std::allocator_arg, fiber_stacks(stack_size_), [this, fn = std::forward<F>(fn)]() mutable {
      after_switch();
      try {
        if (!stopping_) fn();
      } catch (const Stopped&) {
      }
      task_ended();
    }).detach();
  }

  // The runtime of the calling thread, if one exists.
  static Runtime* current() { return current_; }

  bool simulated() const { return simulated_; }
  // The time now, on this runtime's clock.
  Time now() const { return simulated_ ? clock_.now() : Clock::now(); }
  // The calendar time now: the system's, or on the simulated clock
  // wall_origin plus the simulated time passed.
  WallTime wall_now() const;
  // Where the simulated clock starts, and the calendar date it stands for
  // (2026/01/01 00:00:00 UTC).
  static constexpr Time time_origin = SimClock::origin;
  static constexpr std::int64_t wall_origin = SimClock::wall_origin;

  // Sleeps the calling task. A duration of zero or less ends at once, after
  // letting the other ready tasks run.
  void sleep_for(Duration d);
  void sleep_until(Time t);
  // Charges the optional simulated costs to the calling task.
  void charge_event() {
    if (event_cost_.count() > 0) sleep_for(event_cost_);
  }
  void charge_hand_over() {
    if (hand_over_cost_.count() > 0) sleep_for(hand_over_cost_);
  }
  // Lets every other ready task run once.
  void yield();
  // (Simulated clock) Waits until no other task is ready, without letting
  // time pass: every chain of hand-overs has run until it waits.
  void idle();
  // Parks the calling task until the runtime stops.
  void park();

  // Ends every task at its next wait and returns when all have ended. Must be
  // called from a fiber that is not one of the runtime's tasks (for instance
  // the thread's main fiber).
  void stop();
  bool stopping() const { return stopping_; }
  std::size_t live_tasks() const { return live_; }

  // What the simulated clock saw. A stall is a moment when every task waited
  // and no task had a timer pending: only the thread's own fiber could go on,
  // so without it the simulation would have waited for ever.
  std::uint64_t stalls() const { return stalls_; }
  Time first_stall() const { return first_stall_; }
  // The longest wait of a send that was taken or dropped (simulated clock).
  Duration longest_send_wait() const { return longest_send_wait_; }
  // When a wait that note_send_wait() will measure begins (the real clock
  // measures none, and is not read for it).
  Time wait_start() const { return simulated_ ? clock_.now() : Time{}; }
  void note_send_wait(Time since) {
    if (simulated_) longest_send_wait_ = std::max(longest_send_wait_, clock_.now() - since);
  }
  // Messages handed over, by the tag their channel gives them (for messages,
  // the kind).
  static constexpr std::size_t tag_count = 8;
  std::uint64_t hand_overs(std::size_t tag) const { return hand_overs_[tag]; }
  void count_hand_over(std::size_t tag) { ++hand_overs_[tag % tag_count]; }

  // The scheduler's part: a uniformly drawn index in [0, n), and the step of
  // the simulated clock when no task is ready (false: no timer is pending).
  std::size_t draw_ready(std::size_t n) { return static_cast<std::size_t>(rng_.below(n)); }
  bool schedule_random() const { return schedule_ == Schedule::random; }
  bool advance();

 private:
  friend class Waiter;
  void task_ended();
  void enlist(Waiter& w);
  void delist(Waiter& w);

  std::size_t stack_size_;
  std::size_t live_ = 0;
  bool stopping_ = false;
  Waiter* waiters_ = nullptr;
  boost::fibers::condition_variable_any all_ended_;
  // The thread's current runtime. The scheduler reads it on every switch,
  // so it is an inline variable that every unit reads directly.
  static inline thread_local Runtime* current_ = nullptr;
  Runtime* previous_ = nullptr;  // the thread's runtime before this one

  bool simulated_ = false;
  Schedule schedule_ = Schedule::fifo;
  Duration event_cost_{0};
  Duration hand_over_cost_{0};
  Generator rng_;
  SimClock clock_;
  std::uint64_t stalls_ = 0;
  Time first_stall_{};
  Duration longest_send_wait_{0};
  std::uint64_t hand_overs_[tag_count] = {};
};

// The calendar time now, on the calling thread's runtime if it has one.
WallTime wall_now();

// A place where tasks wait for a notification (a node's state change, say).
class Signal {
 public:
  // Waits for the next notify_all().
  void wait(Runtime& rt);
  // The same, bounded: false when `deadline` passed first.
  bool wait_until(Runtime& rt, Time deadline);
  // Wakes every task waiting now; returns how many.
  std::size_t notify_all();

 private:
  struct Entry {
    Waiter* w;
    Entry* next;
  };
  void unlink(Entry& e);
  Entry* head_ = nullptr;
};

}  // namespace bully
