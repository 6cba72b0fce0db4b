#include "runtime.hpp"

#include "logger.hpp"
#include "no_wait.hpp"

#include <boost/fiber/algo/algorithm.hpp>
#include <boost/fiber/context.hpp>
#include <boost/fiber/operations.hpp>
#include <boost/fiber/scheduler.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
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

namespace {
constexpr unsigned char kPaint = 0xA5;
constexpr std::size_t kSlabBytes = 8u << 20;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif
}  // namespace

StackPool& StackPool::of_size(std::size_t stack_size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  stack_size = (stack_size + page - 1) / page * page;
  // A pool per thread: a pool serves the fibers of one scheduler, and threads
  // may run simulations side by side.
  thread_local std::map<std::size_t, StackPool*> pools;  // the pools are never freed: see above
  StackPool*& pool = pools[stack_size];
  if (!pool) pool = new StackPool(stack_size);
  return *pool;
}

boost::context::stack_context StackPool::allocate() {
  char* bottom;
  if (!free_.empty()) {
    bottom = free_.back();
    free_.pop_back();
  } else {
    if (next_ == end_) {
      const std::size_t bytes = std::max(kSlabBytes, size_);
      void* slab = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (slab == MAP_FAILED) throw std::bad_alloc();
      next_ = static_cast<char*>(slab);
      end_ = next_ + bytes / size_ * size_;
    }
    bottom = next_;
    next_ += size_;
    // A fresh stack's top will be touched at once (the task's context and
    // first frames live there). Faulting it in here is cheaper than taking
    // the fault when the task first runs, which dominates the start of a
    // large simulation. Only what a waiting task uses: at a hundred thousand
    // nodes every further page is another 1.2 GB. Older kernels lack the
    // call; then the faults come as usual.
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t hot = std::min(size_, (hot_bytes + page - 1) / page * page);
    madvise(bottom + size_ - hot, hot, kPopulateWrite);
  }
  if (paint_) {
    std::memset(bottom, kPaint, size_);
    painted_.push_back(bottom);
  }
  boost::context::stack_context sctx;
  sctx.size = size_;
  sctx.sp = bottom + size_;
  return sctx;
}

void StackPool::deallocate(boost::context::stack_context& sctx) noexcept {
  free_.push_back(static_cast<char*>(sctx.sp) - size_);
}

void StackPool::set_painting(bool on) {
  if (on && !paint_) painted_.clear();
  paint_ = on;
}

std::vector<std::size_t> StackPool::depths() const {
  std::vector<std::size_t> used;
  used.reserve(painted_.size());
  for (const char* bottom : painted_) {
    std::size_t untouched = 0;
    while (untouched < size_ && static_cast<unsigned char>(bottom[untouched]) == kPaint) ++untouched;
    used.push_back(size_ - untouched);
  }
  return used;
}

std::size_t StackPool::high_water() const {
  const std::vector<std::size_t> used = depths();
  return used.empty() ? 0 : *std::max_element(used.begin(), used.end());
}

Waiter::Waiter(Runtime& rt) : rt_(rt) { rt_.enlist(*this); }
Waiter::~Waiter() {
  if (timer_pos_ != no_timer) rt_.remove_timer(*this);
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
    if (!done() && !rt_.stopping_ && deadline > rt_.sim_now_) {
      rt_.add_timer(*this, deadline);
      while (!done() && !rt_.stopping_ && !timed_out_) {
        cv_.wait(lock);
        after_switch();
      }
      if (timer_pos_ != no_timer) rt_.remove_timer(*this);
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

Time deadline_after(Time t, Duration d) {
  if (d.count() > 0 && t.time_since_epoch() > Time::max().time_since_epoch() - d) return Time::max();
  if (d.count() < 0 && t.time_since_epoch() < Time::min().time_since_epoch() - d) return Time::min();
  return t + d;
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
  rng_ = Generator(sim.seed);
}

Runtime::~Runtime() {
  if (live_ > 0) stop();
  current_runtime = previous_;
}

Runtime* Runtime::current() { return current_runtime; }

WallTime Runtime::wall_now() const {
  if (!simulated_) return bully::wall_now();
  const auto passed = sim_now_ - time_origin;
  const auto sec = std::chrono::duration_cast<std::chrono::seconds>(passed);
  return {wall_origin + sec.count(), static_cast<std::int32_t>((passed - sec).count()), true};
}

WallTime wall_now() {
  if (Runtime* rt = current_runtime; rt && rt->simulated()) return rt->wall_now();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec), false};
}

std::size_t Runtime::draw_ready(std::size_t n) { return static_cast<std::size_t>(rng_.below(n)); }

// ---- the simulated clock's timers ----

bool Runtime::timer_before(std::size_t a, std::size_t b) const {
  const Waiter& x = *timers_[a];
  const Waiter& y = *timers_[b];
  return x.deadline_ != y.deadline_ ? x.deadline_ < y.deadline_ : x.timer_seq_ < y.timer_seq_;
}

void Runtime::timer_swap(std::size_t a, std::size_t b) {
  std::swap(timers_[a], timers_[b]);
  timers_[a]->timer_pos_ = a;
  timers_[b]->timer_pos_ = b;
}

void Runtime::timer_up(std::size_t i) {
  while (i > 0 && timer_before(i, (i - 1) / 2)) {
    timer_swap(i, (i - 1) / 2);
    i = (i - 1) / 2;
  }
}

void Runtime::timer_down(std::size_t i) {
  for (;;) {
    std::size_t least = i;
    for (std::size_t c = 2 * i + 1; c <= 2 * i + 2 && c < timers_.size(); ++c)
      if (timer_before(c, least)) least = c;
    if (least == i) return;
    timer_swap(i, least);
    i = least;
  }
}

void Runtime::add_timer(Waiter& w, Time deadline) {
  w.deadline_ = deadline;
  w.timer_seq_ = next_timer_seq_++;
  w.timed_out_ = false;
  w.task_timer_ = !context::active()->is_context(boost::fibers::type::main_context);
  if (w.task_timer_) ++task_timers_;
  w.timer_pos_ = timers_.size();
  timers_.push_back(&w);
  timer_up(w.timer_pos_);
}

void Runtime::remove_timer(Waiter& w) {
  const std::size_t i = w.timer_pos_;
  if (w.task_timer_) --task_timers_;
  w.timer_pos_ = Waiter::no_timer;
  const std::size_t last = timers_.size() - 1;
  if (i != last) {
    timers_[i] = timers_[last];
    timers_[i]->timer_pos_ = i;
  }
  timers_.pop_back();
  if (i < timers_.size()) {
    // The entry moved into the hole may belong above it or below it.
    timer_up(i);
    timer_down(i);
  }
}

// Called when no fiber of the thread is ready: time jumps to the earliest
// deadline, and every timer due then fires, in the order the timers were set.
bool Runtime::advance() {
  if (timers_.empty()) return false;
  if (task_timers_ == 0 && live_ > 0 && stalls_++ == 0) first_stall_ = sim_now_;
  const Time t = timers_.front()->deadline_;
  if (t > sim_now_) sim_now_ = t;
  while (!timers_.empty() && timers_.front()->deadline_ == t) {
    Waiter& w = *timers_.front();
    remove_timer(w);
    w.timed_out_ = true;
    w.cv_.notify_one();
  }
  return true;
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
  add_timer(w, sim_now_);
  Waiter::NoLock lock;
  while (!w.timed_out_ && !stopping_) {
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
