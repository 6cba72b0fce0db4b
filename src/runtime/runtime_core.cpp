#include "runtime_core.hpp"

#include "no_wait.hpp"

#include <cstdint>
#include <vector>

namespace bully {

Waiter::Waiter(Runtime& rt) : rt_(rt) { rt_.enlist(*this); }

Waiter::~Waiter() {
  if (timer_.pending()) rt_.clock_.remove(timer_);
  rt_.delist(*this);
}

// A wait begun after the runtime stopped ends in Stopped at once: only the
// thread's own flow can begin one then, since no task runs any more.
void Waiter::wait() {
  expect_may_wait();
  while (!done() && !rt_.stopping_) parking_.park();
  if (rt_.stopping_) throw Stopped{};
}

bool Waiter::wait_until(Time deadline, KeptTimer* kept) {
  expect_may_wait();
  if (deadline == Time::max()) {
    wait();
    return true;
  }
  if (!done() && !rt_.stopping_) {
    Time now = rt_.now();
    if (deadline <= now) {
      yield_turn();
      now = rt_.now();
    }
    if (!done() && !rt_.stopping_ && deadline > now) {
      Timer& timer = kept ? kept->timer_ : timer_;
      if (kept) {
        timer.wake(parking_);
        rt_.clock_.rearm(timer, deadline);
      } else {
        rt_.clock_.add(timer, deadline);
      }
      while (!done() && !rt_.stopping_ && !timer.fired()) parking_.park();
      if (timer.armed()) {
        if (kept)
          rt_.clock_.disarm(timer);
        else
          rt_.clock_.remove(timer);
      }
    }
  }
  if (rt_.stopping_) throw Stopped{};
  return done();
}

void Waiter::abandon() {
  for (WaitLink* l = links_; l; l = l->next_of_waiter_) l->leave();
  if (timer_.pending()) rt_.clock_.remove(timer_);
}

Runtime::Runtime(std::size_t stack_size) : stacks_(stack_size) {
  previous_ = current_;
  current_ = this;
}

Runtime::Runtime(const Simulated& sim, std::size_t stack_size) : Runtime(stack_size) {
  simulated_ = true;
  schedule_ = sim.schedule;
  chooser_ = sim.chooser;
  BULLY_EXPECT(schedule_ != Schedule::guided || chooser_, "a guided schedule without a chooser");
  event_cost_ = sim.event_cost;
  hand_over_cost_ = sim.hand_over_cost;
  rng_ = Generator(sim.seed);
}

Runtime::~Runtime() {
  if (live_ > 0) stop();
  current_ = previous_;
}

WallTime Runtime::wall_now() const {
  if (!simulated_) return system_wall_now();
  return clock_.wall_now();
}

WallTime wall_now() {
  if (Runtime* rt = Runtime::current(); rt && rt->simulated()) return rt->wall_now();
  return system_wall_now();
}

// Called when no task of the thread is ready: the simulated clock moves on
// to its next deadline. When no task has a timer pending, only the thread's
// own flow can go on: a stall.
bool Runtime::advance() {
  if (!clock_.has_timers()) return false;
  if (clock_.task_timers() == 0 && live_ > 0 && stalls_++ == 0) first_stall_ = clock_.now();
  return clock_.advance();
}

void Runtime::task_ended(Task& t) {
  (t.prev ? t.prev->next : tasks_) = t.next;
  if (t.next) t.next->prev = t.prev;
  --live_;
}

void Runtime::sleep_for(Duration d) { sleep_until(deadline_after(now(), d)); }

void Runtime::sleep_until(Time t) {
  Waiter w(*this);
  w.wait_until(t);
}

void Runtime::yield() {
  expect_may_wait();
  yield_turn();
  if (stopping_) throw Stopped{};
}

void Runtime::idle() {
  if (!simulated_) {
    yield();
    return;
  }
  expect_may_wait();
  // A timer due now fires only once nothing else is ready.
  Waiter w(*this);
  clock_.add(w.timer_, clock_.now());
  while (!w.timer_.fired() && !stopping_) w.parking_.park();
  if (stopping_) throw Stopped{};
}

void Runtime::park() {
  Waiter w(*this);
  w.wait();
}

void Runtime::stop() {
  // A task that stopped its own runtime would drop itself while it runs.
  BULLY_EXPECT(!in_task(), "Runtime::stop() called from one of its own tasks");
  stopping_ = true;
  // Every waiter belongs to a task: the thread's own flow is not in a wait.
  for (Waiter* w = waiters_; w; w = w->next_) w->abandon();
  waiters_ = nullptr;
  unqueue_tasks_of(*this);
  // The functions first: what they hold leaves the list as they go.
  for (Task* t = tasks_; t; t = t->next) t->discard(*t);
  give_back_held_in_tasks();
  for (Task* t = tasks_; t;) {
    Task* next = t->next;
    TaskStacks::give_back(t->stack);
    t = next;
  }
  tasks_ = nullptr;
  live_ = 0;
}

void Runtime::give_back_held_in_tasks() {
  if (!held_) return;
  struct Span {
    std::uintptr_t from, to;
  };
  std::vector<Span> stacks;
  for (Task* t = tasks_; t; t = t->next) {
    const auto from = reinterpret_cast<std::uintptr_t>(t->stack.bottom);
    stacks.push_back({from, from + t->stack.size});
  }
  std::sort(stacks.begin(), stacks.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  for (TaskHeld* h = held_; h;) {
    TaskHeld* next = h->next_;
    const auto at = reinterpret_cast<std::uintptr_t>(h);
    auto it =
        std::upper_bound(stacks.begin(), stacks.end(), at, [](std::uintptr_t a, const Span& s) { return a < s.from; });
    if (it != stacks.begin() && at < std::prev(it)->to) h->give_back_(*h);
    h = next;
  }
}

void Signal::wait(Runtime& rt) { wait_until(rt, Time::max()); }

bool Signal::wait_until(Runtime& rt, Time deadline) {
  Waiter w(rt);
  WaitLink entry(w);
  entry.push_front(waiting_);
  return w.wait_until(deadline);
}

std::size_t Signal::notify_all() {
  std::size_t n = 0;
  while (WaitLink* e = waiting_.head) {
    e->leave();
    e->waiter().complete(0);
    ++n;
  }
  return n;
}

}  // namespace bully
