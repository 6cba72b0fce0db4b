// A count and its noun, in the singular for one: "1 run", "2 runs", "0 runs".
// Every count the programs print in words goes through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bully {

inline std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace bully
