#include "runtime.hpp"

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

// Round-robin scheduling of the ready tasks, in the order they became ready.
class Scheduler final : public boost::fibers::algo::algorithm {
 public:
  void awakened(context* ctx) noexcept override {
    finish_switch();
#if BULLY_ASAN
    if (ctx->is_context(boost::fibers::type::dispatcher_context)) dispatcher = ctx;
#endif
    ctx->ready_link(ready_);
  }
  context* pick_next() noexcept override {
    finish_switch();
    context* next = nullptr;
    if (!ready_.empty()) {
      next = &ready_.front();
      ready_.pop_front();
    }
    announce_switch(next);
    return next;
  }
  bool has_ready_fibers() const noexcept override { return !ready_.empty(); }
  void suspend_until(std::chrono::steady_clock::time_point const& until) noexcept override {
    finish_switch();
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
  boost::fibers::scheduler::ready_queue_type ready_;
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
std::mutex pools_mutex;
}  // namespace

StackPool& StackPool::of_size(std::size_t stack_size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  stack_size = (stack_size + page - 1) / page * page;
  std::lock_guard lock(pools_mutex);
  static std::map<std::size_t, StackPool*> pools;  // never freed: see above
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
Waiter::~Waiter() { rt_.delist(*this); }

// Once the runtime stops, a wait ends in Stopped even if it was completed: a
// task must not act on anything after its simulation was stopped.
void Waiter::wait() {
  NoLock lock;
  while (!done() && !rt_.stopping_) {
    cv_.wait(lock);
    after_switch();
  }
  if (rt_.stopping_) throw Stopped{};
}

bool Waiter::wait_until(Clock::time_point deadline) {
  NoLock lock;
  if (!done() && !rt_.stopping_ && deadline <= Clock::now()) {
    boost::this_fiber::yield();
    after_switch();
  }
  while (!done() && !rt_.stopping_) {
    const auto status = cv_.wait_until(lock, deadline);
    after_switch();
    if (status == boost::fibers::cv_status::timeout) break;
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
}

Runtime::~Runtime() {
  if (live_ > 0) stop();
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

void Runtime::sleep_for(Duration d) {
  Waiter w(*this);
  w.wait_until(Clock::now() + d);
}

void Runtime::yield() {
  boost::this_fiber::yield();
  after_switch();
  if (stopping_) throw Stopped{};
}

void Runtime::park() {
  Waiter w(*this);
  w.wait();
}

void Runtime::stop() {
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

void Signal::wait(Runtime& rt) { wait_until(rt, Clock::time_point::max()); }

bool Signal::wait_until(Runtime& rt, Clock::time_point deadline) {
  Waiter w(rt);
  Entry e{&w, head_};
  head_ = &e;
  bool notified = false;
  try {
    notified = deadline == Clock::time_point::max() ? (w.wait(), true) : w.wait_until(deadline);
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
