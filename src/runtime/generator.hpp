// The one pseudo-random generator of the project: the scheduler's draws
// among ready tasks and the failure scenarios' draws of a victim both go
// through it. Its stream and its draws are our own arithmetic, so a seed
// gives the same run with any standard library (std::mt19937_64 would, but
// std::uniform_int_distribution differs between libraries).
#pragma once

#include <cstdint>
#include <random>

namespace bully {

// The next number of a splitmix64 stream: small, fast, and every seed gives
// a good stream.
inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A seed nobody chose, for a run that need not be repeated.
inline std::uint64_t fresh_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed = 0) : state_(seed) {}

  std::uint64_t next() { return splitmix64(state_); }

  // A uniformly drawn number in [0, n), n > 0, by Lemire's method: the high
  // half of next() * n, where the low half tells the few products that
  // would favour some numbers (fewer than n in 2^64), which are drawn
  // again. So no number is favoured, and a draw that needs no second try
  // (all but n in 2^64 of them) is the plain multiply-shift.
  std::uint64_t below(std::uint64_t n) {
    unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
    if (static_cast<std::uint64_t>(m) < n) {
      const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
      while (static_cast<std::uint64_t>(m) < threshold) m = static_cast<unsigned __int128>(next()) * n;
    }
    return static_cast<std::uint64_t>(m >> 64);
  }

 private:
  std::uint64_t state_;
};

}  // namespace bully
