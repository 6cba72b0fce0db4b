// The order in which the tasks of a thread run.
//
// install_scheduler() makes our Boost.Fiber scheduling algorithm the calling
// thread's for the rest of the thread's life; every Runtime calls it before
// it starts a task, and calls after the first do nothing. The algorithm
// serves whichever Runtime is the thread's current one (Runtime::current()):
// the ready tasks run first in, first out, or in the seeded random order that
// a simulated runtime may ask for. With none ready, a simulated runtime's
// clock moves on to its next deadline; otherwise the thread sleeps until the
// earliest real deadline or a wake-up from another thread. If every fiber of
// a simulated runtime's thread waits and no timer is pending, nothing could
// ever wake one: the process ends, saying so on standard error.
//
// after_switch() is called by every task first thing after it resumes from a
// switch. Under AddressSanitizer it completes the switch of stacks that the
// scheduler announced to the sanitizer; in other builds it is nothing.
#pragma once

#include "asan.hpp"

namespace bully {

void install_scheduler();

#if BULLY_ASAN
void after_switch();
#else
inline void after_switch() {}
#endif

}  // namespace bully
