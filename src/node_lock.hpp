// The lock of a node. It guards the fields of the node that its tasks share
// (state, role, coordinator id, and the few kept with them), each read or
// write made in one hold, and a hold is whole because no task waits inside
// it: tasks of a simulation interleave only where they wait, and all of
// them run on one thread. So what the lock guards against is a wait in the
// middle of a hold, which would let other tasks act between a read and a
// write; in debug and sanitizer builds such a wait ends the process. What it
// does not do: make a task's steps whole beyond one hold (a decision acts on
// a reading taken in one hold, and a write after a wait is a hold of its
// own), or order anything between threads, which never share a node.
#pragma once

#include "no_wait.hpp"

#include <mutex>

namespace bully {

class NodeLock {
 public:
  class [[nodiscard]] Hold {
   public:
    explicit Hold(std::mutex& m) : lock_(m) {}

   private:
    std::lock_guard<std::mutex> lock_;
    NoWait no_wait_;
  };

  // Not reentrant: a task that takes the lock twice in one stretch waits for
  // ever.
  Hold hold() const { return Hold(mutex_); }

 private:
  mutable std::mutex mutex_;
};

}  // namespace bully
