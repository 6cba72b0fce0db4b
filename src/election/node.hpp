// A node of the election and everything it does: its role tasks, its
// election runs and the failure operations applied to it.
#pragma once

#include "decisions.hpp"
#include "logger.hpp"
#include "mends.hpp"
#include "message.hpp"
#include "node_lock.hpp"
#include "runtime.hpp"
#include "taker_share.hpp"

#include <cstdint>
#include <list>
#include <optional>
#include <vector>

namespace bully {

// Told when a node begins to announce its victory, right after it became
// "BROADCATING"; the broadcaster awaits it, and goes on once every task that
// watches for broadcasts (the failure scenarios that strike during one) has
// looked at the nodes.
class BroadcastWatch {
 public:
  virtual Async<> broadcast_started() = 0;

 protected:
  ~BroadcastWatch() = default;
};

// Told after every write of a node's state, role or coordinator id, for
// those who follow from moment to moment who holds the coordinator role and
// whom the nodes name. It must not wait.
class NodeWatch {
 public:
  virtual void node_changed() = 0;

 protected:
  ~NodeWatch() = default;
};

// What the nodes of a simulation did, kept for those who check a run.
struct Tally {
  std::optional<Time> coordinator_failed;  // when a node in the coordinator role first failed
  std::optional<Time> last_failure;        // when a node last failed
  std::optional<Time> last_takeover;       // when a node last took the coordinator role
};

// What the nodes of one simulation share besides their list.
struct Env {
  Runtime& runtime;
  const Output& out;
  BroadcastWatch* broadcast_watch = nullptr;
  NodeWatch* node_watch = nullptr;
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
  // election runs and the scenario tasks. They are guarded by the node's lock
  // (see NodeLock), which is held only inside the node's accessors, for
  // exactly one read or one write (or one combined write, as at a
  // promotion), so no caller can hold it across a send, a receive, a sleep or
  // an output.
  State get_state() const;
  Role get_role() const;
  NodeId get_coordinator_id() const;
  // Start-up only: makes this node the first coordinator, its first pass
  // counted as a coordinator's.
  void start_as_coordinator();

  // The role loop: starts the tasks of the node's role, and again at each
  // role switch. It never ends. Everything a node does that may wait (write
  // an event, send, receive, sleep) is awaited.
  Async<> execute();

  // Failure operations; awaited by the scenario tasks.
  Async<> fail();
  Async<> worker_fail_during_broadcasting();
  Async<> coordinator_fail_during_broadcasting();

  // For the checks of a run: since when the longest-waiting send to this
  // node waits, and on which channel, if one does.
  struct WaitingSend {
    Time since;
    const char* channel;
  };
  std::optional<WaitingSend> oldest_waiting_send();

 private:
  friend struct NodeTestDoor;
  using Share = TakerShare<Message>;

  // The channels of a node. Each counts its takers (see Channel), as shares
  // (see TakerShare):
  // ch_elect: one for each election handler running, and one for each pass
  //   of the role loop to come, which starts one.
  // ch_sync: the same for heartbeat watches. Every pass starts one, for a
  //   coordinator too (unless that mend is off: then a coordinator runs
  //   none, and heartbeats to it are dropped).
  // ch_stop_elect: one for each election run that has not passed its second
  //   stop check, counted from the moment the run is decided.
  // ch_role_switch: the role loop, always.
  // A handler or a watch that took its stop while its node was "DOWN"
  // dropped it and goes on, still counted; a pass that finds the node "DOWN"
  // starts nothing and gives its shares back.
  Channel<Message> ch_sync;
  Channel<Message> ch_elect;
  Channel<Message> ch_stop_elect;
  Channel<Message> ch_role_switch;

  const Data data{};
  const Duration sync_interval;
  const Duration timeout;
  const std::vector<Node*>& nodes;
  Env& env;

  // The shares a pass of the role loop to come was counted for: those of the
  // tasks it will start, counted by whoever switches the role before it
  // stops the running tasks, so the channels never look untaken in between.
  struct PassShares {
    Share elect;
    Share sync;  // none when the pass will start no heartbeat watch
    PassShares() = default;
    PassShares(PassShares&&) = default;
    PassShares& operator=(PassShares&&) = default;
    ~PassShares() { give_back(); }
    void give_back() {
      elect.release();
      sync.release();
    }
  };
  PassShares count_pass(Role role);
  PassShares take_pass();

  // Who switches the node's role. That task ends itself once it has; the
  // others of the role it leaves are stopped.
  enum class Switcher { election_run, coordinator_handler, watch };
  // Ends the running tasks of the role (but `by`'s own) and has the role
  // loop start those of role `next`, which is already written.
  Async<> switch_role(Switcher by, Role next);

  // One reading of the guarded fields, in one hold of the lock; known_held()
  // reads them within a hold its caller has.
  Known known() const;
  Known known_held() const;
  void set_state(State s);
  void set_role(Role r);
  void set_coordinator_id(NodeId c);
  // The one hold of a promotion: "NORMAL", "COORDINATOR", own id.
  void promote();
  // The one hold after a higher victory: "NORMAL" and the new coordinator.
  void follow(NodeId coordinator);
  // The one hold that gives the coordinator role up to `coordinator`, if the
  // node can now (see decide_give_up_role): false if it cannot, because it
  // failed, its promotion is still under way, or another of its tasks gave
  // the role up first.
  bool give_up_role(NodeId coordinator);
  // The one hold that begins an election (see decide_begin_election).
  bool begin_election();

  // The tasks of the two roles. Each receiving task holds its share of its
  // channel, given back when it ends.
  // A pass of the role loop: starts the tasks of the role it finds.
  Async<> start_pass();
  Async<> worker_tasks(PassShares pass);
  Async<> coordinator_tasks(PassShares pass);
  Async<> worker_sync(Share mine);
  Async<> worker_elect(Share mine);
  // What a worker's and a coordinator's election handler do with a message
  // they took; false once the handler ends.
  Async<bool> handle_as_worker(const Message& msg);
  Async<bool> handle_as_coordinator(const Message& msg);
  // What a heartbeat sender remembers of the pass that started it.
  struct Tenure {
    std::uint64_t pass;
    std::uint64_t roles_given_up;
  };
  Async<> coor_sync(Tenure started);
  Async<> coor_elect(Share mine);

  // Decides an election run: counts it as a taker of stop messages, begins
  // it, and starts its first phase (or starts nothing, see begin_election).
  void start_election();
  // The two phases of an election run, holding its share of ch_stop_elect.
  Async<> self_elect(Share run);
  // `stop`: a stop message the first phase took during its wait.
  Async<> broadcast_victory(Share run, std::optional<Message> stop);
  // Hands a stop to this node's own election run: true once a stop check
  // took it, false if no run can take one any more.
  Async<bool> stop_own_run();

  // Keeps the tally of a failure of this node.
  void tally_failure();
  // After each write of the state or the role: wakes the tasks waiting for a
  // change of state and tells the node watch; after a write of the
  // coordinator id alone, tells the watch.
  void changed();
  void tell_watch();
  bool names_a_node(NodeId id) const { return id >= 0 && id < static_cast<NodeId>(nodes.size()); }
  // Another node of the simulation, by id.
  Node& peer(NodeId other) const {
    BULLY_EXPECT(names_a_node(other), "a node id out of range");
    return *nodes[static_cast<std::size_t>(other)];
  }

  NodeLock lock_;
  Role role_;                    // guarded by lock_
  NodeId coordinator_id_;        // guarded by lock_
  State state_ = State::NORMAL;  // guarded by lock_
  // Whether the role loop's latest pass started the coordinator tasks. Until
  // it does, a promotion is under way and the role cannot be given up.
  bool coordinator_tasks_started_ = false;  // guarded by lock_
  // Notified on every change of state_, so a task can wait for one.
  Signal state_changed_;
  // Passes of the role loop so far, and how often the node gave up the
  // coordinator role: a heartbeat sender ends once both moved on since its
  // start. Read and written by the node's own tasks only, between waits.
  std::uint64_t passes_ = 0;
  std::uint64_t roles_given_up_ = 0;
  // The passes of the role loop to come, oldest first: one for each role
  // switch not yet taken, and the first pass. A list, since it is empty
  // most of the time and then holds no memory (a deque keeps a block of
  // 512 bytes even when empty: 52 MB for a hundred thousand nodes).
  std::list<PassShares> passes_to_come_;
  Share role_loop_;  // the role loop's share of ch_role_switch
};

}  // namespace bully
