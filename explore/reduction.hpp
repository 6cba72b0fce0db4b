// The smallest road to a violation: a violating run's schedule reduced to
// the fewest departures from first-in, first-out order that still break
// the same property.
//
// A departure is a turn where the run did not give the first ready task the
// thread. The run's choices are found (a random run is run again keeping
// its trail, and that trail followed as a guided run; a pct run keeps its
// choices; a delays run is its list), and delta debugging sets subsets of
// the departures back to the first ready task, keeping a candidate that
// still breaks the property. The result is 1-minimal: setting any one of
// its departures back no longer breaks it. The failure scenarios draw as in
// the run (from the seed; under delays, the victims of its list). A
// reduction that does not break the property any more is not one.
#pragma once

#include "systematic.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace bully::explore {

struct Reduction {
  bool found = false;                   // the reduced run breaks the property
  Choices choices;                      // what its replay takes as -choices
  std::vector<ChoicePoint> departures;  // in words
  std::uint64_t replays = 0;            // runs the reduction made
  std::string replay;                   // the options that replay it
};

// Reduces the run of `seed` (and, under delays, of schedule `schedule`) of
// `setup`, which broke `property`.
Reduction reduce(const Setup& setup, std::uint64_t seed, const Choices& schedule, Property property,
                 const GuidedRunFn& run);

// "at 12.5s node 3's election run ran before node 1's heartbeat watch".
std::string departure_words(const ChoicePoint& p);

}  // namespace bully::explore
