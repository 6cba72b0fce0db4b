// The stacks of the tasks' fibers.
//
// A StackPool hands out stacks of one size and takes them back for reuse.
// There is one pool per size and thread (of_size), living until the process
// ends: the scheduler gives a fiber's stack back after its task has ended,
// which may be after the runtime that started it is gone. A pool is used only
// by its own thread; a stack given back to a pool that did not hand it out is
// not detected and corrupts the pool.
//
// fiber_stacks() is the allocator a new fiber gets: the thread's pool, or
// under AddressSanitizer plain heap blocks, which it can tell apart.
#pragma once

#include "asan.hpp"

#include <boost/context/stack_context.hpp>
#include <boost/fiber/fixedsize_stack.hpp>

#include <cstddef>
#include <vector>

namespace bully {

// Fiber stacks of one size, carved from large anonymous mappings and reused
// once their fiber has ended. A stack costs memory only for the pages its
// fiber touches, so a simulation of a hundred thousand nodes (three tasks
// each) stays small.
//
// There are no guard pages between the stacks: every guard page is a mapping
// of its own, and the kernel's limit on mappings (65530 by default) would cap
// a run at a few ten thousand tasks. Overflow is kept away by measured
// headroom instead: a test paints the stacks and checks that the deepest task
// of a busy run uses well under a quarter of the default size.
class StackPool {
 public:
  static StackPool& of_size(std::size_t stack_size);
  boost::context::stack_context allocate();
  void deallocate(boost::context::stack_context& sctx) noexcept;
  std::size_t stack_size() const { return size_; }

  // The top of a fresh stack that is faulted in at once. A task that has
  // started and waits (a node's role loop and its role tasks, most of the
  // time) touches less than this: its context and frames, a waiting
  // receive, the event output, 1.3 to 1.7 KB in all. Every byte more is
  // memory that a large idle simulation holds for nothing. Deeper tasks take
  // their faults as usual; any task that wakes another does, since
  // Boost.Fiber's wake-up locks a spinlock whose frame is about 5 KB.
  static constexpr std::size_t hot_bytes = 4 * 1024;

  // Painting fills every stack with a pattern when it is handed out, so that
  // depths() can tell how deep the fibers went. For tests only: painting
  // touches every page of every stack. Turning it on starts a new record.
  void set_painting(bool on);
  // How deep each stack handed out while painting was on has been used.
  std::vector<std::size_t> depths() const;
  std::size_t high_water() const;

 private:
  explicit StackPool(std::size_t stack_size) : size_(stack_size) {}
  std::size_t size_;
  bool paint_ = false;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::vector<char*> free_;
  std::vector<char*> painted_;
};

// The stack allocator handed to each new fiber of `stack_size` bytes.
#if BULLY_ASAN
inline boost::fibers::fixedsize_stack fiber_stacks(std::size_t stack_size) {
  return boost::fibers::fixedsize_stack(stack_size);
}
#else
struct PoolStacks {
  StackPool* pool;
  boost::context::stack_context allocate() { return pool->allocate(); }
  void deallocate(boost::context::stack_context& sctx) noexcept { pool->deallocate(sctx); }
};
inline PoolStacks fiber_stacks(std::size_t stack_size) { return PoolStacks{&StackPool::of_size(stack_size)}; }
#endif

}  // namespace bully
