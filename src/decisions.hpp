// What a node decides, apart from how it carries it out. Each decision is a
// function of what the node knows (one reading of its state, role and
// coordinator, taken in one hold of its lock), the message in hand and the
// mends in force, and says what to do; the node's task then does it, with
// its sends, its output lines and its waits. No decision waits, and none
// reads the node again: a task that waits between its reading and its act
// acts on the reading, as the decision said.
#pragma once

#include "mends.hpp"
#include "message.hpp"

#include <cstdint>

namespace bully {

// One reading of a node's guarded fields, and what never changes.
struct Known {
  NodeId id = 0;
  std::int64_t nodes = 0;  // how many nodes there are: ids 0 to nodes-1
  State state = State::NORMAL;
  Role role = Role::WORKER;
  NodeId coordinator_id = 0;

  bool names_a_node(NodeId n) const { return n >= 0 && n < nodes; }
};

// The worker election handler, on a message taken while the node is not
// "DOWN" (and printed).
enum class WorkerElectAct {
  nothing,
  end,                   // a stop message: the handler ends
  ack,                   // refuse a lower node's election
  ack_then_elect,        // refuse it, then start an election of our own
  stop_run,              // an "ACK": stop our run; once it took the stop, "NORMAL"
  follow,                // a higher victory while "NORMAL": record the winner
  elect,                 // a lower (or our own) victory while "NORMAL": contest it
  stop_run_then_follow,  // a higher victory while electing: stop our run, then follow
};
WorkerElectAct decide_worker_elect(const Known& k, Kind kind, NodeId from, const Mends& mends);

// The coordinator election handler, on a message taken while the node is
// not "DOWN" (and printed).
enum class CoorElectAct {
  nothing,
  end,            // a stop message: the handler ends
  answer,         // answer a lower node's election with our victory
  give_up_role,   // a higher node won: turn worker, unless the node cannot now
  restart_tasks,  // a higher node won (plain rules): follow it, keep the role, start the tasks anew
};
CoorElectAct decide_coor_elect(const Known& k, Kind kind, NodeId from, const Mends& mends);

// The heartbeat watch, on a message taken while the node is not "DOWN"
// (and printed).
enum class WatchAct {
  nothing,
  end,           // a stop message: the watch ends
  give_up_role,  // a coordinator hears a higher heartbeat: turn worker, unless the node cannot now
  follow,        // a worker hears a heartbeat from another node than it names: name the sender
};
WatchAct decide_watch(const Known& k, Kind kind, NodeId from, const Mends& mends);

// The heartbeat watch, when a whole time-out passed without a message:
// whether the node declares its coordinator failed and starts an election.
bool decide_detect(const Known& k);

// Whether an election run may begin: with the one-run mend, only a worker
// in "NORMAL" starts one (so no second run while one is under way, and none
// while a promotion is); under the plain rules, always.
bool decide_begin_election(const Known& k, const Mends& mends);

// Whether a pass of the role loop in role `role` starts a heartbeat watch: a
// worker's always; a coordinator's with the coordinator-watch mend (under the
// plain rules a coordinator runs none, and heartbeats to it are dropped).
bool decide_runs_watch(Role role, const Mends& mends);

// How an election run waits out its time-out before its second stop check:
// with the prompt-stop mend the wait ends when a stop is offered; under the
// plain rules it lasts the whole time-out, the stop waiting with it.
enum class ElectionWait { until_stop, whole_timeout };
ElectionWait decide_election_wait(const Mends& mends);

// Whether a coordinator can give up its role now: it is "NORMAL" and its
// coordinator tasks run (its promotion is not still under way).
bool decide_give_up_role(const Known& k, bool coordinator_tasks_started);

// An election run after its victory broadcast: a node that failed meanwhile
// does not take over.
enum class AfterBroadcast { failed, take_over };
AfterBroadcast decide_after_broadcast(State state);

}  // namespace bully
