// The drawing of one run: the page bully-trace would make of its log, with
// the run's story (replay_story.hpp). A replay with -html writes it, and an
// exploration's page links one for each violation it found.
#pragma once

#include "sim_run.hpp"

#include <cstdint>
#include <string>

namespace bully::explore {

// The page of a run replayed with `record` (its log and what the story
// needs), made by `command`; `choices` when a list of them guided it.
std::string run_page(const Setup& setup, const std::string& command, const Outcome& o, const Recording& record,
                     const RunChoices* choices);

// Replays run `seed` of `setup` (with `choices` when there are any: under
// the delays schedule they are its schedule, otherwise the departures it
// takes) and returns its page. Writes nothing else.
std::string draw_run(const Setup& setup, std::uint64_t seed, const Choices& choices, const std::string& command);

}  // namespace bully::explore
