// The lock of a node. It guards the fields of the node that its tasks share
// (state, role, coordinator id, and the few kept with them), each read or
// write made in one hold, and a hold is whole because no task waits inside
// it: tasks of a simulation interleave only where they wait, and all of
// them run on one thread. So the lock is not a thread mutex, and costs
// nothing in a build without contract checks: what it guards against is a
// wait in the middle of a hold, which would let other tasks act between a
// read and a write. In debug and sanitizer builds such a wait ends the
// process, and so does a hold taken inside another hold of the same lock
// (which, were it a mutex, would wait for ever). What it does not do: make a
// task's steps whole beyond one hold (a decision acts on a reading taken in
// one hold, and a write after a wait is a hold of its own), or order
// anything between threads, which never share a node.
#pragma once

#include "contract.hpp"
#include "no_wait.hpp"

namespace bully {

class NodeLock {
 public:
  class [[nodiscard]] Hold {
   public:
    explicit Hold(const NodeLock& lock) : lock_(lock) {
      if constexpr (contracts_checked) {
        BULLY_EXPECT(!lock_.held_, "a node's lock taken inside its own hold");
        lock_.held_ = true;
      }
    }
    ~Hold() {
      if constexpr (contracts_checked) lock_.held_ = false;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    const NodeLock& lock_;
    NoWait no_wait_;
  };

  // Not reentrant: a task that takes the lock twice in one stretch breaks a
  // contract.
  Hold hold() const { return Hold(*this); }

 private:
  mutable bool held_ = false;  // kept in builds that check contracts
};

}  // namespace bully
