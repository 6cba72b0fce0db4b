// The story of a replayed run, for its page: the command that made it, the
// mends that were off, each departure from first in, first out in words at
// the log entry it led to, and, for each property the run broke, the entry
// where it first broke, in the verdict's words.
//
// A property breaks at a moment: agreement, names and normal when, from the
// settle bound after the last failure on, their clause first does not hold
// (at the bound itself if it did not hold then; in a configuration judged
// only by how runs end, when it stopped holding for the last time); stuck
// when every task first waited with no timer pending, or, for a send that
// waited too long, at the end of the run; whole-log at the first entry that
// is not well formed. A moment falls on the first entry written at or after
// it.
#pragma once

#include "sim_run.hpp"
#include "story.hpp"  // runlog/

#include <optional>
#include <string>

namespace bully::explore {

// When a property first broke in a run, from its facts and the history of
// its clause (for agreement, names and normal); none when the run kept it.
std::optional<Duration> first_break(const Setup& setup, const Facts& facts, Property property,
                                    const std::vector<Recording::Flip>& flips);

// The log entry of the run (the banner is 0, event i is entry i + 1) that
// a moment falls on: the first written at or after it.
std::size_t entry_at(const Recording& r, Duration moment);

// The story of a run replayed with `record`, and `choices` when it was
// guided by a list of them (its departures are then told).
trace::Story story_of(const Setup& setup, const std::string& command, const Outcome& o, const Recording& record,
                      const RunChoices* choices);

}  // namespace bully::explore
