// One simulated run of the election, checked. A run builds the same
// simulation as the program, on a simulated clock and a seeded schedule, lets
// it go for a stretch of simulated time, and then reads what the nodes and
// the event stream tell: how it ended and which properties it broke.
//
// Everything a run decides comes from its seed, so one seed gives the same
// run, byte for byte, every time.
#pragma once

#include "run.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bully::explore {

using namespace std::chrono_literals;

enum class Policy { fifo, random };

// One configuration of runs: the simulation as the program builds it, and
// how the explorer runs it.
struct Setup {
  // The nodes, their timing, the failure switches and the mends; five nodes
  // unless told. Its seed stays unset: each run has its own.
  Config config = [] {
    Config c;
    c.num_nodes = 5;
    return c;
  }();
  Policy schedule = Policy::random;
  // Simulated time per run; default_run_for() when zero.
  Duration run_for{0};
  // Optional simulated costs: charged to the task that writes an event, and
  // to the sender of every message handed over.
  Duration event_cost{0};
  Duration hand_over_cost{0};
  // A run is cut off after this many events (a run with zero durations never
  // lets simulated time pass); default_event_cap() when zero.
  std::uint64_t event_cap = 0;
};

// The names of the mends, as -without takes them, in this order.
inline constexpr const char* mend_names[] = {"step-down", "coordinator-watch", "prompt-stop", "one-run",
                                             "follow-heartbeat"};
bool& mend(Mends& m, std::size_t i);
// The names of the mends that are off, joined by commas ("" when all are on).
std::string mends_off(const Mends& m);
// Reads such a list; nullopt for a name that is not a mend's.
std::optional<Mends> mends_without(std::string_view list);

// Long enough for every election a configuration can cause to end.
Duration default_run_for(const Setup& s);
std::uint64_t default_event_cap(const Setup& s);

// The properties checked in every run.
enum class Property {
  stuck,      // a send waited longer than stuck_bound(), or every task waited with no timer pending
  agreement,  // not settled: from settle_bound() after the last failure on, not exactly one live
              // coordinator, the highest live node, at every moment
  whole_log,  // a log entry that is not well formed
};
inline constexpr int property_count = 3;
const char* property_name(Property p);  // "stuck", "agreement", "whole-log"

// Ten time-outs (at least ten heartbeat intervals).
Duration stuck_bound(const Setup& s);

// How long after the last failure (or the start) the nodes may take to agree
// on one coordinator, the highest live node, for good.
Duration settle_bound(const Setup& s);

struct Outcome {
  std::uint64_t seed = 0;
  std::uint64_t events = 0;
  bool cut_off = false;                 // the event cap ended the run
  Duration simulated{0};                // simulated time the run lasted
  std::int64_t live_coordinators = 0;   // live (not "DOWN") nodes in the coordinator role, at the end
  bool coordinator_is_highest = false;  // exactly one live coordinator, and it is the highest live node
  std::int64_t workers_elsewhere = 0;  // live workers whose coordinator_id names another node than the highest live one
  std::optional<Duration> failure_to_takeover;  // from the first coordinator failure to the last take-over
  // From the last failure (or the start) until the nodes agreed for the rest
  // of the run; none if they did not agree at the end.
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

// Runs one simulation on the calling thread (which must run no other
// simulation at the time). Threads may run runs side by side.
Outcome run_once(const Setup& setup, std::uint64_t seed, const Replay* replay = nullptr);

}  // namespace bully::explore
