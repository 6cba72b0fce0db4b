// The smallest roads of an exploration: each first violation of a property,
// per row, reduced to its fewest departures from first in, first out
// (reduction.hpp), said in words below the table and on the page, where
// each links the drawing of its run.
#pragma once

#include "reduction.hpp"
#include "summary.hpp"
#include "systematic.hpp"

#include <string>
#include <vector>

namespace bully::explore {

struct Road {
  std::size_t row = 0;
  Property property = Property::stuck;
  bool reduced = false;  // asked for (-reduce); `reduction` then says whether it was found
  Reduction reduction;
  std::string drawing;  // the file of its run's page, relative to the exploration's page ("" none)

  // The options that replay its run: the reduced one when found, otherwise
  // the first violating run itself.
  std::string replay_options(const Summary& s) const;
  // Its choices, for a replay: the reduced ones, or the row's first schedule.
  Choices choices(const Summary& s) const;
};

// One road per property broken in each row, in table order; reduced when
// `reduce`, with `guided` making the runs.
std::vector<Road> find_roads(const Summary& s, bool reduce, const GuidedRunFn& guided);

// The roads in words, as printed below the table (empty when none was reduced).
std::string roads_text(const Summary& s, const std::vector<Road>& roads);

}  // namespace bully::explore
