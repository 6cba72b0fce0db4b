#include "runtime.hpp"

namespace bully {

Waiter::Waiter(Runtime& rt) : rt_(rt) { rt_.enlist(*this); }
Waiter::~Waiter() { rt_.delist(*this); }

// Once the runtime stops, a wait ends in Stopped even if it was completed: a
// task must not act on anything after its simulation was stopped.
void Waiter::wait() {
  NoLock lock;
  while (!done() && !rt_.stopping_) cv_.wait(lock);
  if (rt_.stopping_) throw Stopped{};
}

bool Waiter::wait_until(Clock::time_point deadline) {
  NoLock lock;
  if (!done() && !rt_.stopping_ && deadline <= Clock::now()) boost::this_fiber::yield();
  while (!done() && !rt_.stopping_) {
    if (cv_.wait_until(lock, deadline) == boost::fibers::cv_status::timeout) break;
  }
  if (rt_.stopping_) throw Stopped{};
  return done();
}

void Waiter::complete(int outcome) {
  outcome_ = outcome;
  cv_.notify_one();
}

Runtime::Runtime(std::size_t stack_size) : stack_size_(stack_size) {}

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
  while (live_ > 0) all_ended_.wait(lock);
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
