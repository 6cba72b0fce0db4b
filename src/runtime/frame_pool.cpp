/*
 * Hands out small blocks from per-thread free lists, one list for each multiple of 16 bytes.
 * take() reuses a block of the right class or carves a new one from a 64 KiB block; give_back()
 * puts it on the calling thread's list. Larger requests, and all of them under AddressSanitizer,
 * go to operator new.
 */
#include "frame_pool.hpp"

#include <cstdlib>
#include <new>
#include <vector>

namespace bully::frame_pool {

namespace {

constexpr std::size_t step = 16;
constexpr std::size_t largest = 2048;  // larger blocks come from the heap
constexpr std::size_t block_size = 64 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct Pool {
  FreeBlock* free[largest / step + 1] = {};
  char* rest = nullptr;  // the unused end of the newest block
  std::size_t rest_size = 0;
  std::vector<void*> blocks;
  Usage usage;
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    // Every carved block dies with its thread's pool, so none may be used after that thread ends.
    for (void* b : blocks) std::free(b);
  }
  void* carve(std::size_t size) {
    // What is left of the old block is abandoned when it is too small for this request.
    if (rest_size < size) {
      void* b = std::malloc(block_size);
      if (!b) throw std::bad_alloc();
      blocks.push_back(b);
      rest = static_cast<char*>(b);
      rest_size = block_size;
    }
    void* p = rest;
    rest += size;
    rest_size -= size;
    usage.carved += size;
    return p;
  }
};

Pool& pool() {
  thread_local Pool p;
  return p;
}

}  // namespace

#if BULLY_ASAN

void* take(std::size_t size) { return ::operator new(size); }
void give_back(void* block, std::size_t) { ::operator delete(block); }

#else

namespace {
// Rounds up: 17 to 32 bytes are class 2, and 2048 is class 128, the last list.
constexpr std::size_t class_of(std::size_t size) { return (size + step - 1) / step; }
}  // namespace

void* take(std::size_t size) {
  if (size > largest) return ::operator new(size);
  Pool& p = pool();
  const std::size_t c = class_of(size);
  if (FreeBlock* b = p.free[c]) {
    p.free[c] = b->next;
    p.usage.free -= c * step;
    return b;
  }
  return p.carve(c * step);
}

void give_back(void* block, std::size_t size) {
  // The size must be the one given to take(), since it alone decides where the block goes back.
  if (size > largest) {
    ::operator delete(block);
    return;
  }
  Pool& p = pool();
  const std::size_t c = class_of(size);
  auto* b = static_cast<FreeBlock*>(block);
  // The link is written over the block's own first bytes, so a free block needs no extra memory.
  b->next = p.free[c];
  p.free[c] = b;
  p.usage.free += c * step;
}

#endif

Usage usage() { return pool().usage; }

}  // namespace bully::frame_pool
