// Tasks, and the order in which the tasks of a thread run.
//
// A task is an asynchronous function (async.hpp) that its runtime started.
// The tasks of a thread take turns on it and switch only where one parks
// (Parking), yields (yield_turn) or ends; nothing preempts them. The thread's
// own flow (main(), a test's body) takes turns with them like a task, while
// it waits in block_on(). A task that is ready waits for its turn in the
// thread's one ready queue; the next turn goes to the first entry, or, when
// the thread's current runtime (Runtime::current()) is simulated and asks for
// it, to an entry drawn from its seeded generator.
//
// A guided runtime (Schedule::guided) hands the choice to its Chooser
// (chooser.hpp) whenever one of its own tasks is first in the queue: which of
// its ready tasks runs next, the others keeping their order.
//
// The queue also holds the dispatcher's turn, where time passes. On the real
// clock it fires the runtime's timers that are due, and when nothing is
// ready it sleeps until the earliest one. On the simulated clock, when
// nothing is ready, the clock moves on to its next deadline. This turn takes
// its place in the queue, and in the draws of a random schedule, as the
// dispatcher of the Boost.Fiber scheduler that these tasks once ran on did:
// so a seed still gives the run it always gave. If every task of a simulated
// runtime waits and no timer is pending, nothing could ever wake one: the
// process ends, saying so on standard error.
//
// The turns run inside the own flow's block_on(): a task that waits or ends
// returns to it, having chosen the next turn, and block_on() resumes that
// turn, until the turn is the own flow's. A task's record, with the function
// it was started from, comes from the frame pool; when the task ends, its
// frame and its record go back. Everything here belongs to the calling
// thread.
#pragma once

#include "async.hpp"
#include "frame_pool.hpp"

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace bully {

class Runtime;

// What a task is, in words, for the explanation of a schedule: a text in
// which "%d" stands for `node` ("node %d's election run").
struct TaskName {
  const char* text = "a task";
  std::int64_t node = -1;
};

struct Task {
  std::coroutine_handle<> resume_at;  // where it goes on: the function it waits in
  std::coroutine_handle<> frame;      // its outermost frame
  void (*discard)(Task&) = nullptr;   // destroys the record and its function
  Runtime* runtime = nullptr;         // the runtime it belongs to
  Task* prev = nullptr;               // the runtime's list of its tasks
  Task* next = nullptr;
  std::uint32_t serial = 0;  // the how-manieth task its runtime started
  TaskName name;
};

// A task's name in words: "node 3's election run".
std::string task_words(const Task& t);

namespace task_detail {

// The record and the function the task was started from, which lives as
// long as the task: what a lambda captures stays valid for its coroutine.
template <class F>
struct TaskWith final : Task {
  explicit TaskWith(F&& f) : fn(std::move(f)) {}
  F fn;
  static void discard_fn(Task& t) {
    auto* self = static_cast<TaskWith*>(&t);
    self->~TaskWith();
    frame_pool::give_back(self, sizeof(TaskWith));
  }
};

}  // namespace task_detail

// A task that runs `fn()`, an Async<void>, not yet ready (make_ready() queues
// it).
template <class F>
Task& new_task(Runtime& runtime, F&& fn) {
  using Fn = std::decay_t<F>;
  using Record = task_detail::TaskWith<Fn>;
  static_assert(std::is_same_v<decltype(std::declval<Fn&>()()), Async<void>>,
                "a task is a function that returns Async<void>");
  auto* t = new (frame_pool::take(sizeof(Record))) Record(Fn(std::forward<F>(fn)));
  auto h = t->fn().release();
  h.promise().task = t;
  t->frame = t->resume_at = h;
  t->discard = &Record::discard_fn;
  t->runtime = &runtime;
  return *t;
}

// Queues a task that is ready to run (after those ready now).
void make_ready(Task& t);
// Whether the caller is a task, not the thread's own flow.
bool in_task();
// Takes the tasks of `runtime` out of the ready queue.
void unqueue_tasks_of(const Runtime& runtime);

// The calling task lets every other ready task have a turn first.
struct YieldTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> at) const noexcept;
  void await_resume() const noexcept {}
};

// Where one task (or the thread's own flow) waits to be woken: at most one at
// a time.
class Parking {
 public:
  Parking() = default;
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Awaited: gives up the thread until wake() is called; the other tasks run
  // meanwhile.
  struct Park {
    Parking& parking;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> at) const noexcept;
    void await_resume() const noexcept {}
  };
  Park park() { return {*this}; }
  // Makes the parked task ready, if one is parked; otherwise nothing (a
  // wake-up is not kept for later).
  void wake() {
    if (parked_) make_ready(*std::exchange(parked_, nullptr));
  }

 private:
  Task* parked_ = nullptr;
};

namespace task_detail {
// The own flow waits in `h` (suspended): the other turns run until the own
// flow's comes, then `h` goes on, until the function it belongs to ended.
void run_own_flow(std::coroutine_handle<> h, std::coroutine_handle<> whole);
}  // namespace task_detail

// The thread's own flow runs `a` to its end, the tasks taking their turns
// whenever it waits; returns its value. Not from a task.
template <class T>
T block_on(Async<T> a) {
  if (auto h = a.handle()) task_detail::run_own_flow(h, h);
  return a.await_resume();
}

namespace task_detail {
template <class A>
using AwaitResult = decltype(std::declval<A&>().await_resume());
template <class A>
Async<AwaitResult<A>> awaiting(A& a) {
  if constexpr (std::is_void_v<AwaitResult<A>>)
    co_await a;
  else
    co_return co_await a;
}
}  // namespace task_detail

// The same for anything else that a task awaits (a receive, a sleep).
template <class A>
task_detail::AwaitResult<A> block_on(A&& a) {
  return block_on(task_detail::awaiting(a));
}

}  // namespace bully
