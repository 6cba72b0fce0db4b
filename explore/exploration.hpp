// Running the runs of an exploration on several threads.
#pragma once

#include "shard.hpp"
#include "summary.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace bully::explore {

// One run: the program passes run_once; tests pass made-up outcomes.
using RunFn = std::function<Outcome(const Setup&, std::uint64_t seed)>;

struct RunFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs, for every configuration, the run indices `range` (run i has seed
// start + i, wrapping past 2^64-1) on `jobs` threads, each thread one run at
// a time. The summary does not depend on `jobs` nor on the order the runs
// finish in. While the runs go on, the calling thread calls `tick` with the
// runs done about every `interval` (not at all when `tick` is empty). A run
// that throws stops the others after their current run; RunFailure then
// names its seed.
Summary run_exploration(const std::vector<Setup>& setups, std::uint64_t start, IndexRange range, unsigned jobs,
                        const RunFn& run, const std::function<void(std::uint64_t done)>& tick = {},
                        std::chrono::milliseconds interval = std::chrono::milliseconds(250));

}  // namespace bully::explore
