// Runtime: the tasks of one simulation, their waits, and stopping them all.
//
// A Runtime belongs to the thread that made it, and is that thread's current
// runtime (Runtime::current()) from then until it ends, when the one before
// it comes back; its Waiters and Signals belong to that thread too. spawn()
// starts a task that is never joined. Every wait is awaited: a task's frames
// hold what it keeps across it (its Waiter, its entries in the queues of
// channels and signals, its timer, its taker shares), each of which takes
// itself out of where it is linked when its frame ends. That is what lets
// stop() end a whole simulation at once: no task runs again, and each is
// destroyed where it waits, its frames with everything they hold, as if it
// had returned there. The program itself never stops its runtime; tests and
// the explorer do, from the thread's own flow, and a Runtime that ends with
// tasks alive stops them first. In debug and sanitizer builds, stop() called
// from one of the runtime's own tasks and a wait inside a node's lock
// (no_wait.hpp) end the process as broken contracts.
#pragma once

// GCC 12 takes an object of a frame that is linked into a longer-lived list
// for a dangling pointer, not seeing that it takes itself out again before
// its frame ends (or the runtime does, for a stop): the warning is off where
// waiters and their entries are linked.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#define BULLY_LINKS_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdangling-pointer\"")
#define BULLY_LINKS_END _Pragma("GCC diagnostic pop")
#else
#define BULLY_LINKS_BEGIN
#define BULLY_LINKS_END
#endif

#include "clock.hpp"
#include "contract.hpp"
#include "generator.hpp"
#include "scheduler.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace bully {

// How a simulated runtime chooses the next ready task.
enum class Schedule {
  fifo,    // in the order the tasks became ready, as on the real clock
  random,  // uniformly among the ready tasks, from the seeded generator
  guided,  // as its chooser picks (chooser.hpp)
};

class Chooser;

// A runtime on the simulated clock.
struct Simulated {
  std::uint64_t seed = 0;
  Schedule schedule = Schedule::fifo;
  // Optional costs in simulated time: what a task that writes an event, and
  // a sender whose message was taken, wait afterwards. Zero: no wait at all.
  Duration event_cost{0};
  Duration hand_over_cost{0};
  // Picks every turn of a guided schedule; under a random one, is told
  // every turn (optional). Outlives the runtime.
  Chooser* chooser = nullptr;
};

// Thrown out of a wait that the thread's own flow begins after its runtime
// stopped: a stopped simulation acts no more.
struct Stopped {};

class Runtime;
class WaitLink;
class KeptTimer;

// One parked task. A party that completes the task's wait calls complete();
// the task then resumes. `outcome` tells the task what happened.
class Waiter {
 public:
  explicit Waiter(Runtime& rt) : rt_(rt) {}
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Awaited: waits until complete() was called.
  struct Wait {
    Waiter& w;
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> at) const noexcept { w.parking_.park().await_suspend(at); }
    void await_resume() const;
  };
  Wait wait() { return {*this}; }
  // The same, bounded: false when `deadline` passed first. A deadline in the
  // past still lets the other tasks run once before it reports the time-out;
  // Time::max() never passes. With `kept`, the deadline is set on that
  // timer, which is laid aside afterwards, instead of on a fresh one.
  struct WaitUntil {
    Waiter& w;
    Time deadline;
    KeptTimer* kept;
    bool await_ready() const { return w.begin_until(deadline, kept); }
    void await_suspend(std::coroutine_handle<> at) const noexcept { w.suspend(at); }
    bool await_resume() const { return w.end_until(kept); }
  };
  WaitUntil wait_until(Time deadline, KeptTimer* kept = nullptr) { return {*this, deadline, kept}; }

  void complete(int outcome) {
    outcome_ = outcome;
    parking_.wake();
  }
  bool done() const { return outcome_ >= 0; }
  int outcome() const { return outcome_; }

 private:
  friend class Runtime;
  // The parts of a bounded wait: whether it ends without giving up the
  // thread (it is done, or the runtime stopped), else its deadline is set;
  // giving up the thread (a deadline already passed only lets the others
  // run once); and its end, when the deadline is laid aside.
  bool begin_until(Time deadline, KeptTimer* kept);
  void suspend(std::coroutine_handle<> at);
  bool end_until(KeptTimer* kept);
  Runtime& rt_;
  int outcome_ = -1;
  bool yielding_ = false;  // the bounded wait under way only lets the others run
  Parking parking_;
  Timer timer_{parking_};  // the deadline of a bounded wait
};

BULLY_LINKS_BEGIN

// The entry of a waiting task in a queue that is not the task's own: a
// channel's waiting senders or receivers, a signal's waiters. It lives in
// the task's frame beside its Waiter, and leaves its queue when the frame
// ends, whether the task went on or its runtime stopped.
class WaitLink {
 public:
  struct Queue {
    WaitLink* head = nullptr;
    WaitLink* tail = nullptr;
  };

  explicit WaitLink(Waiter& w) : waiter_(&w) {}
  ~WaitLink() { leave(); }
  WaitLink(const WaitLink&) = delete;
  WaitLink& operator=(const WaitLink&) = delete;

  void push_back(Queue& q) {
    queue_ = &q;
    prev_ = q.tail;
    next_ = nullptr;
    (q.tail ? q.tail->next_ : q.head) = this;
    q.tail = this;
  }
  void push_front(Queue& q) {
    queue_ = &q;
    prev_ = nullptr;
    next_ = q.head;
    (q.head ? q.head->prev_ : q.tail) = this;
    q.head = this;
  }
  // Out of its queue, if it is in one.
  void leave() {
    if (!queue_) return;
    (prev_ ? prev_->next_ : queue_->head) = next_;
    (next_ ? next_->prev_ : queue_->tail) = prev_;
    queue_ = nullptr;
    prev_ = next_ = nullptr;
  }
  bool queued() const { return queue_ != nullptr; }
  Waiter& waiter() const { return *waiter_; }
  WaitLink* next() const { return next_; }

 private:
  Waiter* waiter_;
  Queue* queue_ = nullptr;
  WaitLink* prev_ = nullptr;
  WaitLink* next_ = nullptr;
};

BULLY_LINKS_END

class Runtime {
 public:
  // A runtime on the real clock.
  Runtime();
  // A runtime on the simulated clock, which starts at time_origin.
  explicit Runtime(const Simulated& sim);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `fn()`, an Async<void>, as a new task; `fn` lives as long as the
  // task. The task is never joined; it ends when that function returns, or
  // is destroyed where it waits when the runtime stops. A task that has not begun
  // when its runtime stops never begins, and a stopped runtime starts none:
  // a stopped simulation acts no more.
  template <class F>
  void spawn(F&& fn) {
    spawn(TaskName{}, std::forward<F>(fn));
  }
  // The same, with the task's name in words (see TaskName).
  template <class F>
  void spawn(TaskName name, F&& fn) {
    if (stopping_) return;
    Task& t = new_task(*this, std::forward<F>(fn));
    t.name = name;
    t.serial = spawned_++;
    t.next = tasks_;
    if (tasks_) tasks_->prev = &t;
    tasks_ = &t;
    ++live_;
    make_ready(t);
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

  // Every wait below is awaited (co_await), or run with block_on() by the
  // thread's own flow.
  // Sleeps the calling task. A duration of zero or less ends at once, after
  // letting the other ready tasks run.
  class [[nodiscard]] Sleep {
   public:
    Sleep(Runtime& rt, Time until) : w_(rt), until_(until) {}
    Sleep(const Sleep&) = delete;
    Sleep& operator=(const Sleep&) = delete;
    bool await_ready() { return w_.begin_until(until_, nullptr); }
    void await_suspend(std::coroutine_handle<> at) { w_.suspend(at); }
    void await_resume() { w_.end_until(nullptr); }

   private:
    Waiter w_;
    Time until_;
  };
  // A simulated cost: a sleep, or with none (the usual case) nothing at all,
  // not even a turn for the others. The sleep has a frame of its own, so
  // that a task's frame holds a word for each place it writes an event.
  class [[nodiscard]] Charge {
   public:
    Charge(Runtime& rt, Duration cost) {
      if (cost.count() > 0) sleeping_ = rt.sleep_out(deadline_after(rt.now(), cost));
    }
    bool await_ready() { return sleeping_.await_ready(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> at) { return sleeping_.await_suspend(at); }
    void await_resume() { sleeping_.await_resume(); }

   private:
    Async<> sleeping_;
  };
  Sleep sleep_for(Duration d) { return Sleep(*this, deadline_after(now(), d)); }
  Sleep sleep_until(Time t) { return Sleep(*this, t); }
  // Charges the optional simulated costs to the calling task: with none,
  // nothing to wait for.
  Charge charge_event() { return Charge(*this, event_cost_); }
  Charge charge_hand_over() { return Charge(*this, hand_over_cost_); }
  bool charges_hand_overs() const { return hand_over_cost_.count() > 0; }
  // Lets every other ready task run once.
  struct Yield {
    Runtime& rt;
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> at) const noexcept { YieldTurn{}.await_suspend(at); }
    void await_resume() const;
  };
  Yield yield() { return {*this}; }
  // (Simulated clock) Waits until no other task is ready, without letting
  // time pass: every chain of hand-overs has run until it waits.
  Async<> idle();
  // Parks the calling task until the runtime stops.
  Async<> park();

  // Ends every task: none runs again, each is destroyed where it waits (see
  // above). Must be called from the thread's own flow, outside any wait.
  void stop();
  bool stopping() const { return stopping_; }
  std::size_t live_tasks() const { return live_; }

  // What the simulated clock saw. A stall is a moment when every task waited
  // and no task had a timer pending: only the thread's own flow could go on,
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

  // The scheduler's part: a uniformly drawn index in [0, n); the step of the
  // simulated clock when no task is ready (false: no timer is pending); on
  // the real clock, the timers due now fired, and the earliest deadline left
  // (Time::max() if none); and the end of a task.
  std::size_t draw_ready(std::size_t n) { return static_cast<std::size_t>(rng_.below(n)); }
  bool schedule_random() const { return schedule_ == Schedule::random; }
  Schedule schedule() const { return schedule_; }
  Chooser* chooser() const { return chooser_; }
  bool advance();
  // (With no timer pending there is nothing to fire, and the clock is not
  // read: on some machines a read costs more than a hand-over.)
  Time fire_due() { return clock_.has_timers() ? clock_.fire_due(Clock::now()) : Time::max(); }
  void task_ended(Task& t);

 private:
  friend class Waiter;
  friend class KeptTimer;
  Async<> sleep_out(Time until) { co_await sleep_until(until); }

  std::size_t live_ = 0;
  std::uint32_t spawned_ = 0;
  bool stopping_ = false;
  Task* tasks_ = nullptr;
  // The thread's current runtime. The scheduler reads it on every switch,
  // so it is an inline variable that every unit reads directly.
  static inline thread_local Runtime* current_ = nullptr;
  Runtime* previous_ = nullptr;  // the thread's runtime before this one

  bool simulated_ = false;
  Schedule schedule_ = Schedule::fifo;
  Chooser* chooser_ = nullptr;
  Duration event_cost_{0};
  Duration hand_over_cost_{0};
  Generator rng_;
  // The simulated clock; on the real clock, only its timers are used.
  SimClock clock_;
  std::uint64_t stalls_ = 0;
  Time first_stall_{};
  Duration longest_send_wait_{0};
  std::uint64_t hand_overs_[tag_count] = {};
};

// A timer that a task's loop keeps across its bounded waits (a heartbeat
// watch, whose every message restarts the time-out): setting it again and
// laying it aside cost the clock no work (SimClock::rearm). It lives in the
// task's frame, and leaves the clock when the frame ends.
class KeptTimer {
 public:
  explicit KeptTimer(Runtime& rt) : runtime_(rt) {}
  ~KeptTimer() {
    if (timer_.pending()) runtime_.clock_.remove(timer_);
  }
  KeptTimer(const KeptTimer&) = delete;
  KeptTimer& operator=(const KeptTimer&) = delete;

 private:
  friend class Waiter;
  Runtime& runtime_;
  Timer timer_;
};

// A place where tasks wait for a notification (a node's state change, say).
class Signal {
 public:
  // Waits for the next notify_all().
  class [[nodiscard]] Wait {
   public:
    Wait(Runtime& rt, Signal& s, Time deadline) : w_(rt), entry_(w_), deadline_(deadline) {
      entry_.push_front(s.waiting_);
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    bool await_ready() { return w_.wait_until(deadline_).await_ready(); }
    void await_suspend(std::coroutine_handle<> at) { w_.wait_until(deadline_).await_suspend(at); }
    bool await_resume() { return w_.wait_until(deadline_).await_resume(); }

   private:
    Waiter w_;
    WaitLink entry_;
    Time deadline_;
  };
  Wait wait(Runtime& rt) { return Wait(rt, *this, Time::max()); }
  // The same, bounded: false when `deadline` passed first.
  Wait wait_until(Runtime& rt, Time deadline) { return Wait(rt, *this, deadline); }
  // Wakes every task waiting now, the latest to wait first; returns how many.
  std::size_t notify_all();

 private:
  WaitLink::Queue waiting_;
};

}  // namespace bully
