// Tasks, channels and time of one simulation.
//
// Every task is a fiber on the scheduler of the thread that made the Runtime;
// a Runtime, its channels and signals belong to that one thread, and a thread
// runs one Runtime at a time. Tasks interleave only where they wait (a channel
// operation, a sleep, a signal), so state that is read and written between two
// waits needs no other guard.
//
// The runtime owns time and the order of tasks. On the real clock (the
// program) the ready tasks run first in, first out, and a deadline is a point
// of the steady clock. On the simulated clock (tests, exploration) time stands
// still while any task is ready and, when none is, jumps to the earliest
// deadline; the next ready task is chosen first in, first out or at random
// from a seeded generator. Code that waits or reads the time through the
// runtime runs unchanged on both.
//
// Every wait goes through a Waiter registered with the Runtime. That is what
// lets stop() end a whole simulation: it wakes every waiter, and a task woken
// by a stop unwinds with the exception Stopped, which the task wrapper
// swallows. The program itself never stops its runtime; tests do.
#pragma once

#include "contract.hpp"
#include "generator.hpp"

#include <boost/context/stack_context.hpp>
#include <boost/fiber/condition_variable.hpp>
#include <boost/fiber/fiber.hpp>
#include <boost/fiber/fixedsize_stack.hpp>
#include <boost/fiber/operations.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Whether AddressSanitizer instruments this build (GCC or clang).
#if defined(__SANITIZE_ADDRESS__)
#define BULLY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BULLY_ASAN 1
#endif
#endif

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

// Called by every task first thing after it resumes from a switch (a hook
// for tools that follow stack switches; nothing otherwise).
void after_switch();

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
  // On the simulated clock: the pending timer, if any.
  static constexpr std::size_t no_timer = static_cast<std::size_t>(-1);
  Time deadline_{};
  std::uint64_t timer_seq_ = 0;
  std::size_t timer_pos_ = no_timer;
  bool timed_out_ = false;
  bool task_timer_ = false;  // set by a task, not by the thread's own fiber
};

// Fiber stacks of one size, carved from large anonymous mappings and reused
// once their fiber has ended. A stack costs memory only for the pages its
// fiber touches, so a simulation of a hundred thousand nodes (three tasks
// each) stays small. The pool of a size lives as long as the process: a
// fiber's stack is given back by the scheduler after its task has ended,
// which may be after its runtime is gone.
//
// There are no guard pages between the stacks: every guard page is a mapping
// of its own, and the kernel's limit on mappings (65530 by default) would cap
// a run at a few ten thousand tasks. Overflow is kept away by measured
// headroom instead: a test paints the stacks and checks that the deepest task
// of a busy run uses well under a quarter of the default size.
class StackPool {
 public:
  static StackPool& of_size(std::size_t stack_size);
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& sctx) noexcept;
  std::size_t stack_size() const { return size_; }

  // The top of a fresh stack that is faulted in at once. A task that has
  // started and waits (a node's role loop and its role tasks, most of the
  // time) touches less than this: its context and frames, a waiting
  // receive, the event output, 1.3 to 1.7 KB in all. Every byte more is
  // memory that a large idle simulation holds for nothing. Deeper tasks take
  // their faults as usual; any task that wakes another does, since
  // Boost.Fiber's wake-up locks a spinlock whose frame is about 5 KB.
  static constexpr std::size_t hot_bytes = 4 * 1024;

  // Painting fills every stack with a pattern when it is handed out, so that
  // depths() can tell how deep the fibers went. For tests only: painting
  // touches every page of every stack. Turning it on starts a new record.
  void set_painting(bool on);
  // How deep each stack handed out while painting was on has been used.
  std::vector<std::size_t> depths() const;
  std::size_t high_water() const;

 private:
  explicit StackPool(std::size_t stack_size) : size_(stack_size) {}
  std::size_t size_;
  bool paint_ = false;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::vector<char*> free_;
  std::vector<char*> painted_;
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
  // returns or when the runtime stops.
  template <class F>
  void spawn(F&& fn) {
    if (stopping_) return;
    ++live_;
    boost::fibers::fiber(std::allocator_arg, stacks(), [this, fn = std::forward<F>(fn)]() mutable {
      after_switch();
      try {
        fn();
      } catch (const Stopped&) {
      }
      task_ended();
    }).detach();
  }

  // The runtime of the calling thread, if one exists.
  static Runtime* current();

  bool simulated() const { return simulated_; }
  // The time now, on this runtime's clock.
  Time now() const { return simulated_ ? sim_now_ : Clock::now(); }
  // The calendar time now: the system's, or on the simulated clock
  // wall_origin plus the simulated time passed.
  WallTime wall_now() const;
  // Where the simulated clock starts, and the calendar date it stands for
  // (2026/01/01 00:00:00 UTC).
  static constexpr Time time_origin{};
  static constexpr std::int64_t wall_origin = 1767225600;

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
  Time wait_start() const { return simulated_ ? sim_now_ : Time{}; }
  void note_send_wait(Time since) {
    if (simulated_) longest_send_wait_ = std::max(longest_send_wait_, sim_now_ - since);
  }
  // Messages handed over, by the tag their channel gives them (for messages,
  // the kind).
  static constexpr std::size_t tag_count = 8;
  std::uint64_t hand_overs(std::size_t tag) const { return hand_overs_[tag]; }
  void count_hand_over(std::size_t tag) { ++hand_overs_[tag % tag_count]; }

  // The scheduler's part: a uniformly drawn index in [0, n), and the step of
  // the simulated clock when no task is ready (false: no timer is pending).
  std::size_t draw_ready(std::size_t n);
  bool schedule_random() const { return schedule_ == Schedule::random; }
  bool advance();

 private:
  friend class Waiter;
  void task_ended();
  void enlist(Waiter& w);
  void delist(Waiter& w);
  void add_timer(Waiter& w, Time deadline);
  void remove_timer(Waiter& w);
  bool timer_before(std::size_t a, std::size_t b) const;
  void timer_swap(std::size_t a, std::size_t b);
  void timer_up(std::size_t i);
  void timer_down(std::size_t i);

  // The stack allocator handed to each new fiber: the pool, or under
  // AddressSanitizer plain heap blocks, which it can tell apart.
#if BULLY_ASAN
  boost::fibers::fixedsize_stack stacks() const { return boost::fibers::fixedsize_stack(stack_size_); }
#else
  struct PoolStacks {
    StackPool* pool;
    boost::context::stack_context allocate() { return pool->allocate(); }
    void deallocate(boost::context::stack_context& sctx) noexcept { pool->deallocate(sctx); }
  };
  PoolStacks stacks() const { return PoolStacks{&StackPool::of_size(stack_size_)}; }
#endif

  std::size_t stack_size_;
  std::size_t live_ = 0;
  bool stopping_ = false;
  Waiter* waiters_ = nullptr;
  boost::fibers::condition_variable_any all_ended_;
  Runtime* previous_ = nullptr;  // the thread's runtime before this one

  bool simulated_ = false;
  Schedule schedule_ = Schedule::fifo;
  Duration event_cost_{0};
  Duration hand_over_cost_{0};
  Generator rng_;
  Time sim_now_ = time_origin;
  // Pending timers of the simulated clock: a binary heap ordered by
  // deadline, then by the order they were set.
  std::vector<Waiter*> timers_;
  std::uint64_t next_timer_seq_ = 0;
  std::size_t task_timers_ = 0;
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

// What a send came to.
enum class Sent {
  taken,        // a receiver took the message
  dropped,      // the channel has no taker, now or to come: nobody got it
  interrupted,  // (send_or_take) the other channel delivered first; the message was withdrawn
};

// The tag under which the runtime counts a hand-over of a value; a type may
// give its own (an overload found by argument-dependent lookup).
template <class T>
std::size_t hand_over_tag(const T&) {
  return 0;
}

// An unbuffered rendezvous channel. A send waits until a receiver takes the
// message; waiting senders are served first come, first served, and so are
// waiting receivers.
//
// A channel also counts its takers: the tasks that receive on it now or are
// sure to. With no taker a send would wait for ever, so it is dropped at
// once instead, and senders already waiting are released when the count
// falls to zero. Owners keep the count: see the node's channels.
template <class T>
class Channel {
  struct Op;

 public:
  explicit Channel(Runtime& rt, std::int64_t takers = 1) : rt_(rt), takers_(takers) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // `own` is the number of takers that the sender itself stands for (a pass
  // it is about to make, say): the message is dropped once no other is left.
  Sent send(T msg, std::int64_t own = 0) {
    if (takers_ <= own) return Sent::dropped;
    if (Op* r = first_live(receivers_)) {
      hand_over(r, msg);
      rt_.charge_hand_over();
      return Sent::taken;
    }
    Waiter w(rt_);
    Op op(w, &msg, kTaken, rt_.wait_start());
    op.own = own;
    push(senders_, op);
    w.wait();
    rt_.note_send_wait(op.since);
    if (w.outcome() != kTaken) return Sent::dropped;
    rt_.charge_hand_over();
    return Sent::taken;
  }

  // Sends on this channel, or takes a message from `other` if one is offered
  // there before a receiver here takes ours. A receiver already waiting here
  // wins; a sender already waiting on `other` comes next.
  Sent send_or_take(T msg, Channel& other, T& taken) {
    if (takers_ <= 0) return Sent::dropped;
    if (Op* r = first_live(receivers_)) {
      hand_over(r, msg);
      rt_.charge_hand_over();
      return Sent::taken;
    }
    if (auto m = other.try_recv()) {
      taken = std::move(*m);
      return Sent::interrupted;
    }
    Waiter w(rt_);
    Op out(w, &msg, kTaken, rt_.wait_start());
    Op in(w, &taken, kReceived);
    push(senders_, out);
    other.push(other.receivers_, in);
    w.wait();
    rt_.note_send_wait(out.since);
    switch (w.outcome()) {
      case kTaken: rt_.charge_hand_over(); return Sent::taken;
      case kReceived: return Sent::interrupted;
      default: return Sent::dropped;
    }
  }

  T recv() {
    if (Op* s = first_live(senders_)) return take_from(s);
    T slot{};
    Waiter w(rt_);
    Op op(w, &slot, kReceived);
    push(receivers_, op);
    w.wait();
    return slot;
  }

  // The receive that never waits: takes a message only from a sender that is
  // waiting at this moment.
  std::optional<T> try_recv() {
    if (Op* s = first_live(senders_)) return take_from(s);
    return std::nullopt;
  }

  // Waits for a message at most `d`; nullopt when the time ran out first.
  // A sender already waiting is taken even when the time-out is zero or less:
  // it is as ready as the timer. A time-out beyond the clock's range never
  // runs out.
  std::optional<T> recv_for(Duration d) {
    const Time deadline = deadline_after(rt_.now(), d);
    if (Op* s = first_live(senders_)) return take_from(s);
    T slot{};
    Waiter w(rt_);
    Op op(w, &slot, kReceived);
    push(receivers_, op);
    if (w.wait_until(deadline)) return slot;
    return std::nullopt;
  }

  // Taker count (see above).
  void add_takers(std::int64_t delta) { set_takers(takers_ + delta); }
  void set_takers(std::int64_t n) {
    BULLY_EXPECT(n >= 0, "a channel's taker count below zero");
    const bool fewer = n < takers_;
    takers_ = n;
    if (!fewer) return;
    first_live(senders_);
    for (Op* s = senders_.head; s;) {
      Op* next = s->next;
      if (!s->w->done() && takers_ <= s->own) {
        unlink(senders_, s);
        s->w->complete(kDropped);
      }
      s = next;
    }
  }
  std::int64_t takers() const { return takers_; }
  bool has_waiting_sender() { return first_live(senders_) != nullptr; }
  // Since when the longest-waiting sender waits, if one does.
  std::optional<Time> oldest_sender_since() {
    if (Op* s = first_live(senders_)) return s->since;
    return std::nullopt;
  }

 private:
  static constexpr int kTaken = 0;
  static constexpr int kReceived = 1;
  static constexpr int kDropped = 2;

  struct List {
    Op* head = nullptr;
    Op* tail = nullptr;
  };
  // A waiting task's entry in a queue. It lives in the waiting task's frame and
  // unlinks itself when that frame unwinds, whatever the outcome.
  struct Op {
    Op(Waiter& waiter, T* m, int o, Time t = {}) : w(&waiter), msg(m), outcome(o), since(t) {}
    ~Op() {
      if (list) Channel::unlink(*list, this);
    }
    Waiter* w;
    T* msg;  // sender: the message offered; receiver: where to put the message
    int outcome;
    Time since;            // sender: when it began to wait
    std::int64_t own = 0;  // sender: the takers it stands for itself
    List* list = nullptr;
    Op* prev = nullptr;
    Op* next = nullptr;
  };

  static void push(List& l, Op& op) {
    op.list = &l;
    op.prev = l.tail;
    op.next = nullptr;
    (l.tail ? l.tail->next : l.head) = &op;
    l.tail = &op;
  }
  static void unlink(List& l, Op* op) {
    (op->prev ? op->prev->next : l.head) = op->next;
    (op->next ? op->next->prev : l.tail) = op->prev;
    op->list = nullptr;
    op->prev = op->next = nullptr;
  }
  // The first entry whose task is still waiting. Entries of a task that was
  // already served through another channel (send_or_take) are stale: unlink.
  static Op* first_live(List& l) {
    while (l.head && l.head->w->done()) unlink(l, l.head);
    return l.head;
  }
  void hand_over(Op* receiver, T& msg) {
    rt_.count_hand_over(hand_over_tag(msg));
    unlink(*receiver->list, receiver);
    *receiver->msg = std::move(msg);
    receiver->w->complete(receiver->outcome);
  }
  T take_from(Op* sender) {
    rt_.count_hand_over(hand_over_tag(*sender->msg));
    unlink(*sender->list, sender);
    T m = std::move(*sender->msg);
    sender->w->complete(sender->outcome);
    return m;
  }

  Runtime& rt_;
  std::int64_t takers_;
  List senders_;
  List receivers_;
};

}  // namespace bully
