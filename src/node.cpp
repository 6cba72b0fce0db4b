#include "node.hpp"

#include <mutex>

namespace bully {

Node::Node(NodeId id_, Duration sync_interval_, Duration timeout_, Role role, const std::vector<Node*>& nodes_,
           Env& env_)
    : id(id_),
      ch_sync(env_.runtime, 1),
      ch_elect(env_.runtime, 1),
      ch_stop_elect(env_.runtime, 0),
      ch_role_switch(env_.runtime, 1),
      sync_interval(sync_interval_),
      timeout(timeout_),
      nodes(nodes_),
      env(env_),
      role_(role),
      coordinator_id_(static_cast<NodeId>(nodes_.size()) - 1) {}

std::unique_ptr<Node> NewNode(NodeId id, Duration sync_interval, Duration timeout, Role role,
                              const std::vector<Node*>& nodes, Env& env) {
  return std::make_unique<Node>(id, sync_interval, timeout, role, nodes, env);
}

// ---- guarded fields: each accessor is one hold of the lock ----

State Node::get_state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Role Node::get_role() const {
  std::lock_guard lock(mutex_);
  return role_;
}

NodeId Node::get_coordinator_id() const {
  std::lock_guard lock(mutex_);
  return coordinator_id_;
}

std::pair<NodeId, State> Node::get_coordinator_id_and_state() const {
  std::lock_guard lock(mutex_);
  return {coordinator_id_, state_};
}

void Node::set_state(State s) {
  {
    std::lock_guard lock(mutex_);
    state_ = s;
  }
  changed();
}

void Node::changed() {
  state_changed_.notify_all();
  if (env.role_watch) env.role_watch->role_or_state_changed();
}

void Node::set_role(Role r) {
  {
    std::lock_guard lock(mutex_);
    role_ = r;
  }
  changed();
}

void Node::start_as_coordinator() {
  set_role(Role::COORDINATOR);
  ch_sync.set_takers(env.mends.coordinator_watch ? 1 : 0);
}

void Node::set_coordinator_id(NodeId c) {
  std::lock_guard lock(mutex_);
  coordinator_id_ = c;
}

void Node::promote() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::NORMAL;
    role_ = Role::COORDINATOR;
    coordinator_id_ = id;
  }
  changed();
  env.tally.last_takeover = env.runtime.now();
  ++env.tally.takeovers;
}

bool Node::demote(NodeId coordinator) {
  {
    std::lock_guard lock(mutex_);
    if (role_ != Role::COORDINATOR || state_ != State::NORMAL || !coordinator_tasks_started_) return false;
    role_ = Role::WORKER;
    coordinator_id_ = coordinator;
  }
  changed();
  return true;
}

bool Node::begin_election() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::NORMAL || role_ != Role::WORKER) return false;
    state_ = State::SELF_ELECTING;
  }
  changed();
  return true;
}

bool Node::runs_watch(Role r) const { return r == Role::WORKER || env.mends.coordinator_watch; }

void Node::count_next_pass(Role next) {
  ch_elect.add_takers(1);
  if (runs_watch(next)) ch_sync.add_takers(1);
}

void Node::follow(NodeId coordinator) {
  {
    std::lock_guard lock(mutex_);
    state_ = State::NORMAL;
    coordinator_id_ = coordinator;
  }
  changed();
}

// ---- role loop ----

void Node::execute() {
  const Output& out = env.out;
  for (;;) {
    event(out, "execute: Node %d's state: %s.\n", "execute Node %d's state: %s.\n", id, get_state());
    ++passes_;
    {
      std::lock_guard lock(mutex_);
      coordinator_tasks_started_ = state_ != State::DOWN && role_ == Role::COORDINATOR;
    }
    if (get_state() == State::DOWN) {
      // Nothing is started: the pass gives back the shares it was counted
      // for. A task still running keeps its own.
      ch_elect.add_takers(-1);
      if (runs_watch(get_role())) ch_sync.add_takers(-1);
    } else {
      if (get_role() == Role::COORDINATOR)
        coordinator_tasks();
      else
        worker_tasks();
    }
    ch_role_switch.recv();
    event(out, "Node %d switch to role.\n", "Node %d switch role.\n", id);
  }
}

void Node::worker_tasks() {
  env.runtime.spawn([this] { worker_sync(); });
  env.runtime.spawn([this] { worker_elect(); });
  event(env.out, "Node %d starts to execute worker_tasks.\n", id);
}

void Node::coordinator_tasks() {
  env.runtime.spawn([this] { coor_elect(); });
  env.runtime.spawn([this, pass = passes_] { coor_sync(pass); });
  if (env.mends.coordinator_watch) env.runtime.spawn([this] { worker_sync(); });
  event(env.out, "Node %d starts to execute coordinator_tasks.\n", id);
}

// ---- worker ----

void Node::worker_sync() {
  const Output& out = env.out;
  for (;;) {
    // A fresh timer every cycle: any message taken restarts the full time-out.
    std::optional<Message> msg = ch_sync.recv_for(timeout);
    if (msg) {
      if (get_state() == State::DOWN) continue;  // a failed node drops everything, a stop too
      event(out, "Node %d received a message %s.\n", id, msg->message);
      if (msg->message_type == Kind::STOP) {
        ch_sync.add_takers(-1);
        return;
      }
      // A worker's heartbeat carries nothing; in an election it changes
      // nothing either. A coordinator that hears a higher one gives up its
      // role (one of the two, at most, wins the demotion).
      const NodeId from = msg->sender_id;
      if (env.mends.coordinator_watch && msg->message_type == Kind::SYNC && from > id && names_a_node(from) &&
          demote(from)) {
        step_down_from_watch();
        return;
      }
      continue;
    }
    const auto [coordinator, state] = get_coordinator_id_and_state();
    // A coordinator's watch starts no election.
    if (coordinator != id && state == State::NORMAL && get_role() == Role::WORKER) {
      event(out, "Node %d detected coordinator %d failed.\n", id, coordinator);
      start_election();
    }
  }
}

void Node::start_election() {
  // Counted before the state changes, so that a stop message sent for this
  // run from now on waits for it instead of finding no taker.
  ch_stop_elect.add_takers(1);
  if (!env.mends.one_run) {
    set_state(State::SELF_ELECTING);
  } else if (!begin_election()) {
    // A run of this node is under way since the caller read the state (or
    // it ended in a promotion whose role switch is still to come), or the
    // node failed.
    ch_stop_elect.add_takers(-1);
    return;
  }
  env.runtime.spawn([this] { self_elect(); });
}

void Node::step_down_from_watch() {
  // The worker tasks' pass is counted first, so the channels never look
  // untaken in between. The coordinator's handler is stopped before the
  // role loop starts the worker's, which could take the stop instead.
  count_next_pass(Role::WORKER);
  ch_elect.send(STOPMessage(id), 1);
  ch_role_switch.send(STOPMessage(id));
  ch_sync.add_takers(-1);  // this watch
}

void Node::worker_elect() {
  const Output& out = env.out;
  for (;;) {
    Message msg = ch_elect.recv();
    if (get_state() == State::DOWN) continue;
    event(out, "Node %d received a message %s\n", id, msg.message);
    if (msg.message_type == Kind::STOP) {
      ch_elect.add_takers(-1);
      return;
    }

    // The one reading every decision below rests on, also after a wait.
    const auto [coordinator, state] = get_coordinator_id_and_state();
    const NodeId from = msg.sender_id;
    switch (msg.message_type) {
      case Kind::ELECT:
        // Refuse the election of a lower node; a node that is not "NORMAL" or
        // "SELF_ELECTING" stays silent. A sender that names no node cannot be
        // answered.
        if ((state == State::NORMAL || state == State::SELF_ELECTING) && from < id && names_a_node(from)) {
          peer(from).ch_elect.send(ACKMessage(from, id));
          event(out, "Node %d sent ACK to node %d.\n", id, from);
          if (state == State::NORMAL && coordinator != id) start_election();
        }
        break;
      case Kind::ACK:
        // A higher node lives: end our election. If no run of ours can take
        // the stop any more, the run has passed its checks and decides the
        // state itself.
        if (state == State::SELF_ELECTING && ch_stop_elect.send(STOPMessage(id)) == Sent::taken)
          set_state(State::NORMAL);
        break;
      case Kind::VICTORY:
        if (state == State::NORMAL) {
          if (from > id)
            set_coordinator_id(from);
          else
            start_election();  // a lower (or our own) victory is contested
        } else if (state == State::SELF_ELECTING && from > id) {
          if (ch_stop_elect.send(STOPMessage(id)) == Sent::taken) follow(from);
        }
        break;
      case Kind::SYNC:
      case Kind::STOP: break;
    }
  }
}

// ---- election run ----
//
// Why no wait of the simulation can close into a cycle: every wait of an
// election handler goes to a lower node ("ACK", a coordinator's "VICTORY"
// answer) or to its own election run (a stop message), and the run takes that
// stop at once while it waits out its time-out or to hand over an "ELECT",
// within one time-out at its second check otherwise, or has passed its
// checks, and then the stop finds no taker and is dropped. Runs wait only for
// handlers. A watch waits on a send only when its node gives up the
// coordinator role: on the node's own handler and role loop, never on a
// watch, and a promotion, which stops the watch, cannot be under way then.
// The role loop never waits on a send. A chain of waits therefore always
// ends.

void Node::self_elect() {
  const Output& out = env.out;
  event(out, "Node %d started an election.\n", id);
  if (std::optional<Message> stop = ch_stop_elect.try_recv()) {
    ch_stop_elect.add_takers(-1);
    event(out, "Node %d %s.\n", id, stop->message);
    return;
  }
  for (NodeId i = id + 1; i < static_cast<NodeId>(nodes.size()); ++i) {
    // While the higher node's handler is busy, a stop for this run may come
    // (the handler that sends it takes nothing meanwhile): take it and
    // withdraw the election message, or the two would wait on each other.
    Message stop;
    if (peer(i).ch_elect.send_or_take(ELECTMessage(id, id), ch_stop_elect, stop) == Sent::interrupted) {
      ch_stop_elect.add_takers(-1);
      event(out, "Node %d %s.\n", id, stop.message);
      return;
    }
    event(out, "Node %d sent elect msg to %d.\n", id, i);
  }
  // A stop offered during the wait ends it; the second phase takes it at
  // once, so the handler that sends it is not held for the rest of the wait.
  std::optional<Message> stop;
  if (env.mends.prompt_stop)
    stop = ch_stop_elect.recv_for(timeout);
  else
    env.runtime.sleep_for(timeout);
  env.runtime.spawn([this, stop] { broadcast_victory(stop); });
}

void Node::broadcast_victory(std::optional<Message> stop) {
  const Output& out = env.out;
  if (!stop) stop = ch_stop_elect.try_recv();
  if (stop) {
    ch_stop_elect.add_takers(-1);
    event(out, "Node %d %s broadcast_victory.\n", id, stop->message);
    return;
  }
  // Past its last stop check, this run takes no stop message any more.
  ch_stop_elect.add_takers(-1);
  set_state(State::BROADCATING);
  // The tasks that watch for a broadcast look before it can go on, whatever
  // order the scheduler runs them in.
  if (env.broadcast_watch) env.broadcast_watch->broadcast_started();

  for (NodeId i = 0; i < static_cast<NodeId>(nodes.size()); ++i) {
    if (i == id) continue;
    peer(i).ch_elect.send(VICTORYMessage(id, id));
    event(out, "Node %d is broadcasting a victory to %d.\n", id, i);
  }
  if (get_state() == State::DOWN) {
    event(out, "Node %d fails during broadcasting.\n", id);
    return;
  }
  promote();
  // The role loop's next pass is counted before the tasks are stopped, so
  // the channels never look untaken in between. Each stop is for a task
  // running now (or started by a pass already under way): with none but
  // the pass this promotion will bring, it is dropped.
  const std::int64_t watch_to_come = runs_watch(Role::COORDINATOR) ? 1 : 0;
  count_next_pass(Role::COORDINATOR);
  ch_elect.send(STOPMessage(id), 1);
  ch_sync.send(STOPMessage(id), watch_to_come);
  ch_role_switch.send(STOPMessage(id));
  event(out, "Node %d sent role switch messgae.\n", id);
}

// ---- coordinator ----

void Node::coor_sync(std::uint64_t pass) {
  const Output& out = env.out;
  for (;;) {
    // A failed coordinator falls silent until its state changes.
    while (get_state() == State::DOWN) state_changed_.wait(env.runtime);
    // Once the node gave up its role, or took it again, the role loop has
    // made a later pass: this sender ends, having finished its cycle.
    if ((env.mends.step_down || env.mends.coordinator_watch) && passes_ != pass) return;
    const Message heartbeat = SYNCMessage(id, data);
    for (NodeId i = 0; i < id; ++i) peer(i).ch_sync.send(heartbeat);
    event(out, "Coordinator %d sent a sync message %s.\n", id, heartbeat.message);
    env.runtime.sleep_for(sync_interval);
  }
}

void Node::coor_elect() {
  const Output& out = env.out;
  for (;;) {
    Message msg = ch_elect.recv();
    if (get_state() == State::DOWN) continue;
    event(out, "Coordinator %d received a message %s.\n", id, msg.message);
    const NodeId from = msg.sender_id;
    switch (msg.message_type) {
      case Kind::STOP: ch_elect.add_takers(-1); return;
      case Kind::ELECT:
        if (get_state() == State::NORMAL && names_a_node(from)) peer(from).ch_elect.send(VICTORYMessage(id, id));
        break;
      case Kind::VICTORY:
        if (env.mends.step_down) {
          // A higher node has won: this node turns worker, unless its watch
          // gave up the role first (and then stops this handler). The watch
          // is stopped before the role loop starts the worker's, which could
          // take the stop instead, and this handler ends itself.
          if (id < from && demote(from)) {
            count_next_pass(Role::WORKER);
            ch_sync.send(STOPMessage(id), 1);
            ch_role_switch.send(STOPMessage(id));
            ch_elect.add_takers(-1);
            return;
          }
        } else if (get_state() == State::NORMAL && id < from) {
          // A higher node has won. The role loop starts the coordinator tasks
          // anew, and the stop on ch_sync finds no watch and is dropped (with
          // a coordinator's watch, it ends one; the new pass starts one). Of
          // the two election handlers, this one ends: a stop sent on its own
          // channel could only be taken by the new one, and two handlers that
          // both heard a higher victory would each wait to hand the other its
          // stop, for ever.
          set_coordinator_id(from);
          count_next_pass(Role::COORDINATOR);  // as at a promotion
          ch_role_switch.send(STOPMessage(id));
          ch_sync.send(STOPMessage(id));
          ch_elect.add_takers(-1);
          return;
        }
        break;
      case Kind::ACK:
      case Kind::SYNC: break;
    }
  }
}

std::optional<Node::WaitingSend> Node::oldest_waiting_send() {
  std::optional<WaitingSend> oldest;
  const std::pair<Channel<Message>*, const char*> channels[] = {{&ch_sync, "ch_sync"},
                                                                {&ch_elect, "ch_elect"},
                                                                {&ch_stop_elect, "ch_stop_elect"},
                                                                {&ch_role_switch, "ch_role_switch"}};
  for (auto [ch, name] : channels)
    if (auto since = ch->oldest_sender_since(); since && (!oldest || *since < oldest->since)) oldest = {*since, name};
  return oldest;
}

// ---- failure operations ----

void Node::tally_failure() {
  env.tally.last_failure = env.runtime.now();
  if (!env.tally.coordinator_failed && get_role() == Role::COORDINATOR)
    env.tally.coordinator_failed = env.runtime.now();
}

void Node::fail() {
  tally_failure();
  set_state(State::DOWN);
  event(env.out, "Node %d failed.\n", id);
}

void Node::worker_fail_during_broadcasting() {
  event(env.out, "Node %d fail_during_broadcasting.\n", id);
  tally_failure();
  set_state(State::DOWN);
}

void Node::coordinator_fail_during_broadcasting() {
  tally_failure();
  set_state(State::DOWN);
  // Taken by a stop check of a run of this node, or dropped when no run can
  // take it; either way the failure happened and is reported.
  ch_stop_elect.send(STOPMessage(id));
  event(env.out, "Node %d fail_during_broadcasting.\n", id);
}

}  // namespace bully
