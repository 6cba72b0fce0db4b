// How far the runs under way have come, for the progress line of a long
// exploration (a run of 2,000 nodes takes minutes): each thread keeps the
// simulated time its current run has reached, and the progress line reads
// the least of them. Runs on any thread note their time here; nothing else
// reads it, and no result depends on it.
#pragma once

#include "clock.hpp"

#include <optional>

namespace bully::explore::under_way {

// What run_once tells of the run it makes on the calling thread.
void started();
void reached(Duration simulated);
void ended();

// The least simulated time reached by the runs under way on any thread;
// none when no run is under way.
std::optional<Duration> least();

}  // namespace bully::explore::under_way
