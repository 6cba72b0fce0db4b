// One simulated run of the election, checked. A run builds the same
// simulation as the program, on a simulated clock and a seeded schedule, lets
// it go for a stretch of simulated time, and then reads what the nodes and
// the event stream tell: how it ended and which properties it broke (see
// verdict.hpp).
//
// Everything a run decides comes from its seed, so one seed gives the same
// run, byte for byte, every time.
#pragma once

#include "setup.hpp"
#include "verdict.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace bully::explore {

struct Outcome {
  std::uint64_t seed = 0;
  std::uint64_t events = 0;
  bool cut_off = false;                 // the event cap ended the run
  Duration simulated{0};                // simulated time the run lasted
  std::int64_t live_coordinators = 0;   // live (not "DOWN") nodes in the coordinator role, at the end
  bool coordinator_is_highest = false;  // exactly one live coordinator, and it is the highest live node
  std::int64_t workers_elsewhere = 0;  // live workers whose coordinator_id names another node than the highest live one
  std::optional<Duration> failure_to_takeover;  // from the first coordinator failure to the last take-over
  // From the last failure (or the start) until every clause judged held for
  // the rest of the run; none if one did not hold at the end.
  std::optional<Duration> settled;
  std::array<std::uint64_t, 5> messages{};  // messages handed over, by Kind (ELECT, ACK, VICTORY, SYNC, STOP)
  std::uint32_t violated = 0;               // bit (1 << Property) per property broken
  std::string detail;                       // words on every violation, for the reader
  // Words on the violation of one property.
  std::array<std::string, property_count> details{};
  bool violates(Property p) const { return violated & (1u << static_cast<int>(p)); }
};

// Where a replayed run writes: its console lines and its log. A run that is
// not replayed writes nothing, and checks its log entries in memory.
struct Replay {
  int console_fd = -1;
  Logger* log = nullptr;
};

// For tests of the checks: what a run does beside its simulation, once it
// is built and before it starts.
struct Probe {
  std::function<void(Simulation&, Logger&)> at_start;
};

// Runs one simulation on the calling thread (which must run no other
// simulation at the time). Threads may run runs side by side.
Outcome run_once(const Setup& setup, std::uint64_t seed, const Replay* replay = nullptr, const Probe* probe = nullptr);

}  // namespace bully::explore
