// Tasks, and the order in which the tasks of a thread run.
//
// A task is a function running on a stack of its own. The tasks of a thread
// take turns on it and switch only where one parks (Parking), yields
// (yield_turn) or ends; nothing preempts them. The thread's own flow (main(),
// a test's body) takes turns with them like a task. A task that is ready
// waits for its turn in the thread's one ready queue; the next turn goes to
// the first entry, or, when the thread's current runtime (Runtime::current())
// is simulated and asks for it, to an entry drawn from its seeded generator.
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
// A task's record and its function live at the top of its stack. When it
// ends, its function is destroyed and its stack goes back to the pool. A task
// that never ends (its runtime stopped while it waited) is dropped instead:
// drop_task() destroys its function and takes its stack back without running
// anything on it (see Runtime::stop). Everything here belongs to the calling
// thread.
#pragma once

#include "stack_pool.hpp"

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
  void* context = nullptr;  // where it resumes, while it is switched away
  Stack stack;
  void (*run)(Task&) = nullptr;      // runs its function, then destroys it
  void (*discard)(Task&) = nullptr;  // destroys its function without running it
  Runtime* runtime = nullptr;        // the runtime it belongs to
  Task* prev = nullptr;              // the runtime's list of its tasks
  Task* next = nullptr;
  bool ended = false;
  std::uint32_t serial = 0;  // the how-manieth task its runtime started
  TaskName name;
};

// A task's name in words: "node 3's election run".
std::string task_words(const Task& t);

namespace task_detail {

// The record and the function, which the record destroys by hand: after it
// ran, or unrun.
template <class F>
struct TaskWith final : Task {
  explicit TaskWith(F&& f) { new (&fn) F(std::move(f)); }
  ~TaskWith() {}
  union {
    F fn;
  };
  static void run_fn(Task& t) {
    auto& self = static_cast<TaskWith&>(t);
    self.fn();
    self.fn.~F();
  }
  static void discard_fn(Task& t) { static_cast<TaskWith&>(t).fn.~F(); }
};

// Makes a fresh task's context: it will enter its function when it first
// runs, below `top` on its stack.
void prepare(Task& t, char* top);

}  // namespace task_detail

// A task that runs `fn` on `stack`, not yet ready (make_ready() queues it).
template <class F>
Task& new_task(const Stack& stack, Runtime& runtime, F&& fn) {
  using Record = task_detail::TaskWith<std::decay_t<F>>;
  static_assert(alignof(Record) <= 64, "a task's function needs an alignment the stack top does not give");
  char* top = stack.bottom + stack.size;
  char* record =
      reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(top) - sizeof(Record)) & ~std::uintptr_t{63});
  auto* t = new (record) Record(std::decay_t<F>(std::forward<F>(fn)));
  t->stack = stack;
  t->run = &Record::run_fn;
  t->discard = &Record::discard_fn;
  t->runtime = &runtime;
  task_detail::prepare(*t, record);
  return *t;
}

// Queues a task that is ready to run (after those ready now).
void make_ready(Task& t);
// The calling task lets every other ready task have a turn first.
void yield_turn();
// Whether the caller is a task, not the thread's own flow.
bool in_task();
// Takes the tasks of `runtime` out of the ready queue.
void unqueue_tasks_of(const Runtime& runtime);
// Destroys the function of a task that will never run again (not the
// caller) and gives its stack back.
void drop_task(Task& t);

// Where one task (or the thread's own flow) waits to be woken: at most one at
// a time.
class Parking {
 public:
  Parking() = default;
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Gives up the thread until wake() is called; the other tasks run
  // meanwhile.
  void park();
  // Makes the parked task ready, if one is parked; otherwise nothing (a
  // wake-up is not kept for later).
  void wake() {
    if (parked_) {
      Task* t = parked_;
      parked_ = nullptr;
      make_ready(*t);
    }
  }

 private:
  Task* parked_ = nullptr;
};

}  // namespace bully
