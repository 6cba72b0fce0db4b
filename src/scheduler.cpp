#include "scheduler.hpp"

#include "logger.hpp"
#include "runtime_core.hpp"

#include <boost/fiber/algo/algorithm.hpp>
#include <boost/fiber/context.hpp>
#include <boost/fiber/operations.hpp>
#include <boost/fiber/scheduler.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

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
// A fiber's stack is the heap block that holds its context (fiber_stacks()
// gives heap blocks under the sanitizer, and Boost places the context at the
// top of the stack it allocates); the thread's main context runs on the
// thread's own stack.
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
      Runtime* rt = Runtime::current();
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
    if (Runtime* rt = Runtime::current(); rt && rt->simulated()) {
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

void install_scheduler() {
  thread_local const bool installed = [] {
    boost::fibers::use_scheduling_algorithm<Scheduler>();
    return true;
  }();
  (void)installed;
}

#if BULLY_ASAN
void after_switch() { finish_switch(); }
#endif

}  // namespace bully
