// The runtime as a whole: tasks, their waits, channels and time of one
// simulation. Units that run tasks include this header; each part has a
// header of its own, which states its contract:
//   clock.hpp         time, deadlines, calendar time, the simulated clock
//   async.hpp         the asynchronous functions that tasks are made of
//   frame_pool.hpp    where their frames come from
//   scheduler.hpp     tasks, their switches and the order they run in
//   runtime_core.hpp  Runtime, Waiter, Signal: tasks, their waits, stopping
//   channel.hpp       the rendezvous channel between tasks
//
// Every task is a coroutine whose every wait is awaited (co_await), and runs
// on the scheduler of the thread that made the Runtime; a Runtime, its
// channels and signals belong to that one thread, and a thread runs one
// Runtime at a time. Tasks interleave only where they wait (a channel
// operation, a sleep, a signal), so state that is read and written between two
// waits needs no other guard.
//
// The runtime owns time and the order of tasks. On the real clock (the
// program) the ready tasks run first in, first out, and a deadline is a point
// of the steady clock. On the simulated clock (tests, exploration) time stands
// still while any task is ready and, when none is, jumps to the earliest
// deadline; the next ready task is chosen first in, first out or at random
// from a seeded generator. Code that waits or reads the time through the
// runtime runs unchanged on both.
#pragma once

#include "async.hpp"
#include "channel.hpp"
#include "clock.hpp"
#include "runtime_core.hpp"
#include "scheduler.hpp"
