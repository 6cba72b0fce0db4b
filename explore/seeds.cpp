/*
 * Builds blocks of 64-bit seeds as inclusive intervals and counts them in 128 bits, since the full
 * range holds 2^64 seeds.
 */
#include "seeds.hpp"

#include <limits>

namespace bully::explore {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::vector<SeedInterval> seed_block(std::uint64_t start, std::uint64_t count) {
  if (count == 0) return {};
  if (count - 1 <= kMaxU64 - start) return {{start, start + (count - 1)}};
  // Start 2^64-2 with count 5 gives {0, 2} and {2^64-2, 2^64-1}: the unsigned sum wraps to 2.
  return {{0, start + (count - 1)}, {start, kMaxU64}};  // wraps past 2^64-1
}

unsigned __int128 seed_count(const std::vector<SeedInterval>& seeds) {
  unsigned __int128 n = 0;
  for (const auto& s : seeds) n += static_cast<unsigned __int128>(s.last - s.first) + 1;
  return n;
}

}  // namespace bully::explore
