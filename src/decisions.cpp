#include "decisions.hpp"

namespace bully {

WorkerElectAct decide_worker_elect(const Known& k, Kind kind, NodeId from, const Mends& mends) {
  switch (kind) {
    case Kind::STOP: return WorkerElectAct::end;
    case Kind::ELECT:
      // A node that is not "NORMAL" or "SELF_ELECTING" stays silent; a sender
      // that names no node cannot be answered. A worker that does not count
      // itself as the coordinator follows its refusal with an election.
      if (from >= k.id || !k.names_a_node(from)) return WorkerElectAct::nothing;
      if (k.state == State::SELF_ELECTING) return WorkerElectAct::ack;
      if (k.state != State::NORMAL) return WorkerElectAct::nothing;
      return k.coordinator_id != k.id ? WorkerElectAct::ack_then_elect : WorkerElectAct::ack;
    case Kind::ACK:
      // A higher node lives: our election ends.
      return k.state == State::SELF_ELECTING ? WorkerElectAct::stop_run : WorkerElectAct::nothing;
    case Kind::VICTORY:
      // A node already in the coordinator role (its promotion under way)
      // names itself; if the winner lives, its heartbeats make the node give
      // the role up.
      if (k.state == State::NORMAL && from > k.id && k.role == Role::COORDINATOR && mends.promotion_first)
        return WorkerElectAct::nothing;
      if (k.state == State::NORMAL) return from > k.id ? WorkerElectAct::follow : WorkerElectAct::elect;
      if (k.state == State::SELF_ELECTING && from > k.id) return WorkerElectAct::stop_run_then_follow;
      return WorkerElectAct::nothing;
    case Kind::SYNC: return WorkerElectAct::nothing;
  }
  return WorkerElectAct::nothing;
}

CoorElectAct decide_coor_elect(const Known& k, Kind kind, NodeId from, const Mends& mends) {
  switch (kind) {
    case Kind::STOP: return CoorElectAct::end;
    case Kind::ELECT:
      return k.state == State::NORMAL && k.names_a_node(from) ? CoorElectAct::answer : CoorElectAct::nothing;
    case Kind::VICTORY:
      if (from <= k.id) return CoorElectAct::nothing;  // a lower victory is ignored
      // Whether the node can give up the role is settled in the hold that
      // gives it up, when the handler gets there.
      if (mends.step_down) return CoorElectAct::give_up_role;
      return k.state == State::NORMAL ? CoorElectAct::restart_tasks : CoorElectAct::nothing;
    case Kind::ACK:
    case Kind::SYNC: return CoorElectAct::nothing;
  }
  return CoorElectAct::nothing;
}

WatchAct decide_watch(const Known& k, Kind kind, NodeId from, const Mends& mends) {
  switch (kind) {
    case Kind::STOP: return WatchAct::end;
    case Kind::SYNC:
      // A heartbeat carries only its sender. A coordinator that hears a
      // higher one gives up its role; a worker that hears one from another
      // node than the one it names follows the node that coordinates now (it
      // named a node that gave the role up, or one that failed). Otherwise,
      // in an election too, a heartbeat changes nothing.
      if (!k.names_a_node(from)) return WatchAct::nothing;
      if (k.role == Role::COORDINATOR)
        return mends.coordinator_watch && from > k.id ? WatchAct::give_up_role : WatchAct::nothing;
      return mends.follow_heartbeat && from != k.coordinator_id ? WatchAct::follow : WatchAct::nothing;
    case Kind::ELECT:
    case Kind::ACK:
    case Kind::VICTORY: return WatchAct::nothing;
  }
  return WatchAct::nothing;
}

bool decide_detect(const Known& k) {
  // A coordinator's watch starts no election, nor does a node that counts
  // itself as the coordinator or has an election under way.
  return k.coordinator_id != k.id && k.state == State::NORMAL && k.role == Role::WORKER;
}

bool decide_begin_election(const Known& k, const Mends& mends) {
  return !mends.one_run || (k.state == State::NORMAL && k.role == Role::WORKER);
}

bool decide_runs_watch(Role role, const Mends& mends) { return role == Role::WORKER || mends.coordinator_watch; }

ElectionWait decide_election_wait(const Mends& mends) {
  return mends.prompt_stop ? ElectionWait::until_stop : ElectionWait::whole_timeout;
}

bool decide_give_up_role(const Known& k, bool coordinator_tasks_started) {
  return k.role == Role::COORDINATOR && k.state == State::NORMAL && coordinator_tasks_started;
}

AfterBroadcast decide_after_broadcast(State state) {
  return state == State::DOWN ? AfterBroadcast::failed : AfterBroadcast::take_over;
}

}  // namespace bully
