#include "runtime_core.hpp"

#include "contract.hpp"
#include "no_wait.hpp"

#include <boost/fiber/context.hpp>
#include <boost/fiber/operations.hpp>

namespace bully {

using boost::fibers::context;

Waiter::Waiter(Runtime& rt) : rt_(rt) { rt_.enlist(*this); }
Waiter::~Waiter() {
  if (timer_.pending()) rt_.clock_.remove(timer_);
  rt_.delist(*this);
}

// Once the runtime stops, a wait ends in Stopped even if it was completed: a
// task must not act on anything after its simulation was stopped.
void Waiter::wait() {
  expect_may_wait();
  NoLock lock;
  while (!done() && !rt_.stopping_) {
    cv_.wait(lock);
    after_switch();
  }
  if (rt_.stopping_) throw Stopped{};
}

bool Waiter::wait_until(Time deadline) {
  expect_may_wait();
  if (deadline == Time::max()) {
    wait();
    return true;
  }
  NoLock lock;
  if (!done() && !rt_.stopping_ && deadline <= rt_.now()) {
    boost::this_fiber::yield();
    after_switch();
  }
  if (rt_.simulated_) {
    if (!done() && !rt_.stopping_ && deadline > rt_.clock_.now()) {
      rt_.clock_.add(timer_, deadline);
      while (!done() && !rt_.stopping_ && !timer_.fired()) {
        cv_.wait(lock);
        after_switch();
      }
      if (timer_.pending()) rt_.clock_.remove(timer_);
    }
  } else {
    while (!done() && !rt_.stopping_) {
      const auto status = cv_.wait_until(lock, deadline);
      after_switch();
      if (status == boost::fibers::cv_status::timeout) break;
    }
  }
  if (rt_.stopping_) throw Stopped{};
  return done();
}

void Waiter::complete(int outcome) {
  outcome_ = outcome;
  cv_.notify_one();
}

Runtime::Runtime(std::size_t stack_size) : stack_size_(stack_size) {
  install_scheduler();
  previous_ = current_;
  current_ = this;
}

Runtime::Runtime(const Simulated& sim, std::size_t stack_size) : Runtime(stack_size) {
  simulated_ = true;
  schedule_ = sim.schedule;
  event_cost_ = sim.event_cost;
  hand_over_cost_ = sim.hand_over_cost;
  rng_ = Generator(sim.seed);
}

Runtime::~Runtime() {
  if (live_ > 0) stop();
  current_ = previous_;
}

WallTime Runtime::wall_now() const {
  if (!simulated_) return bully::wall_now();
  return clock_.wall_now();
}

WallTime wall_now() {
  if (Runtime* rt = Runtime::current(); rt && rt->simulated()) return rt->wall_now();
  return system_wall_now();
}

// Called when no fiber of the thread is ready: the simulated clock moves on
// to its next deadline. When no task has a timer pending, only the thread's
// own fiber can go on: a stall.
bool Runtime::advance() {
  if (!clock_.has_timers()) return false;
  if (clock_.task_timers() == 0 && live_ > 0 && stalls_++ == 0) first_stall_ = clock_.now();
  return clock_.advance();
}

void Runtime::enlist(Waiter& w) {
  w.next_ = waiters_;
  if (waiters_) waiters_->prev_ = &w;
  waiters_ = &w;
}

void Runtime::delist(Waiter& w) {
  (w.prev_ ? w.prev_->next_ : waiters_) = w.next_;
  if (w.next_) w.next_->prev_ = w.prev_;
}

void Runtime::sleep_for(Duration d) { sleep_until(deadline_after(now(), d)); }

void Runtime::sleep_until(Time t) {
  Waiter w(*this);
  w.wait_until(t);
}

void Runtime::yield() {
  expect_may_wait();
  boost::this_fiber::yield();
  after_switch();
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
  Waiter::NoLock lock;
  while (!w.timer_.fired() && !stopping_) {
    w.cv_.wait(lock);
    after_switch();
  }
  if (stopping_) throw Stopped{};
}

void Runtime::park() {
  Waiter w(*this);
  w.wait();
}

void Runtime::stop() {
  // A task that stopped its own runtime would wait for itself to end.
  BULLY_EXPECT(context::active()->is_context(boost::fibers::type::main_context),
               "Runtime::stop() called from one of its own tasks");
  stopping_ = true;
  for (Waiter* w = waiters_; w; w = w->next_) w->cv_.notify_one();
  Waiter::NoLock lock;
  while (live_ > 0) {
    all_ended_.wait(lock);
    after_switch();
  }
}

void Runtime::task_ended() {
  if (--live_ == 0) all_ended_.notify_all();
}

void Signal::wait(Runtime& rt) { wait_until(rt, Time::max()); }

bool Signal::wait_until(Runtime& rt, Time deadline) {
  Waiter w(rt);
  Entry e{&w, head_};
  head_ = &e;
  bool notified = false;
  try {
    notified = w.wait_until(deadline);
  } catch (...) {
    unlink(e);
    throw;
  }
  // A notification takes the whole list; a time-out leaves our entry in it.
  if (!notified) unlink(e);
  return notified;
}

void Signal::unlink(Entry& e) {
  for (Entry** p = &head_; *p; p = &(*p)->next) {
    if (*p == &e) {
      *p = e.next;
      return;
    }
  }
}

std::size_t Signal::notify_all() {
  std::size_t n = 0;
  Entry* e = head_;
  head_ = nullptr;
  for (; e; e = e->next) {
    e->w->complete(0);
    ++n;
  }
  return n;
}

}  // namespace bully
