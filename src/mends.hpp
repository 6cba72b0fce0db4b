// Where the nodes depart from the plain rules of the algorithm so that every
// election ends with one coordinator, the highest live node. Each is on
// unless a run turns it off, to show the road it closes; each stands alone,
// so any of them can be off while the others keep doing what they say.
#pragma once

namespace bully {

struct Mends {
  // A coordinator that hears a higher victory gives up its role: its
  // coordinator tasks end and the role loop starts the worker tasks.
  bool step_down = true;
  // A coordinator keeps a heartbeat watch, and gives up its role on a
  // heartbeat from a higher node.
  bool coordinator_watch = true;
  // An election run's wait of one time-out ends as soon as a stop is offered.
  bool prompt_stop = true;
  // A node starts no election run while one of its runs is under way.
  bool one_run = true;
  // A worker that takes a heartbeat from another node than the one it names
  // as its coordinator names the sender from then on.
  bool follow_heartbeat = true;
  // A node whose promotion is under way (it holds the coordinator role, its
  // worker tasks not yet stopped) leaves a higher victory to the
  // coordinator's rules instead of naming the winner while it coordinates.
  bool promotion_first = true;
};

}  // namespace bully
