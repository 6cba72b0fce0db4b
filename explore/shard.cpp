#include "shard.hpp"

namespace bully::explore {

IndexRange shard_range(std::uint64_t runs, Shard shard) {
  // Sizes differ by at most one; 128 bits because runs * index may not fit in 64.
  const auto at = [&](std::uint64_t k) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(runs) * k / shard.count);
  };
  const std::uint64_t first = at(shard.index - 1);
  return {first, at(shard.index) - first};
}

}  // namespace bully::explore
