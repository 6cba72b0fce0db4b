// Whom each node names as its coordinator, followed through a run from the
// lines that the steps writing a node's coordinator id leave in the log:
// every node starts naming the start-up coordinator; a promotion names the
// node itself; a "follows" line names the node it gives; a worker that took
// a higher victory names the winner, unless its run had passed its checks;
// a coordinator that took a higher victory or heartbeat names its sender. A
// failed node writes nothing and keeps its name. Where the log leaves the
// reading open, the name is marked as inferred, with the rule that gave it.
#pragma once

#include "model.hpp"

namespace trace {

// Fills m.name_changes and m.names. Needs the rest of the model: the
// heartbeat senders, the start-up coordinator and the failed nodes.
void follow_names(RunModel& m);

}  // namespace trace
