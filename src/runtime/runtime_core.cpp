#include "runtime_core.hpp"

#include "no_wait.hpp"

namespace bully {

Waiter::~Waiter() {
  if (timer_.pending()) rt_.clock_.remove(timer_);
}

// A wait begun after the runtime stopped ends in Stopped at once: only the
// thread's own flow can begin one then, since no task runs any more.
bool Waiter::Wait::await_ready() const {
  expect_may_wait();
  return w.done() || w.rt_.stopping_;
}

void Waiter::Wait::await_resume() const {
  if (w.rt_.stopping_) throw Stopped{};
}

bool Waiter::begin_until(Time deadline, KeptTimer* kept) {
  expect_may_wait();
  yielding_ = false;
  if (done() || rt_.stopping_) return true;
  if (deadline == Time::max()) return false;
  // The clock never goes back, so a deadline passed now is passed after the
  // others ran too.
  if (deadline <= rt_.now()) {
    yielding_ = true;
    return false;
  }
  if (kept) {
    kept->timer_.wake(parking_);
    rt_.clock_.rearm(kept->timer_, deadline);
  } else {
    rt_.clock_.add(timer_, deadline);
  }
  return false;
}

void Waiter::suspend(std::coroutine_handle<> at) {
  if (yielding_)
    YieldTurn{}.await_suspend(at);
  else
    parking_.park().await_suspend(at);
}

// Woken once: by complete() or by the deadline (a stopped runtime resumes
// nobody).
bool Waiter::end_until(KeptTimer* kept) {
  Timer& timer = kept ? kept->timer_ : timer_;
  if (timer.armed()) {
    if (kept)
      rt_.clock_.disarm(timer);
    else
      rt_.clock_.remove(timer);
  }
  if (rt_.stopping_) throw Stopped{};
  return done();
}

Runtime::Runtime() {
  previous_ = current_;
  current_ = this;
}

Runtime::Runtime(const Simulated& sim) : Runtime() {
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

bool Runtime::Yield::await_ready() const {
  expect_may_wait();
  return false;
}

void Runtime::Yield::await_resume() const {
  if (rt.stopping_) throw Stopped{};
}

Async<> Runtime::idle() {
  if (!simulated_) {
    co_await yield();
    co_return;
  }
  expect_may_wait();
  // A timer due now fires only once nothing else is ready.
  Waiter w(*this);
  clock_.add(w.timer_, clock_.now());
  while (!w.timer_.fired() && !stopping_) co_await w.parking_.park();
  if (stopping_) throw Stopped{};
}

Async<> Runtime::park() {
  Waiter w(*this);
  co_await w.wait();
}

void Runtime::stop() {
  // A task that stopped its own runtime would destroy itself while it runs.
  BULLY_EXPECT(!in_task(), "Runtime::stop() called from one of its own tasks");
  stopping_ = true;
  unqueue_tasks_of(*this);
  // Each task's frames end where it waits: what they hold takes itself out
  // of the queues, the clock and the taker counts. A wake-up on the way
  // (a share given back releases a waiting sender) queues nobody any more.
  while (Task* t = tasks_) {
    tasks_ = t->next;
    if (tasks_) tasks_->prev = nullptr;
    t->frame.destroy();
    t->discard(*t);
  }
  live_ = 0;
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
