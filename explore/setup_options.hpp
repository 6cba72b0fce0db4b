// A configuration as the command line takes it back: the options of a
// replay line, and the line itself.
#pragma once

#include "setup.hpp"

#include <cstdint>
#include <string>

namespace bully::explore {

// The options that give `setup` on the command line, as -replay wants them.
std::string setup_options(const Setup& setup);

// The command that replays `seed` of `setup`, as printed under a violation.
std::string replay_line(const Setup& setup, std::uint64_t seed);

}  // namespace bully::explore
