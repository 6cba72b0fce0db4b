// An asynchronous function of a task: a C++ coroutine that may wait. Its
// result is an Async<T>, which the caller awaits (co_await) to run it; the
// caller goes on when it returned, with its value. A task is an Async<void>
// that the runtime started (Runtime::spawn); the thread's own flow runs one
// with block_on() (scheduler.hpp), the other tasks taking turns meanwhile.
//
// An Async does nothing until it is awaited, and belongs to whoever holds it:
// destroying one destroys its frame, and with it the frames of what it awaits
// (a stopped runtime ends its tasks so, each where it waits). Frames come
// from the thread's frame pool. An exception leaves a function to its caller;
// one that leaves a task ends the process.
#pragma once

#include "frame_pool.hpp"

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace bully {

struct Task;

namespace async_detail {

// The end of a task: its runtime is told, the next turn chosen, and the task
// destroyed (scheduler.cpp).
void task_finished(Task& t) noexcept;

struct PromiseBase {
  std::coroutine_handle<> caller;  // the function that awaits this one, if any
  Task* task = nullptr;            // the task this function is the whole of, if any
  std::exception_ptr error;

  static void* operator new(std::size_t size) { return frame_pool::take(size); }
  static void operator delete(void* frame, std::size_t size) { frame_pool::give_back(frame, size); }

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Return {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      PromiseBase& p = self.promise();
      if (p.caller) return p.caller;
      if (p.task) {
        if (p.error) std::terminate();
        task_finished(*p.task);
      }
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  Return final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T result() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  void return_void() noexcept {}
  void result() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace async_detail

template <class T = void>
class [[nodiscard]] Async {
 public:
  struct promise_type : async_detail::Promise<T> {
    Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  // Nothing to run: awaiting it goes on at once (void only).
  Async() = default;
  Async(Async&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Async& operator=(Async&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;
  ~Async() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return !h_; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h_.promise().caller = caller;
    return h_;
  }
  T await_resume() {
    if constexpr (std::is_void_v<T>) {
      if (h_) h_.promise().result();
    } else {
      return h_.promise().result();
    }
  }

  // For the scheduler: the frame, which the caller then owns.
  Handle release() noexcept { return std::exchange(h_, nullptr); }
  Handle handle() const noexcept { return h_; }

 private:
  explicit Async(Handle h) : h_(h) {}
  Handle h_ = nullptr;
};

}  // namespace bully
