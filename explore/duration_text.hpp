// Durations as bully-explore reads and writes them, the way Go writes them:
// on its command line, in its tables and in the replay lines it prints.
#pragma once

#include "clock.hpp"

#include <string>
#include <string_view>

namespace bully::explore {

// A duration as Go writes it ("6s", "500ms", "1m30s", "1.5s", "250us",
// "10ns", "1h"), or a bare integer of seconds. Returns an error text (empty
// when `out` was set): negative, malformed, or beyond int64 nanoseconds.
std::string parse_duration(std::string_view text, Duration& out);

// The shortest exact text parse_duration reads back: "6s", "1m30s", "1.5s",
// "250ms", "0s".
std::string duration_text(Duration d);

}  // namespace bully::explore
