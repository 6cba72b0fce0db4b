#include "stack_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#if BULLY_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace bully {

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
  // A pool per thread: a pool serves the tasks of one scheduler, and threads
  // may run simulations side by side.
  thread_local std::map<std::size_t, StackPool*> pools;  // never freed: see the header
  StackPool*& pool = pools[stack_size];
  if (!pool) pool = new StackPool(stack_size);
  return *pool;
}

char* StackPool::allocate() {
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
    ++carved_;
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
  return bottom;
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

#if BULLY_ASAN
// Heap blocks: AddressSanitizer tells them apart, and finds a frame that runs
// past its stack's end as an overflow of the block.
//
// A block of a stack's size is a mapping of its own in the sanitizer's
// allocator: mapped when a task starts and unmapped when it ends, it made the
// sanitized tests spend half their time in the kernel. So the thread keeps
// the blocks given back, poisoned, for its next tasks: a frame still used
// after its task ended is reported as before, as a use of poisoned memory.
namespace {
class KeptBlocks {
 public:
  static constexpr std::size_t kMost = 1024;
  ~KeptBlocks() {
    for (const Stack& s : blocks_) {
      __asan_unpoison_memory_region(s.bottom, s.size);
      std::free(s.bottom);
    }
  }
  char* take(std::size_t size) {
    for (std::size_t i = blocks_.size(); i-- > 0;) {
      if (blocks_[i].size != size) continue;
      char* bottom = blocks_[i].bottom;
      blocks_[i] = blocks_.back();
      blocks_.pop_back();
      __asan_unpoison_memory_region(bottom, size);
      return bottom;
    }
    return nullptr;
  }
  // False when the thread keeps enough already; the caller frees the block.
  bool keep(Stack s) {  // a copy: a task's own record may lie on its stack
    if (blocks_.size() >= kMost) return false;
    blocks_.push_back(s);
    __asan_poison_memory_region(s.bottom, s.size);
    return true;
  }

 private:
  std::vector<Stack> blocks_;
};
thread_local KeptBlocks kept;
}  // namespace

TaskStacks::TaskStacks(std::size_t stack_size) : size_(stack_size) {}

Stack TaskStacks::take() {
  if (char* bottom = kept.take(size_)) return {bottom, size_, nullptr};
  void* block = std::malloc(size_);
  if (!block) throw std::bad_alloc();
  return {static_cast<char*>(block), size_, nullptr};
}
#else
TaskStacks::TaskStacks(std::size_t stack_size) : pool_(&StackPool::of_size(stack_size)) { size_ = pool_->stack_size(); }

Stack TaskStacks::take() { return {pool_->allocate(), size_, pool_}; }
#endif

void TaskStacks::give_back(const Stack& s) noexcept {
  if (s.pool) {
    s.pool->deallocate(s.bottom);
    return;
  }
#if BULLY_ASAN
  if (kept.keep(s)) return;
  // A task dropped while it waited leaves its frames' guards poisoned.
  __asan_unpoison_memory_region(s.bottom, s.size);
#endif
  std::free(s.bottom);
}

}  // namespace bully
