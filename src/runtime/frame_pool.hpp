// Where the frames of tasks come from. A coroutine's frame is a block of a
// size fixed at compile time, taken when the coroutine is called and given
// back when it ends; a hand-over of a message calls at least one. So each
// thread keeps a free list per size (in steps of 16 bytes), carved from
// blocks of 64 KiB that it keeps until it ends: taking and giving back are a
// few instructions, and a hundred thousand waiting nodes cost their frames
// and little besides. Larger blocks come from the heap.
//
// Under AddressSanitizer every frame comes from the heap instead, so that a
// frame used after its task ended is reported where it is used.
#pragma once

#include "asan.hpp"

#include <cstddef>

namespace bully::frame_pool {

void* take(std::size_t size);
void give_back(void* block, std::size_t size);

// What the calling thread's pool holds: bytes carved from its blocks, and
// of those, bytes given back and free for the next frames.
struct Usage {
  std::size_t carved = 0;
  std::size_t free = 0;
};
Usage usage();

}  // namespace bully::frame_pool
