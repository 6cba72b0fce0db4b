// The stacks of the tasks.
//
// A StackPool hands out stacks of one size and takes them back for reuse.
// There is one pool per size and thread (of_size), living until the process
// ends. A pool is used only by its own thread; a stack given back to a pool
// that did not hand it out is not detected and corrupts the pool.
//
// stacks_of_size() is where a runtime's new tasks take their stacks: the
// thread's pool, or under AddressSanitizer plain heap blocks, which it can
// tell apart.
#pragma once

#include "asan.hpp"

#include <cstddef>
#include <vector>

namespace bully {

// Task stacks of one size, carved from large anonymous mappings and reused
// once their task has ended. A stack costs memory only for the pages its
// task touches, so a simulation of a hundred thousand nodes (three tasks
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
  // The lowest address of a stack of stack_size() bytes.
  char* allocate();
  void deallocate(char* bottom) noexcept { free_.push_back(bottom); }
  std::size_t stack_size() const { return size_; }
  // Stacks handed out and not given back.
  std::size_t in_use() const { return carved_ - free_.size(); }

  // The top of a fresh stack that is faulted in at once. A task that has
  // started and waits (a node's role loop and its role tasks, most of the
  // time) touches less than this: its record and frames, a waiting receive,
  // the event output, 1 to 1.5 KB in all. Every byte more is memory that a
  // large idle simulation holds for nothing. Deeper tasks take their faults
  // as usual.
  static constexpr std::size_t hot_bytes = 4 * 1024;

  // Painting fills every stack with a pattern when it is handed out, so that
  // depths() can tell how deep the tasks went. For tests only: painting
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
  std::size_t carved_ = 0;
  std::vector<char*> free_;
  std::vector<char*> painted_;
};

// One stack of a task: [bottom, bottom + size), and where it goes back.
struct Stack {
  char* bottom = nullptr;
  std::size_t size = 0;
  StackPool* pool = nullptr;  // none: a heap block
};

// The stacks of `stack_size` bytes (or a little more) of the calling thread.
class TaskStacks {
 public:
  explicit TaskStacks(std::size_t stack_size);
  Stack take();
  // Gives back a stack that take() handed out, once nothing runs on it.
  static void give_back(const Stack& s) noexcept;

 private:
  std::size_t size_;
  StackPool* pool_ = nullptr;
};

}  // namespace bully
