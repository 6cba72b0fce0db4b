// The choices of a guided simulated run, made by someone outside the
// runtime (an explorer that enumerates schedules, one that draws priorities,
// a replay of a list of choices).
//
// A guided runtime (Schedule::guided) asks pick() at every turn where one of
// its own tasks is first in the ready queue, with its ready tasks in queue
// order; the task picked runs, those before it go to the back of the queue
// in their order (index 0: first in, first out). A random runtime with a
// chooser draws as it always does, and tells ran() which of its tasks each
// turn went to, so that the run can be followed again as a guided one. The
// failure scenarios ask draw() for a victim among their valid ones when the
// simulation is given a chooser for that. Everything happens on the
// runtime's thread, inside the scheduler: a chooser must not wait.
#pragma once

#include "scheduler.hpp"

#include <cstddef>
#include <span>

namespace bully {

class Chooser {
 public:
  virtual ~Chooser() = default;
  // An index into `ready` (never empty).
  virtual std::size_t pick(std::span<Task* const> ready) = 0;
  // Under a random schedule: the turn went to `t`.
  virtual void ran(const Task& t) { (void)t; }
  // A victim among `n` (n >= 1) valid ones.
  virtual std::size_t draw(std::size_t n) {
    (void)n;
    return 0;
  }
};

}  // namespace bully
