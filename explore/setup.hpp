// One configuration of runs for the explorer: the simulation as the program
// builds it, and how the explorer runs it.
#pragma once

#include "run.hpp"

#include <chrono>
#include <cstdint>

namespace bully::explore {

using namespace std::chrono_literals;

// The order of the tasks that are ready together: first in, first out; drawn
// at random; every order within a number of delays (delay-bounded
// scheduling); or by random priorities that drop at a few random steps
// (probabilistic concurrency testing).
enum class Policy { fifo, random, delays, pct };
const char* policy_name(Policy p);

// One configuration of runs: the simulation as the program builds it, and
// how the explorer runs it.
struct Setup {
  // The nodes, their timing, the failure switches and the mends; five nodes
  // unless told. Its seed stays unset: each run has its own.
  Config config = [] {
    Config c;
    c.num_nodes = 5;
    return c;
  }();
  Policy schedule = Policy::random;
  // delays: the most delays a schedule may use; pct: the depth (the
  // priority drops are one fewer). 0 for the others.
  std::uint32_t depth = 0;
  // pct: the steps its priority drops are spread over (pct_steps(), found
  // once per configuration before its runs; derived, so no part of what
  // names a configuration).
  std::uint64_t pct_steps = 0;
  // Simulated time per run; default_run_for() when zero.
  Duration run_for{0};
  // Optional simulated costs: charged to the task that writes an event, and
  // to the sender of every message handed over.
  Duration event_cost{0};
  Duration hand_over_cost{0};
  // A run is cut off after this many events (a run with zero durations never
  // lets simulated time pass); default_event_cap() when zero.
  std::uint64_t event_cap = 0;
};

// What a configuration lets the checks ask of its runs. It follows from the
// configuration alone: a run computes it once and hands it to what it sets
// up and to the verdict.
struct Promise {
  Duration broadcast{0};  // a victory broadcast: a hand-over and a line for every other node
  Duration cycle{0};      // a heartbeat cycle: a hand-over for every lower node, then one line
  // Whether the broadcast, and the interval with one heartbeat cycle, fit in
  // the time-out: then the runs must settle within the bound; otherwise only
  // how they end is judged.
  bool bounded = true;
  // Whether "normal" is judged: the time-out is longer than the interval
  // plus one heartbeat cycle (in every bounded configuration, and in some
  // that are not, where only a broadcast is too long).
  bool normal_judged = true;
  // How long after the last failure the nodes may take to settle:
  // 4 × (time-out + interval + heartbeat cycle + victory broadcast).
  Duration settle_bound{0};
};
Promise promise(const Setup& s);

// Sums and multiples of (non-negative) durations as the bounds need them:
// one past the clock's range is Duration::max(), which no run reaches, where
// plain arithmetic would wrap round to a bound in the past (a configuration
// of a million-million nodes, say, before it is refused for its memory).
Duration plus(Duration a, Duration b);
Duration times(std::int64_t n, Duration d);

// How long after the failure delay the -crashes may strike: two rounds of a
// time-out and a heartbeat interval, where the elections run.
Duration crash_window(const Setup& s);

// Long enough for every election a configuration can cause to end; the
// first form is given the configuration's promise.
Duration default_run_for(const Setup& s, const Promise& p);
Duration default_run_for(const Setup& s);
std::uint64_t default_event_cap(const Setup& s);

}  // namespace bully::explore
