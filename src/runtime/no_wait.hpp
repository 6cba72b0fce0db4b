// Stretches of a task that must not wait. Tasks interleave only where they
// wait, so a read and a write with no wait between them cannot be split by
// another task; a node's lock marks such a stretch. A wait inside one would
// let other tasks run in the middle of it, and is a fault of the code: in
// debug and sanitizer builds every wait of the runtime checks for it and ends
// the process, saying so. In other builds the marks cost nothing.
#pragma once

#include "contract.hpp"

namespace bully {

namespace no_wait_detail {
// Stretches open on this thread. A thread runs one scheduler, and a task's
// stretch is closed before it can switch, so one count per thread serves.
inline thread_local int open = 0;
}  // namespace no_wait_detail

// Marks the stretch from its construction to its destruction.
class NoWait {
 public:
  NoWait() noexcept {
    if constexpr (contracts_checked) ++no_wait_detail::open;
  }
  ~NoWait() {
    if constexpr (contracts_checked) --no_wait_detail::open;
  }
  NoWait(const NoWait&) = delete;
  NoWait& operator=(const NoWait&) = delete;
};

// Called by every wait of the runtime before it can switch tasks.
inline void expect_may_wait() { BULLY_EXPECT(no_wait_detail::open == 0, "a task waits while it holds a node's lock"); }

}  // namespace bully
