// Runtime: the tasks of one simulation, their waits, and stopping them all.
//
// A Runtime belongs to the thread that made it, and is that thread's current
// runtime (Runtime::current()) from then until it ends, when the one before
// it comes back; its Waiters and Signals belong to that thread too. spawn()
// starts a task that is never joined. Every wait goes through a Waiter
// registered with the Runtime. That is what lets stop() end a whole
// simulation at once: no task runs again, and each is dropped where it
// waits, its frames left as they are (nothing unwinds them). What a waiting
// task has lent to others, the runtime takes back itself: its entries in the
// queues of channels and signals (WaitLink), its timer, and what its frames
// hold that is on the runtime's list (TaskHeld: the taker shares); the
// function it was started with is destroyed, and its stack goes back. So a
// task must keep nothing else across a wait that needs its destructor: no
// memory of its own (a message owns none) and no entry in another list. The
// program itself never stops its runtime; tests and the explorer do, from
// the thread's own flow, and a Runtime that ends with tasks alive stops them
// first. In debug and sanitizer builds, stop() called from one of the
// runtime's own tasks and a wait inside a node's lock (no_wait.hpp) end the
// process as broken contracts.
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
#include "stack_pool.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  explicit Waiter(Runtime& rt);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Waits until complete() was called.
  void wait();
  // The same, bounded: false when `deadline` passed first. A deadline in the
  // past still lets the other tasks run once before it reports the time-out;
  // Time::max() never passes. With `kept`, the deadline is set on that
  // timer, which is laid aside afterwards, instead of on a fresh one.
  bool wait_until(Time deadline, KeptTimer* kept = nullptr);

  void complete(int outcome) {
    outcome_ = outcome;
    parking_.wake();
  }
  bool done() const { return outcome_ >= 0; }
  int outcome() const { return outcome_; }

 private:
  friend class Runtime;
  friend class WaitLink;
  // Its task is dropped: out of every queue, its timer removed.
  void abandon();
  Runtime& rt_;
  int outcome_ = -1;
  Parking parking_;
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  WaitLink* links_ = nullptr;  // its entries in queues, latest first
  Timer timer_{parking_};      // the deadline of a bounded wait
};

BULLY_LINKS_BEGIN

// The entry of a waiting task in a queue that is not the task's own: a
// channel's waiting senders or receivers, a signal's waiters. It lives in
// the task's frame beside its Waiter, and leaves its queue when the frame
// ends; if the runtime drops the task instead, the Waiter takes it out.
class WaitLink {
 public:
  struct Queue {
    WaitLink* head = nullptr;
    WaitLink* tail = nullptr;
  };

  explicit WaitLink(Waiter& w) : waiter_(&w), next_of_waiter_(w.links_) { w.links_ = this; }
  ~WaitLink() {
    leave();
    BULLY_EXPECT(waiter_->links_ == this, "a wait's queue entries ended out of order");
    waiter_->links_ = next_of_waiter_;
  }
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
  friend class Waiter;
  Waiter* waiter_;
  Queue* queue_ = nullptr;
  WaitLink* prev_ = nullptr;
  WaitLink* next_ = nullptr;
  WaitLink* next_of_waiter_;
};

BULLY_LINKS_END

// Something a task may hold in its frame across a wait, which is given back
// when the frame ends (a taker share). While it holds something it is on its
// runtime's list, so that a stop that drops the task instead can give it
// back. Those that do not lie in a dropped task's stack (a node's own, say)
// are left alone.
class TaskHeld {
 protected:
  // `give_back` gives back what is held, and takes it off the list.
  explicit TaskHeld(void (*give_back)(TaskHeld&)) : give_back_(give_back) {}
  ~TaskHeld() = default;
  TaskHeld(const TaskHeld&) = delete;
  TaskHeld& operator=(const TaskHeld&) = delete;
  // On the list of `rt` / off it / on it in the place of `other`, which
  // holds nothing any more.
  inline void hold(Runtime& rt);
  inline void let_go();
  inline void take_place_of(TaskHeld& other);

 private:
  friend class Runtime;
  void (*give_back_)(TaskHeld&);
  Runtime* rt_ = nullptr;
  TaskHeld* prev_ = nullptr;
  TaskHeld* next_ = nullptr;
};

class Runtime {
 public:
  // Task stacks are fixed in size. The deepest task (event output under the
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
  // returns, or is dropped when the runtime stops. A task that has not begun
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
    Task& t = new_task(stacks_.take(), *this, std::forward<F>(fn));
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

  // Ends every task: none runs again, each is dropped where it waits (see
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
  Time fire_due() { return clock_.fire_due(Clock::now()); }
  void task_ended(Task& t);

 private:
  friend class Waiter;
  friend class TaskHeld;
  friend class KeptTimer;
  BULLY_LINKS_BEGIN
  void enlist(Waiter& w) {
    w.next_ = waiters_;
    if (waiters_) waiters_->prev_ = &w;
    waiters_ = &w;
  }
  BULLY_LINKS_END
  void delist(Waiter& w) {
    (w.prev_ ? w.prev_->next_ : waiters_) = w.next_;
    if (w.next_) w.next_->prev_ = w.prev_;
  }
  void give_back_held_in_tasks();

  TaskStacks stacks_;
  std::size_t live_ = 0;
  std::uint32_t spawned_ = 0;
  bool stopping_ = false;
  Task* tasks_ = nullptr;
  Waiter* waiters_ = nullptr;
  TaskHeld* held_ = nullptr;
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

void TaskHeld::hold(Runtime& rt) {
  rt_ = &rt;
  prev_ = nullptr;
  next_ = rt.held_;
  if (next_) next_->prev_ = this;
  rt.held_ = this;
}

void TaskHeld::let_go() {
  (prev_ ? prev_->next_ : rt_->held_) = next_;
  if (next_) next_->prev_ = prev_;
  rt_ = nullptr;
}

void TaskHeld::take_place_of(TaskHeld& other) {
  rt_ = std::exchange(other.rt_, nullptr);
  prev_ = other.prev_;
  next_ = other.next_;
  (prev_ ? prev_->next_ : rt_->held_) = this;
  if (next_) next_->prev_ = this;
}

// A timer that a task's loop keeps across its bounded waits (a heartbeat
// watch, whose every message restarts the time-out): setting it again and
// laying it aside cost the clock no work (SimClock::rearm). It lives in the
// task's frame; if the runtime drops the task, the runtime takes it out of
// the clock.
class KeptTimer : private TaskHeld {
 public:
  explicit KeptTimer(Runtime& rt) : TaskHeld(&give_back), runtime_(rt) { hold(rt); }
  ~KeptTimer() { give_back(*this); }
  KeptTimer(const KeptTimer&) = delete;
  KeptTimer& operator=(const KeptTimer&) = delete;

 private:
  friend class Waiter;
  static void give_back(TaskHeld& h) {
    KeptTimer& k = static_cast<KeptTimer&>(h);
    if (k.timer_.pending()) k.runtime_.clock_.remove(k.timer_);
    k.let_go();
  }
  Runtime& runtime_;
  Timer timer_;
};

// A place where tasks wait for a notification (a node's state change, say).
class Signal {
 public:
  // Waits for the next notify_all().
  void wait(Runtime& rt);
  // The same, bounded: false when `deadline` passed first.
  bool wait_until(Runtime& rt, Time deadline);
  // Wakes every task waiting now, the latest to wait first; returns how many.
  std::size_t notify_all();

 private:
  WaitLink::Queue waiting_;
};

}  // namespace bully
