// One table of what a worker's election handler does with each kind of
// message in each state, for node 2 of five (two lower nodes, two higher
// ones), a worker with every mend on. decisions_test.cpp checks the decision
// of each row; node_test.cpp hands the row's message to a node's handler and
// checks that it carries the decision out.
#pragma once

#include "decisions.hpp"

namespace bully::test {

struct WorkerElectCase {
  const char* why;
  State state;
  NodeId coordinator;  // the node's coordinator id
  Kind kind;
  NodeId from;  // the sender (an ACK: the node that refuses node 2)
  WorkerElectAct act;
};

inline constexpr WorkerElectCase worker_elect_cases[] = {
    // A lower node's election is refused, and a worker that does not count
    // itself coordinator then runs its own.
    {"lower ELECT, NORMAL", State::NORMAL, 4, Kind::ELECT, 0, WorkerElectAct::ack_then_elect},
    {"lower ELECT, NORMAL, counting itself coordinator", State::NORMAL, 2, Kind::ELECT, 1, WorkerElectAct::ack},
    {"lower ELECT, SELF_ELECTING: refused, no second run", State::SELF_ELECTING, 4, Kind::ELECT, 1,
     WorkerElectAct::ack},
    // A broadcasting node stays silent, as does everybody to a higher or
    // own election, and to a sender that names no node.
    {"lower ELECT, BROADCATING", State::BROADCASTING, 4, Kind::ELECT, 0, WorkerElectAct::nothing},
    {"higher ELECT", State::NORMAL, 4, Kind::ELECT, 3, WorkerElectAct::nothing},
    {"own ELECT", State::NORMAL, 4, Kind::ELECT, 2, WorkerElectAct::nothing},
    {"ELECT from no node", State::NORMAL, 4, Kind::ELECT, -1, WorkerElectAct::nothing},
    // An ACK ends our election, from any sender; outside one it does nothing.
    {"ACK, SELF_ELECTING", State::SELF_ELECTING, 4, Kind::ACK, 3, WorkerElectAct::stop_run},
    {"ACK, NORMAL", State::NORMAL, 4, Kind::ACK, 3, WorkerElectAct::nothing},
    {"ACK, BROADCATING: too late to stop the run", State::BROADCASTING, 4, Kind::ACK, 3, WorkerElectAct::nothing},
    // A higher victory is followed; a lower or own one contested while
    // NORMAL, ignored while electing.
    {"higher VICTORY, NORMAL", State::NORMAL, 4, Kind::VICTORY, 3, WorkerElectAct::follow},
    {"lower VICTORY, NORMAL", State::NORMAL, 4, Kind::VICTORY, 1, WorkerElectAct::elect},
    {"own VICTORY, NORMAL", State::NORMAL, 4, Kind::VICTORY, 2, WorkerElectAct::elect},
    {"higher VICTORY, SELF_ELECTING", State::SELF_ELECTING, 4, Kind::VICTORY, 4, WorkerElectAct::stop_run_then_follow},
    {"lower VICTORY, SELF_ELECTING", State::SELF_ELECTING, 4, Kind::VICTORY, 1, WorkerElectAct::nothing},
    {"higher VICTORY, BROADCATING", State::BROADCASTING, 4, Kind::VICTORY, 3, WorkerElectAct::nothing},
    // A stop ends the handler in any state it is taken in; a heartbeat on
    // the election channel is only printed.
    {"STOP", State::SELF_ELECTING, 4, Kind::STOP, 2, WorkerElectAct::end},
    {"SYNC", State::NORMAL, 4, Kind::SYNC, 4, WorkerElectAct::nothing},
};

}  // namespace bully::test
