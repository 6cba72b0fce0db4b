// Shards: an exploration's runs dealt out to several invocations (-shard
// I/N), whose summaries merge back into the whole.
#pragma once

#include <cstdint>

namespace bully::explore {

// The I-th (1-based) of N disjoint slices of the run indices of every
// configuration.
struct Shard {
  std::uint64_t index = 1;
  std::uint64_t count = 1;
};

// The run indices [first, first + count) of `runs` that a shard takes: N
// consecutive blocks whose sizes differ by at most one, so every index
// belongs to exactly one shard.
struct IndexRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
IndexRange shard_range(std::uint64_t runs, Shard shard);

}  // namespace bully::explore
