// Every schedule within a number of delays (delay-bounded scheduling): the
// runs of one configuration under the delays schedule, enumerated.
//
// A schedule is its list of choices (choices.hpp). The first run makes none:
// first in, first out, each failure scenario taking its first valid victim.
// Every run's children change one choice point that comes after its last
// choice, and is open (within the window of elections): a turn to any
// later ready task, as long as the delays of the whole list stay within
// the depth, or a draw to any other victim (draws cost no delay). So every
// schedule within the depth is run exactly once, each after its parent
// (depth first, in enumerated_before order). Nothing is stored between
// runs: a child replays its parent's choices and meets the same points.
//
// Shards and threads split the schedules by the subtrees below the first
// run's children, dealt round-robin to the shards (the first run itself in
// shard 1); a thread runs one subtree at a time. A cap on the runs keeps the
// first ones in the enumeration's order, whatever the threads.
#pragma once

#include "shard.hpp"
#include "summary.hpp"

#include <cstdint>
#include <functional>

namespace bully::explore {

// One run of a schedule: the program passes run_once.
using GuidedRunFn = std::function<Outcome(const Setup&, std::uint64_t seed, RunChoices&)>;

// The row of `setup` (schedule delays, depth K) in shard `shard`: at most
// `cap` runs, on `jobs` threads. `done` is told of every run.
Row run_delays(const Setup& setup, std::uint64_t seed, Shard shard, std::uint64_t cap, unsigned jobs,
               const GuidedRunFn& run, const std::function<void()>& done = {});

}  // namespace bully::explore
