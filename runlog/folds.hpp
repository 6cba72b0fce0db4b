// Stretches of a diagram where nothing happens but heartbeats: after a
// take-over most of a run is one heartbeat cycle after another, and the page
// folds each such stretch into one row ("12 heartbeat cycles, nothing
// else") that opens on a click.
#pragma once

#include "diagram.hpp"

#include <cstdint>
#include <vector>

namespace trace {

struct Fold {
  std::size_t first_row = 0;  // rows [first_row, end_row) of the diagram
  std::size_t end_row = 0;
  std::size_t cycles = 0;             // heartbeat cycle lines among them
  std::vector<std::int64_t> senders;  // the coordinators whose cycles they are, ascending
};

// The folds of `dg`: every longest run of rows whose entries, and every
// entry between them, are heartbeats (a cycle line or a receipt), holding
// at least `least_cycles` cycle lines. No fold takes in an entry of `keep`
// (ascending): the page marks those.
std::vector<Fold> plan_folds(const RunModel& m, const Diagram& dg, const std::vector<std::size_t>& keep,
                             std::size_t least_cycles = 3);

}  // namespace trace
