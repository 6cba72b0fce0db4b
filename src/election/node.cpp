#include "node.hpp"

namespace bully {

Node::Node(NodeId id_, Duration sync_interval_, Duration timeout_, Role role, const std::vector<Node*>& nodes_,
           Env& env_)
    : id(id_),
      ch_sync(env_.runtime, 0),
      ch_elect(env_.runtime, 0),
      ch_stop_elect(env_.runtime, 0),
      ch_role_switch(env_.runtime, 0),
      sync_interval(sync_interval_),
      timeout(timeout_),
      nodes(nodes_),
      env(env_),
      role_(role),
      coordinator_id_(static_cast<NodeId>(nodes_.size()) - 1),
      role_loop_(ch_role_switch) {
  passes_to_come_.push_back(count_pass(role));
}

// ---- guarded fields: each accessor is one hold of the lock ----

State Node::get_state() const {
  const auto hold = lock_.hold();
  return state_;
}

Role Node::get_role() const {
  const auto hold = lock_.hold();
  return role_;
}

NodeId Node::get_coordinator_id() const {
  const auto hold = lock_.hold();
  return coordinator_id_;
}

Known Node::known() const {
  const auto hold = lock_.hold();
  return known_held();
}

Known Node::known_held() const { return {id, static_cast<std::int64_t>(nodes.size()), state_, role_, coordinator_id_}; }

void Node::set_state(State s) {
  {
    const auto hold = lock_.hold();
    state_ = s;
  }
  changed();
}

void Node::changed() {
  state_changed_.notify_all();
  tell_watch();
}

void Node::tell_watch() {
  if (env.node_watch) env.node_watch->node_changed();
}

void Node::set_role(Role r) {
  {
    const auto hold = lock_.hold();
    role_ = r;
  }
  changed();
}

void Node::start_as_coordinator() {
  set_role(Role::COORDINATOR);
  passes_to_come_.front() = count_pass(Role::COORDINATOR);
}

void Node::set_coordinator_id(NodeId c) {
  {
    const auto hold = lock_.hold();
    coordinator_id_ = c;
  }
  tell_watch();
}

void Node::promote() {
  {
    const auto hold = lock_.hold();
    state_ = State::NORMAL;
    role_ = Role::COORDINATOR;
    coordinator_id_ = id;
  }
  changed();
  env.tally.last_takeover = env.runtime.now();
}

void Node::follow(NodeId coordinator) {
  {
    const auto hold = lock_.hold();
    state_ = State::NORMAL;
    coordinator_id_ = coordinator;
  }
  changed();
}

bool Node::give_up_role(NodeId coordinator) {
  {
    const auto hold = lock_.hold();
    if (!decide_give_up_role(known_held(), coordinator_tasks_started_)) return false;
    role_ = Role::WORKER;
    coordinator_id_ = coordinator;
  }
  ++roles_given_up_;
  changed();
  return true;
}

bool Node::begin_election() {
  {
    const auto hold = lock_.hold();
    if (!decide_begin_election(known_held(), env.mends)) return false;
    state_ = State::SELF_ELECTING;
  }
  changed();
  return true;
}

// ---- role loop and role switches ----

Node::PassShares Node::count_pass(Role role) {
  PassShares pass;
  pass.elect = Share(ch_elect);
  if (decide_runs_watch(role, env.mends)) pass.sync = Share(ch_sync);
  return pass;
}

Node::PassShares Node::take_pass() {
  BULLY_EXPECT(!passes_to_come_.empty(), "a pass of the role loop that nobody counted");
  PassShares pass = std::move(passes_to_come_.front());
  passes_to_come_.pop_front();
  return pass;
}

Async<> Node::execute() {
  const Output& out = env.out;
  for (;;) {
    event(out, "execute: Node %d's state: %s.\n", "execute Node %d's state: %s.\n", id, get_state());
    co_await env.runtime.charge_event();
    co_await start_pass();
    co_await ch_role_switch.recv_and_drop();
    event(out, "Node %d switch to role.\n", "Node %d switch role.\n", id);
    co_await env.runtime.charge_event();
  }
}

Async<> Node::start_pass() {
  ++passes_;
  PassShares pass = take_pass();
  {
    const auto hold = lock_.hold();
    coordinator_tasks_started_ = state_ != State::DOWN && role_ == Role::COORDINATOR;
  }
  // A pass that finds the node "DOWN" starts nothing, and its shares go
  // back; a task still running keeps its own.
  if (get_state() == State::DOWN)
    pass.give_back();
  else if (get_role() == Role::COORDINATOR)
    co_await coordinator_tasks(std::move(pass));
  else
    co_await worker_tasks(std::move(pass));
}

Async<> Node::worker_tasks(PassShares pass) {
  // A pass counted for another role than the one it finds gets the share
  // its watch needs now.
  if (!pass.sync.held()) pass.sync = Share(ch_sync);
  env.runtime.spawn({"node %d's heartbeat watch", id},
                    [this, mine = std::move(pass.sync)]() mutable { return worker_sync(std::move(mine)); });
  env.runtime.spawn({"node %d's election handler", id},
                    [this, mine = std::move(pass.elect)]() mutable { return worker_elect(std::move(mine)); });
  event(env.out, "Node %d starts to execute worker_tasks.\n", id);
  co_await env.runtime.charge_event();
}

Async<> Node::coordinator_tasks(PassShares pass) {
  env.runtime.spawn({"node %d's election handler", id},
                    [this, mine = std::move(pass.elect)]() mutable { return coor_elect(std::move(mine)); });
  env.runtime.spawn({"node %d's heartbeat sender", id},
                    [this, started = Tenure{passes_, roles_given_up_}] { return coor_sync(started); });
  if (decide_runs_watch(Role::COORDINATOR, env.mends)) {
    if (!pass.sync.held()) pass.sync = Share(ch_sync);
    env.runtime.spawn({"node %d's heartbeat watch", id},
                      [this, mine = std::move(pass.sync)]() mutable { return worker_sync(std::move(mine)); });
  } else {
    pass.sync.release();
  }
  event(env.out, "Node %d starts to execute coordinator_tasks.\n", id);
  co_await env.runtime.charge_event();
}

Async<> Node::switch_role(Switcher by, Role next) {
  // The role loop's next pass is counted before any task is stopped.
  PassShares pass = count_pass(next);
  if (by == Switcher::coordinator_handler && next == Role::COORDINATOR) {
    // The plain rules keep the role and start its tasks anew, waking the role
    // loop first. Its pass may then start a watch before the stop below is
    // taken, so either watch may take it: one ends, and the node keeps one
    // (with no coordinator's watch, the stop finds no taker and is dropped).
    passes_to_come_.push_back(std::move(pass));
    co_await ch_role_switch.send(STOPMessage(id));
    co_await ch_sync.send(STOPMessage(id));
    co_return;
  }
  // Each stop is for a task running now: with no taker left but the ones
  // the coming pass will start, it is dropped. The role loop is woken last,
  // so that no task of the new pass can take a stop meant for the old ones.
  if (by != Switcher::coordinator_handler) co_await ch_elect.send(STOPMessage(id), pass.elect.on(ch_elect));
  if (by != Switcher::watch) co_await ch_sync.send(STOPMessage(id), pass.sync.on(ch_sync));
  passes_to_come_.push_back(std::move(pass));
  co_await ch_role_switch.send(STOPMessage(id));
}

// ---- worker ----

Async<> Node::worker_sync([[maybe_unused]] Share mine) {
  const Output& out = env.out;
  KeptTimer time_out(env.runtime);
  Message msg;
  for (;;) {
    // Any message taken restarts the full time-out.
    if (co_await ch_sync.recv_for(timeout, &time_out, msg)) {
      if (get_state() == State::DOWN) continue;  // a failed node drops everything, a stop too
      event(out, "Node %d received a message %s.\n", id, msg.message);
      co_await env.runtime.charge_event();
      switch (decide_watch(known(), msg.message_type, msg.sender_id, env.mends)) {
        case WatchAct::end: co_return;
        case WatchAct::give_up_role:
          if (give_up_role(msg.sender_id)) {
            co_await switch_role(Switcher::watch, Role::WORKER);
            co_return;
          }
          break;
        case WatchAct::follow:
          set_coordinator_id(msg.sender_id);
          event(out, "Node %d follows coordinator %d.\n", id, msg.sender_id);
          co_await env.runtime.charge_event();
          break;
        case WatchAct::nothing: break;
      }
      continue;
    }
    if (const Known k = known(); decide_detect(k)) {
      event(out, "Node %d detected coordinator %d failed.\n", id, k.coordinator_id);
      co_await env.runtime.charge_event();
      start_election();
    }
  }
}

// An election handler's loop keeps in its frame only what it holds across
// its wait; what it does with a message, which may send and write events,
// runs in a frame of its own that ends with it (a hundred thousand nodes
// wait at once). The watch, which handles every heartbeat, does its work in
// its own frame: a frame made for each heartbeat would cost more time than
// its few bytes are worth.

Async<> Node::worker_elect([[maybe_unused]] Share mine) {
  Message msg;
  for (;;) {
    co_await ch_elect.recv(msg);
    if (!co_await handle_as_worker(msg)) co_return;
  }
}

Async<bool> Node::handle_as_worker(const Message& msg) {
  const Output& out = env.out;
  if (get_state() == State::DOWN) co_return true;
  event(out, "Node %d received a message %s\n", id, msg.message);
  co_await env.runtime.charge_event();
  // The one reading every step below rests on, also after a wait.
  const NodeId from = msg.sender_id;
  const WorkerElectAct act = decide_worker_elect(known(), msg.message_type, from, env.mends);
  switch (act) {
    case WorkerElectAct::end: co_return false;
    case WorkerElectAct::ack:
    case WorkerElectAct::ack_then_elect:
      co_await peer(from).ch_elect.send(ACKMessage(from, id));
      event(out, "Node %d sent ACK to node %d.\n", id, from);
      co_await env.runtime.charge_event();
      if (act == WorkerElectAct::ack_then_elect) start_election();
      break;
    case WorkerElectAct::stop_run:
      // If no run of ours can take the stop any more, the run has passed
      // its checks and decides the state itself.
      if (co_await stop_own_run()) set_state(State::NORMAL);
      break;
    case WorkerElectAct::follow: set_coordinator_id(from); break;
    case WorkerElectAct::elect: start_election(); break;
    case WorkerElectAct::stop_run_then_follow:
      if (co_await stop_own_run()) follow(from);
      break;
    case WorkerElectAct::nothing: break;
  }
  co_return true;
}

Async<bool> Node::stop_own_run() { co_return co_await ch_stop_elect.send(STOPMessage(id)) == Sent::taken; }

void Node::start_election() {
  // Counted before the state changes, so that a stop message sent for this
  // run from now on waits for it instead of finding no taker.
  Share run(ch_stop_elect);
  // A run of this node may be under way since the caller read the state (or
  // it ended in a promotion whose role switch is still to come), or the node
  // failed: then nothing starts, and the share goes back.
  if (!begin_election()) return;
  env.runtime.spawn({"node %d's election run", id},
                    [this, run = std::move(run)]() mutable { return self_elect(std::move(run)); });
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

Async<> Node::self_elect(Share run) {
  const Output& out = env.out;
  event(out, "Node %d started an election.\n", id);
  co_await env.runtime.charge_event();
  if (std::optional<Message> stop = ch_stop_elect.try_recv()) {
    run.release();
    event(out, "Node %d %s.\n", id, stop->message);
    co_await env.runtime.charge_event();
    co_return;
  }
  for (NodeId i = id + 1; i < static_cast<NodeId>(nodes.size()); ++i) {
    // While the higher node's handler is busy, a stop for this run may come
    // (the handler that sends it takes nothing meanwhile): take it and
    // withdraw the election message, or the two would wait on each other.
    Message stop;
    if (co_await peer(i).ch_elect.send_or_take(ELECTMessage(id, id), ch_stop_elect, stop) == Sent::interrupted) {
      run.release();
      event(out, "Node %d %s.\n", id, stop.message);
      co_await env.runtime.charge_event();
      co_return;
    }
    event(out, "Node %d sent elect msg to %d.\n", id, i);
    co_await env.runtime.charge_event();
  }
  // A stop offered during the wait ends it; the second phase takes it at
  // once, so the handler that sends it is not held for the rest of the wait.
  std::optional<Message> stop;
  switch (decide_election_wait(env.mends)) {
    case ElectionWait::until_stop: stop = co_await ch_stop_elect.recv_for(timeout); break;
    case ElectionWait::whole_timeout: co_await env.runtime.sleep_for(timeout); break;
  }
  env.runtime.spawn({"node %d's victory broadcast", id}, [this, stop, run = std::move(run)]() mutable {
    return broadcast_victory(std::move(run), std::move(stop));
  });
}

Async<> Node::broadcast_victory(Share run, std::optional<Message> stop) {
  const Output& out = env.out;
  if (!stop) stop = ch_stop_elect.try_recv();
  // Past its last stop check, this run takes no stop message any more.
  run.release();
  if (stop) {
    event(out, "Node %d %s broadcast_victory.\n", id, stop->message);
    co_await env.runtime.charge_event();
    co_return;
  }
  set_state(State::BROADCASTING);
  // The tasks that watch for a broadcast look before it can go on, whatever
  // order the scheduler runs them in.
  if (env.broadcast_watch) co_await env.broadcast_watch->broadcast_started();

  for (NodeId i = 0; i < static_cast<NodeId>(nodes.size()); ++i) {
    if (i == id) continue;
    co_await peer(i).ch_elect.send(VICTORYMessage(id, id));
    event(out, "Node %d is broadcasting a victory to %d.\n", id, i);
    co_await env.runtime.charge_event();
  }
  switch (decide_after_broadcast(get_state())) {
    case AfterBroadcast::failed:
      event(out, "Node %d fails during broadcasting.\n", id);
      co_await env.runtime.charge_event();
      co_return;
    case AfterBroadcast::take_over:
      promote();
      co_await switch_role(Switcher::election_run, Role::COORDINATOR);
      event(out, "Node %d sent role switch messgae.\n", id);
      co_await env.runtime.charge_event();
      co_return;
  }
}

// ---- coordinator ----

Async<> Node::coor_sync(Tenure started) {
  const Output& out = env.out;
  for (;;) {
    // A failed coordinator falls silent until its state changes.
    while (get_state() == State::DOWN) co_await state_changed_.wait(env.runtime);
    // A sender serves the coordinator role for as long as its node holds it:
    // once the node gave the role up and its role loop made the pass that
    // followed, this sender ends, having finished its cycle. A pass that
    // keeps the role (the plain rules' restart) leaves it sending beside
    // the one that pass starts.
    if (passes_ != started.pass && roles_given_up_ != started.roles_given_up) co_return;
    const Message heartbeat = SYNCMessage(id, data);
    for (NodeId i = 0; i < id; ++i) co_await peer(i).ch_sync.send(heartbeat);
    event(out, "Coordinator %d sent a sync message %s.\n", id, heartbeat.message);
    co_await env.runtime.charge_event();
    co_await env.runtime.sleep_for(sync_interval);
  }
}

Async<> Node::coor_elect([[maybe_unused]] Share mine) {
  Message msg;
  for (;;) {
    co_await ch_elect.recv(msg);
    if (!co_await handle_as_coordinator(msg)) co_return;
  }
}

Async<bool> Node::handle_as_coordinator(const Message& msg) {
  const Output& out = env.out;
  if (get_state() == State::DOWN) co_return true;
  event(out, "Coordinator %d received a message %s.\n", id, msg.message);
  co_await env.runtime.charge_event();
  const NodeId from = msg.sender_id;
  switch (decide_coor_elect(known(), msg.message_type, from, env.mends)) {
    case CoorElectAct::end: co_return false;
    case CoorElectAct::answer: co_await peer(from).ch_elect.send(VICTORYMessage(id, id)); break;
    case CoorElectAct::give_up_role:
      // Unless the node's watch gave the role up first (and then stops this
      // handler).
      if (give_up_role(from)) {
        co_await switch_role(Switcher::coordinator_handler, Role::WORKER);
        co_return false;
      }
      break;
    case CoorElectAct::restart_tasks:
      // Of the two election handlers, this one ends: a stop sent on its own
      // channel could only be taken by the new one, and two handlers that
      // both heard a higher victory would each wait to hand the other its
      // stop, for ever.
      set_coordinator_id(from);
      co_await switch_role(Switcher::coordinator_handler, Role::COORDINATOR);
      co_return false;
    case CoorElectAct::nothing: break;
  }
  co_return true;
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

Async<> Node::fail() {
  tally_failure();
  set_state(State::DOWN);
  event(env.out, "Node %d failed.\n", id);
  co_await env.runtime.charge_event();
}

Async<> Node::worker_fail_during_broadcasting() {
  event(env.out, "Node %d fail_during_broadcasting.\n", id);
  co_await env.runtime.charge_event();
  tally_failure();
  set_state(State::DOWN);
}

Async<> Node::coordinator_fail_during_broadcasting() {
  tally_failure();
  set_state(State::DOWN);
  // Taken by a stop check of a run of this node, or dropped when no run can
  // take it; either way the failure happened and is reported.
  co_await ch_stop_elect.send(STOPMessage(id));
  event(env.out, "Node %d fail_during_broadcasting.\n", id);
  co_await env.runtime.charge_event();
}

}  // namespace bully
