// The seeds of a row's runs, as sorted intervals: a block of an exploration,
// or the union of the blocks of merged shards.
#pragma once

#include <cstdint>
#include <vector>

namespace bully::explore {

// The seeds first..last, inclusive.
struct SeedInterval {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const SeedInterval&, const SeedInterval&) = default;
};

// The seeds start, start+1, ..., count of them, wrapping from 2^64-1 to 0:
// sorted intervals that neither overlap nor touch.
std::vector<SeedInterval> seed_block(std::uint64_t start, std::uint64_t count);

// How many seeds the intervals hold.
unsigned __int128 seed_count(const std::vector<SeedInterval>& seeds);

}  // namespace bully::explore
