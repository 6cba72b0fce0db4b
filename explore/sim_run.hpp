// One simulated run of the election, checked. A run builds the same
// simulation as the program, on a simulated clock and a seeded schedule, lets
// it go for a stretch of simulated time, and then reads what the nodes and
// the event stream tell: how it ended and which properties it broke (see
// verdict.hpp).
//
// Everything a run decides comes from its seed, so one seed gives the same
// run, byte for byte, every time.
#pragma once

#include "choices.hpp"
#include "setup.hpp"
#include "verdict.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bully::explore {

struct Outcome {
  std::uint64_t seed = 0;
  Choices choices;          // the schedule, under the delays schedule
  std::uint64_t order = 0;  // and how many its enumeration ran before it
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

// What a replay drawn as a page keeps of its run (story.hpp tells it).
struct Recording {
  std::string log;                    // its log entries, as written
  std::vector<Duration> event_times;  // when each event was written, in order
  // Every change of whether a clause holds: agreement, names, normal.
  struct Flip {
    Duration at{0};
    bool holds = false;
  };
  std::array<std::vector<Flip>, 3> flips;
  std::optional<std::uint64_t> bad_event;  // the first event whose entry was not well formed
  Facts facts;                             // what the checks read
};

// Where a replayed run writes: its console lines and its log. A run that is
// not replayed writes nothing, and checks its log entries in memory.
struct Replay {
  int console_fd = -1;
  Logger* log = nullptr;
  // The choices it makes (-choices), when not its schedule's own.
  struct RunChoices* choices = nullptr;
  // What it keeps to be drawn, if it is.
  Recording* record = nullptr;
};

// For tests of the checks: what a run does beside its simulation, once it
// is built and before it starts.
struct Probe {
  std::function<void(Simulation&, Logger&)> at_start;
};

// How a run's choices are made and what is kept of them, beyond what its
// setup's schedule says. `own`: as the schedule says (delays: the list
// `forced` is the schedule; pct: priorities from the seed, dropping over
// the setup's pct_steps). `trail`: a random run that keeps which task each turn went to.
// `follow`: that trail followed again as a guided run, so that its choices
// are known. `forced`: the list `forced` and first in, first out elsewhere,
// the scenarios drawing from the seed (a replay of -choices).
struct RunChoices {
  enum class Mode { own, trail, follow, forced };
  Mode mode = Mode::own;
  Choices forced;
  std::vector<std::uint32_t> trail;
  bool keep_points = true;
  bool words = false;
  // What the run met and made.
  std::vector<ChoicePoint> points;
  Choices made;
  bool strayed = false;
  Choices unused;  // forced choices never taken up (Guide::unused)
  std::uint64_t points_met = 0;
  bool lost = false;
  std::uint64_t steps_in_window = 0;
  // What the -crashes did; their moments since the start.
  struct Crashed {
    Duration at{0};
    NodeId victim = -1;
    State before = State::DOWN;
  };
  std::vector<Crashed> crashes;
};

// Runs one simulation on the calling thread (which must run no other
// simulation at the time). Threads may run runs side by side.
Outcome run_once(const Setup& setup, std::uint64_t seed, const Replay* replay = nullptr, const Probe* probe = nullptr,
                 RunChoices* choices = nullptr);

// The steps within the window of elections (from a failure to the settle
// bound after the last) of the configuration's first-in, first-out run:
// the length a pct run's priority drops are spread over.
std::uint64_t pct_steps(const Setup& setup);

}  // namespace bully::explore
