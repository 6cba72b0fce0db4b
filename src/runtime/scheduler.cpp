#include "scheduler.hpp"

#include "chooser.hpp"
#include "contract.hpp"
#include "no_wait.hpp"
#include "runtime_core.hpp"
#include "write_all.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace bully {

namespace {

// The ready tasks, in the order they became ready: a ring of pointers that
// can also give up any one of its entries.
class ReadyQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void push_back(Task* t) {
    if (size_ == ring_.size()) grow();
    ring_[(head_ + size_) & (ring_.size() - 1)] = t;
    ++size_;
  }
  Task* front() const { return ring_[head_]; }
  Task* at(std::size_t i) const { return ring_[(head_ + i) & (ring_.size() - 1)]; }
  Task* pop_front() {
    Task* t = ring_[head_];
    head_ = (head_ + 1) & (ring_.size() - 1);
    --size_;
    return t;
  }
  // The i-th entry; the first one takes its place.
  Task* take(std::size_t i) {
    std::swap(ring_[(head_ + i) & (ring_.size() - 1)], ring_[head_]);
    return pop_front();
  }
  // The i-th entry; those before it go to the back, in their order.
  Task* take_rotating(std::size_t i) {
    for (std::size_t k = 0; k < i; ++k) push_back(pop_front());
    return pop_front();
  }
  // Drops the entries `gone` says to drop; the others keep their order.
  template <class Pred>
  void remove_if(Pred gone) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      Task* t = ring_[(head_ + i) & (ring_.size() - 1)];
      if (!gone(t)) ring_[(head_ + kept++) & (ring_.size() - 1)] = t;
    }
    size_ = kept;
  }

 private:
  void grow() {
    std::vector<Task*> bigger(std::max<std::size_t>(64, ring_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
    ring_.swap(bigger);
    head_ = 0;
  }
  std::vector<Task*> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The scheduler of one thread. The dispatcher's turn is an entry of the
// queue like a task's, and is in it whenever anything else runs, so a task
// that gives up the thread always finds a turn to pass it to.
struct ThreadTasks {
  ThreadTasks() { ready.push_back(&dispatcher); }
  ReadyQueue ready;
  Task own;         // the thread's own flow
  Task dispatcher;  // the dispatcher's turn; it is never resumed
  Task* running = &own;
  Task* next = nullptr;  // the turn that the latest task to give up the thread chose
};

// The thread's scheduler, made on first use; every switch reaches it, so
// the usual path is one load and a test of a plain thread-local pointer.
thread_local constinit ThreadTasks* tasks_here = nullptr;

[[gnu::noinline]] ThreadTasks& first_here() {
  thread_local ThreadTasks tasks;
  tasks_here = &tasks;
  return tasks;
}

inline ThreadTasks& here() { return tasks_here ? *tasks_here : first_here(); }

// The turn of a guided runtime, or of a random one that keeps its trail:
// off the path of the plain schedules. Only the runtime's own tasks are
// choices; the dispatcher's turn and the thread's own flow, when first, take
// their turn as in first-in, first-out order.
Task* pick_other(ThreadTasks& th, Runtime& rt) {
  ReadyQueue& q = th.ready;
  if (rt.schedule() == Schedule::random) {
    Task* t = q.size() > 1 ? q.take(rt.draw_ready(q.size())) : q.pop_front();
    if (t->runtime == &rt) rt.chooser()->ran(*t);
    return t;
  }
  if (q.front()->runtime != &rt) return q.pop_front();
  thread_local std::vector<Task*> mine;
  thread_local std::vector<std::size_t> where;
  mine.clear();
  where.clear();
  for (std::size_t i = 0; i < q.size(); ++i)
    if (Task* t = q.at(i); t->runtime == &rt) {
      mine.push_back(t);
      where.push_back(i);
    }
  const std::size_t j = rt.chooser()->pick(mine);
  BULLY_EXPECT(j < mine.size(), "a chooser picked a task that is not ready");
  return j == 0 ? q.pop_front() : q.take_rotating(where[j]);
}

Task* pick(ThreadTasks& th) {
  if (th.ready.empty()) return nullptr;
  Runtime* rt = Runtime::current();
  if (rt && rt->schedule() != Schedule::fifo) {
    if (!rt->chooser() && th.ready.size() > 1) return th.ready.take(rt->draw_ready(th.ready.size()));
    if (rt->chooser()) return pick_other(th, *rt);
  }
  return th.ready.pop_front();
}

void sleep_until(Time deadline) {
  if (deadline == Time::max()) {
    // No deadline and nothing ready: nothing on this thread can ever wake
    // it. The program ends the process from another thread.
    for (;;) pause();
  }
  const auto since_epoch = deadline.time_since_epoch();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  ts.tv_nsec = static_cast<long>((since_epoch - std::chrono::seconds(ts.tv_sec)).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The dispatcher's turn: lets time pass until a task is ready, and returns
// the one whose turn is next, with the dispatcher's own next turn queued
// behind those ready now.
Task* dispatch(ThreadTasks& th) {
  for (;;) {
    Runtime* rt = Runtime::current();
    const bool simulated = rt && rt->simulated();
    const Time next_deadline = rt && !simulated ? rt->fire_due() : Time::max();
    if (Task* t = pick(th)) {
      th.ready.push_back(&th.dispatcher);
      return t;
    }
    if (!simulated) {
      sleep_until(next_deadline);
      continue;
    }
    if (!rt->advance()) {
      // Every task of the thread waits, and no deadline can wake any: the
      // thread would sleep for ever. That is a fault of whoever waits last
      // (a test's own waits are bounded), so it ends the process loudly.
      write_all(STDERR_FILENO, "bully: simulated clock: every task waits and no timer is pending\n");
      std::abort();
    }
  }
}

// The turns after the own flow gave up the thread, until its own comes back.
void run_until_own_turn(ThreadTasks& th) {
  for (;;) {
    Task* next = th.next;
    BULLY_EXPECT(next != nullptr, "a switch with no turn in the ready queue");
    if (next == &th.dispatcher) next = dispatch(th);
    th.running = next;
    if (next == &th.own) return;
    next->resume_at.resume();
  }
}

}  // namespace

namespace async_detail {

// What the task's frame and function held is given back before the next
// turn is chosen: a share given back may release a waiting sender.
void task_finished(Task& t) noexcept {
  ThreadTasks& th = here();
  t.frame.destroy();
  t.runtime->task_ended(t);
  t.discard(t);
  th.next = pick(th);
}

}  // namespace async_detail

void task_detail::run_own_flow(std::coroutine_handle<> h, std::coroutine_handle<> whole) {
  ThreadTasks& th = here();
  BULLY_EXPECT(th.running == &th.own, "block_on() called from a task");
  th.own.resume_at = h;
  for (;;) {
    th.own.resume_at.resume();
    if (whole.done()) return;
    run_until_own_turn(th);
  }
}

std::string task_words(const Task& t) {
  std::string text = t.name.text;
  if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(t.name.node));
  return text;
}

// A stopping runtime's tasks are being destroyed: they run no more.
void make_ready(Task& t) {
  if (t.runtime && t.runtime->stopping()) return;
  here().ready.push_back(&t);
}

void YieldTurn::await_suspend(std::coroutine_handle<> at) const noexcept {
  ThreadTasks& th = here();
  Task* next = pick(th);
  th.running->resume_at = at;
  th.ready.push_back(th.running);
  th.next = next;
}

bool in_task() {
  ThreadTasks& th = here();
  return th.running != &th.own;
}

void unqueue_tasks_of(const Runtime& runtime) {
  here().ready.remove_if([&](const Task* t) { return t->runtime == &runtime; });
}

void Parking::Park::await_suspend(std::coroutine_handle<> at) const noexcept {
  ThreadTasks& th = here();
  th.running->resume_at = at;
  parking.parked_ = th.running;
  th.next = pick(th);
}

}  // namespace bully
