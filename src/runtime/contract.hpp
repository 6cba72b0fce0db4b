// Internal contracts. A broken one would otherwise fail silently (a message
// dropped, a task that never ends); checked in debug and sanitizer builds, it
// ends the process at once, saying what broke and where.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace bully {

#if !defined(NDEBUG) || defined(BULLY_CONTRACTS)
inline constexpr bool contracts_checked = true;
#else
inline constexpr bool contracts_checked = false;
#endif

[[noreturn]] inline void contract_broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace bully

#define BULLY_EXPECT(condition, what)                                                                   \
  do {                                                                                                  \
    if (::bully::contracts_checked && !(condition)) ::bully::contract_broken(what, __FILE__, __LINE__); \
  } while (false)
