// A node of the election and everything it does: its role tasks, its
// election runs and the failure operations applied to it.
#pragma once

#include "logger.hpp"
#include "message.hpp"
#include "runtime.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace bully {

// Told when a node begins to announce its victory, right after it became
// "BROADCATING"; returns once every task that watches for broadcasts (the
// failure scenarios that strike during one) has looked at the nodes.
class BroadcastWatch {
 public:
  virtual void broadcast_started() = 0;

 protected:
  ~BroadcastWatch() = default;
};

// Told after every change of a node's state or role, for those who follow
// who holds the coordinator role from moment to moment.
class RoleWatch {
 public:
  virtual void role_or_state_changed() = 0;

 protected:
  ~RoleWatch() = default;
};

// What the nodes of a simulation did, kept for those who check a run.
struct Tally {
  std::optional<Time> coordinator_failed;  // when a node in the coordinator role first failed
  std::optional<Time> last_failure;        // when a node last failed
  std::optional<Time> last_takeover;       // when a node last took the coordinator role
  std::uint64_t takeovers = 0;
};

// Where the nodes depart from the plain rules of the algorithm so that every
// election ends with one coordinator, the highest live node. Each is on
// unless a run turns it off, to show the road it closes.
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
};

// What the nodes of one simulation share besides their list.
struct Env {
  Runtime& runtime;
  const Output& out;
  BroadcastWatch* broadcast_watch = nullptr;
  RoleWatch* role_watch = nullptr;
  Mends mends{};
  Tally tally{};
};

// A node's surface is what other units call: its role loop, the failure
// operations, and the reads of its state that the scenarios and the checks of
// a run make. Everything else belongs to its own tasks; tests reach it
// through NodeTestDoor.
class Node {
 public:
  Node(NodeId id, Duration sync_interval, Duration timeout, Role role, const std::vector<Node*>& nodes, Env& env);

  const NodeId id;

  // `state`, `role` and `coordinator_id` are shared by the node's tasks, its
  // election runs and the scenario tasks. They are guarded by `mutex`, which is
  // held only inside these accessors, for exactly one read or one write (or
  // the one combined write of a promotion), so no caller can hold it across a
  // send, a receive, a sleep or an output.
  State get_state() const;
  Role get_role() const;
  NodeId get_coordinator_id() const;
  // Start-up only: makes this node the first coordinator, counting on ch_sync
  // the coordinator's heartbeat watch its first pass starts (if any).
  void start_as_coordinator();

  // The role loop: starts the tasks of the node's role, and again at each
  // role switch. It never ends.
  void execute();

  // Failure operations; called by the scenario tasks.
  void fail();
  void worker_fail_during_broadcasting();
  void coordinator_fail_during_broadcasting();

  // For the checks of a run: since when the longest-waiting send to this
  // node waits, and on which channel, if one does.
  struct WaitingSend {
    Time since;
    const char* channel;
  };
  std::optional<WaitingSend> oldest_waiting_send();

 private:
  friend struct NodeTestDoor;

  // The channels of a node. Each counts its takers (see Channel), kept so:
  // ch_elect: one for each election handler running, and one for each pass
  //   of the role loop to come, which may start one. A role switch counts
  //   its pass before it stops the running handler; a pass that finds the
  //   node "DOWN" starts nothing and gives its share back, while a handler
  //   that took its stop while "DOWN" dropped it and goes on, still counted.
  //   With no handler and no pass to come, messages are dropped at once.
  // ch_sync: the same for heartbeat watches. Every pass starts one, for a
  //   coordinator too (unless that mend is off: then a coordinator runs
  //   none, and heartbeats to it are dropped).
  // ch_stop_elect: the number of election runs that have not passed their
  //   second stop check, counted from the moment a run is decided.
  // ch_role_switch: the role loop, always.
  Channel<Message> ch_sync;
  Channel<Message> ch_elect;
  Channel<Message> ch_stop_elect;
  Channel<Message> ch_role_switch;

  const Data data{};
  const Duration sync_interval;
  const Duration timeout;
  const std::vector<Node*>& nodes;
  Env& env;

  std::pair<NodeId, State> get_coordinator_id_and_state() const;
  void set_state(State s);
  void set_role(Role r);
  void set_coordinator_id(NodeId c);

  // The tasks of the two roles.
  void worker_tasks();
  void coordinator_tasks();
  void worker_sync();
  void worker_elect();
  void coor_sync(std::uint64_t pass);
  void coor_elect();

  // The two phases of an election run.
  void self_elect();
  // `stop`: a stop message the first phase took during its wait.
  void broadcast_victory(std::optional<Message> stop);

  // Decides an election run: counts it as a taker of stop messages, sets
  // "SELF_ELECTING" and starts the run (with the one-run mend, only from a
  // worker's "NORMAL"; otherwise it starts nothing).
  void start_election();

  // The one hold of a promotion: "NORMAL", "COORDINATOR", own id.
  void promote();
  // The one hold after a higher victory: "NORMAL" and the new coordinator.
  void follow(NodeId coordinator);
  // The one hold that gives up the coordinator role to `coordinator`: false
  // if the node is not a coordinator in "NORMAL" whose coordinator tasks run
  // (it failed, its promotion is still under way, or another of its tasks
  // gave the role up first).
  bool demote(NodeId coordinator);
  // The one hold that turns a worker's "NORMAL" into "SELF_ELECTING": false
  // for another state, or for a node that holds the coordinator role.
  bool begin_election();
  // After the watch won demote(): stops the coordinator's handler, switches
  // the role, and ends the watch.
  void step_down_from_watch();
  // Whether a pass of the role loop in role `r` starts a heartbeat watch.
  bool runs_watch(Role r) const;
  // Counts the role loop's next pass, in role `next`, as a taker of the
  // channels of the tasks it will start; a role switch does it before it
  // stops the running tasks, so the channels never look untaken between.
  void count_next_pass(Role next);
  // Keeps the tally of a failure of this node.
  void tally_failure();
  // After each write of the state or the role: wakes the tasks waiting for a
  // change of state and tells the role watch.
  void changed();
  bool names_a_node(NodeId id) const { return id >= 0 && id < static_cast<NodeId>(nodes.size()); }
  // Another node of the simulation, by id.
  Node& peer(NodeId other) const {
    BULLY_EXPECT(names_a_node(other), "a node id out of range");
    return *nodes[static_cast<std::size_t>(other)];
  }

  Role role_;                    // guarded by mutex_
  NodeId coordinator_id_;        // guarded by mutex_
  State state_ = State::NORMAL;  // guarded by mutex_
  // Not reentrant. A thread mutex serves: it is never held across a wait, so
  // no task can find it taken, and it costs less than a fiber mutex.
  mutable std::mutex mutex_;
  // Whether the role loop's latest pass started the coordinator tasks. Until
  // it does, a promotion is under way and the role cannot be given up.
  bool coordinator_tasks_started_ = false;  // guarded by mutex_
  // Notified on every change of state_, so a task can wait for one.
  Signal state_changed_;
  // Passes of the role loop so far; a heartbeat sender ends once a later pass
  // began. Read and written by the node's own tasks only, between waits.
  std::uint64_t passes_ = 0;
};

std::unique_ptr<Node> NewNode(NodeId id, Duration sync_interval, Duration timeout, Role role,
                              const std::vector<Node*>& nodes, Env& env);

}  // namespace bully
