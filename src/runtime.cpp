#include "runtime.hpp"

#include "logger.hpp"
#include "no_wait.hpp"

#include <boost/fiber/algo/algorithm.hpp>
#include <boost/fiber/context.hpp>
#include <boost/fiber/operations.hpp>
#include <boost/fiber/scheduler.hpp>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#if BULLY_ASAN
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace bully {

namespace {

using boost::fibers::context;

#if BULLY_ASAN
// AddressSanitizer must be told of every switch between fiber stacks, or it
// takes frames on one stack for overflows of another. Every switch of the
// fiber scheduler picks its target in pick_next() below (or, when nothing is
// ready, goes to the scheduler's dispatcher), so the switch is announced
// there, and the first of our code that runs on the new stack completes it.
// A fiber's stack is the heap block that holds its context (Boost places the
// context at the top of the stack it allocates); the thread's main context
// runs on the thread's own stack.
struct StackBounds {
  const void* bottom = nullptr;
  std::size_t size = 0;
};

thread_local bool switch_pending = false;
thread_local void* fake_stack = nullptr;
thread_local context* dispatcher = nullptr;

StackBounds thread_stack() {
  StackBounds b;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    b = {addr, size};
  }
  return b;
}

StackBounds stack_of(context* ctx) {
  if (ctx->is_context(boost::fibers::type::main_context)) return thread_stack();
  void* region = nullptr;
  std::size_t size = 0;
  char name[8];
  __asan_locate_address(ctx, name, sizeof name, &region, &size);
  return {region, size};
}

void announce_switch(context* next) {
  context* self = context::active();
  if (next == nullptr) {
    // Nothing ready: the dispatcher runs next, unless it is the one asking.
    if (self->is_context(boost::fibers::type::dispatcher_context) || dispatcher == nullptr) return;
    next = dispatcher;
  }
  if (next == self) return;
  const StackBounds b = stack_of(next);
  __sanitizer_start_switch_fiber(&fake_stack, b.bottom, b.size);
  switch_pending = true;
}

void finish_switch() {
  if (!switch_pending) return;
  switch_pending = false;
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
}
#else
void announce_switch(context*) {}
void finish_switch() {}
#endif

thread_local Runtime* current_runtime = nullptr;

// The ready tasks, in the order they became ready: a ring of pointers that
// can also give up any one of its entries.
class ReadyQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  void push_back(context* ctx) {
    if (size_ == ring_.size()) grow();
    ring_[(head_ + size_) & (ring_.size() - 1)] = ctx;
    ++size_;
  }
  context* pop_front() {
    context* ctx = ring_[head_];
    head_ = (head_ + 1) & (ring_.size() - 1);
    --size_;
    return ctx;
  }
  // The i-th entry; the first one takes its place.
  context* take(std::size_t i) {
    std::swap(ring_[(head_ + i) & (ring_.size() - 1)], ring_[head_]);
    return pop_front();
  }

 private:
  void grow() {
    std::vector<context*> bigger(std::max<std::size_t>(64, ring_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
    ring_.swap(bigger);
    head_ = 0;
  }
  std::vector<context*> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// The scheduling algorithm of every thread that runs a simulation. The ready
// tasks run in the order they became ready, or, under a simulated runtime
// that asks for it, in a seeded random order. When none is ready, a simulated
// runtime's clock moves on to its next deadline instead of the thread
// sleeping until a real one.
class Scheduler final : public boost::fibers::algo::algorithm {
 public:
  void awakened(context* ctx) noexcept override {
    finish_switch();
#if BULLY_ASAN
    if (ctx->is_context(boost::fibers::type::dispatcher_context)) dispatcher = ctx;
#endif
    ready_.push_back(ctx);
  }
  context* pick_next() noexcept override {
    finish_switch();
    context* next = nullptr;
    if (!ready_.empty()) {
      Runtime* rt = current_runtime;
      if (rt && rt->schedule_random() && ready_.size() > 1)
        next = ready_.take(rt->draw_ready(ready_.size()));
      else
        next = ready_.pop_front();
    }
    announce_switch(next);
    return next;
  }
  bool has_ready_fibers() const noexcept override { return !ready_.empty(); }
  void suspend_until(std::chrono::steady_clock::time_point const& until) noexcept override {
    finish_switch();
    if (Runtime* rt = current_runtime; rt && rt->simulated()) {
      if (rt->advance()) return;
      // Every fiber of the thread waits, and no deadline can wake any: the
      // thread would sleep for ever. That is a fault of whoever waits last
      // (a test's own waits are bounded), so it ends the process loudly.
      write_all(STDERR_FILENO, "bully: simulated clock: every task waits and no timer is pending\n");
      std::abort();
    }
    std::unique_lock lock(mutex_);
    if (until == std::chrono::steady_clock::time_point::max())
      woken_.wait(lock, [this] { return flag_; });
    else
      woken_.wait_until(lock, until, [this] { return flag_; });
    flag_ = false;
  }
  void notify() noexcept override {
    {
      std::lock_guard lock(mutex_);
      flag_ = true;
    }
    woken_.notify_all();
  }

 private:
  ReadyQueue ready_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool flag_ = false;
};

}  // namespace

void after_switch() { finish_switch(); }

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
  thread_local const bool installed = [] {
    boost::fibers::use_scheduling_algorithm<Scheduler>();
    return true;
  }();
  (void)installed;
  previous_ = current_runtime;
  current_runtime = this;
}

Runtime::Runtime(const Simulated& sim, std::size_t stack_size) : Runtime(stack_size) {
  simulated_ = true;
  schedule_ = sim.schedule;
  event_cost_ = sim.event_cost;
  hand_over_cost_ = sim.hand_over_cost;
  rng_ = sim.seed;
}

Runtime::~Runtime() {
  if (live_ > 0) stop();
  current_runtime = previous_;
}

Runtime* Runtime::current() { return current_runtime; }

WallTime Runtime::wall_now() const {
  if (!simulated_) return bully::wall_now();
  return clock_.wall_now();
}

WallTime wall_now() {
  if (Runtime* rt = current_runtime; rt && rt->simulated()) return rt->wall_now();
  return system_wall_now();
}

std::size_t Runtime::draw_ready(std::size_t n) {
  const std::uint64_t z = splitmix64(rng_);
  return static_cast<std::size_t>((static_cast<unsigned __int128>(z) * n) >> 64);
}

// Called when no fiber of the thread is ready: the simulated clock moves on
// to its next deadline, unless every task waits with no timer of its own.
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
