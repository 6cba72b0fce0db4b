// The decisions of a node, row by row: what each handler, the heartbeat watch
// and the election run decide from one reading of the node, the message and
// the mends in force. No task, no clock: the tests of node_test.cpp show the
// tasks carrying the decisions out.
#include "decisions.hpp"
#include "worker_elect_cases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bully {
namespace {

// Node 2 of five, coordinator 4 unless a row says otherwise.
Known node2(State state, Role role = Role::WORKER, NodeId coordinator = 4) { return {2, 5, state, role, coordinator}; }

Mends all_on() { return {}; }
Mends without(bool Mends::*mend) {
  Mends m;
  m.*mend = false;
  return m;
}

// The rows a node's handler is also driven through (node_test.cpp), then the
// rows of a promotion under way, which only the decision shows.
TEST(Decisions, worker_election_handler) {
  for (const test::WorkerElectCase& c : test::worker_elect_cases)
    EXPECT_EQ(decide_worker_elect(node2(c.state, Role::WORKER, c.coordinator), c.kind, c.from, all_on()), c.act)
        << c.why;
  using enum WorkerElectAct;
  struct Row {
    const char* why;
    Known k;
    Kind kind;
    NodeId from;
    WorkerElectAct act;
    Mends mends = all_on();
  };
  const Row rows[] = {
      // A node whose promotion is under way leaves a higher victory to the
      // coordinator's rules, unless that mend is off.
      {"higher VICTORY, promotion under way", node2(State::NORMAL, Role::COORDINATOR, 2), Kind::VICTORY, 3, nothing},
      {"higher VICTORY, promotion under way, the mend off", node2(State::NORMAL, Role::COORDINATOR, 2), Kind::VICTORY,
       3, follow, without(&Mends::promotion_first)},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_worker_elect(r.k, r.kind, r.from, r.mends), r.act) << r.why;
}

TEST(Decisions, coordinator_election_handler) {
  using enum CoorElectAct;
  const Known coordinator = node2(State::NORMAL, Role::COORDINATOR, 2);
  struct Row {
    const char* why;
    Known k;
    Kind kind;
    NodeId from;
    Mends mends;
    CoorElectAct act;
  };
  const Row rows[] = {
      // A live coordinator answers an election; one that is not NORMAL, or a
      // sender that names no node, gets nothing.
      {"ELECT", coordinator, Kind::ELECT, 0, all_on(), answer},
      {"ELECT from no node", coordinator, Kind::ELECT, 9, all_on(), nothing},
      {"ELECT while BROADCATING", node2(State::BROADCASTING, Role::COORDINATOR, 2), Kind::ELECT, 0, all_on(), nothing},
      // A higher victory: give the role up (whether it can is settled when
      // it does), or under the plain rules follow it and start the tasks anew.
      {"higher VICTORY", coordinator, Kind::VICTORY, 3, all_on(), give_up_role},
      {"higher VICTORY, not NORMAL: still tried", node2(State::SELF_ELECTING, Role::COORDINATOR, 2), Kind::VICTORY, 3,
       all_on(), give_up_role},
      {"higher VICTORY, plain rules", coordinator, Kind::VICTORY, 3, without(&Mends::step_down), restart_tasks},
      {"higher VICTORY, plain rules, not NORMAL", node2(State::SELF_ELECTING, Role::COORDINATOR, 2), Kind::VICTORY, 3,
       without(&Mends::step_down), nothing},
      // A lower victory is ignored, by either rule.
      {"lower VICTORY", coordinator, Kind::VICTORY, 1, all_on(), nothing},
      {"lower VICTORY, plain rules", coordinator, Kind::VICTORY, 1, without(&Mends::step_down), nothing},
      {"STOP", coordinator, Kind::STOP, 2, all_on(), end},
      {"ACK", coordinator, Kind::ACK, 0, all_on(), nothing},
      {"SYNC", coordinator, Kind::SYNC, 3, all_on(), nothing},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_coor_elect(r.k, r.kind, r.from, r.mends), r.act) << r.why;
}

TEST(Decisions, heartbeat_watch) {
  using enum WatchAct;
  struct Row {
    const char* why;
    Known k;
    Kind kind;
    NodeId from;
    Mends mends;
    WatchAct act;
  };
  const Row rows[] = {
      // A heartbeat from the node a worker names changes nothing; one from
      // another node makes it name the sender, in an election too (the
      // node it named gave the role up, or failed), unless that mend is off.
      {"SYNC from the named coordinator", node2(State::NORMAL), Kind::SYNC, 4, all_on(), nothing},
      {"SYNC from another node", node2(State::NORMAL, Role::WORKER, 3), Kind::SYNC, 4, all_on(), follow},
      {"SYNC from another node while electing", node2(State::SELF_ELECTING, Role::WORKER, 4), Kind::SYNC, 3, all_on(),
       follow},
      {"SYNC from another node, the mend off", node2(State::NORMAL, Role::WORKER, 3), Kind::SYNC, 4,
       without(&Mends::follow_heartbeat), nothing},
      {"SYNC from no node", node2(State::NORMAL), Kind::SYNC, 9, all_on(), nothing},
      {"STOP", node2(State::NORMAL), Kind::STOP, 2, all_on(), end},
      // A coordinator that hears a higher node's heartbeat gives up the role;
      // a lower one, one from no node, or one with that mend off, nothing.
      {"higher SYNC to a coordinator", node2(State::NORMAL, Role::COORDINATOR, 2), Kind::SYNC, 3, all_on(),
       give_up_role},
      {"lower SYNC", node2(State::NORMAL, Role::COORDINATOR, 2), Kind::SYNC, 1, all_on(), nothing},
      {"SYNC from no node to a coordinator", node2(State::NORMAL, Role::COORDINATOR, 2), Kind::SYNC, 7, all_on(),
       nothing},
      {"higher SYNC, no coordinator watch", node2(State::NORMAL, Role::COORDINATOR, 2), Kind::SYNC, 3,
       without(&Mends::coordinator_watch), nothing},
      {"an election message on the heartbeat channel", node2(State::NORMAL), Kind::ELECT, 0, all_on(), nothing},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_watch(r.k, r.kind, r.from, r.mends), r.act) << r.why;
}

TEST(Decisions, a_silent_time_out_declares_the_coordinator_failed_only_for_a_normal_worker_following_another) {
  struct Row {
    const char* why;
    Known k;
    bool detect;
  };
  const Row rows[] = {
      {"NORMAL worker following node 4", node2(State::NORMAL), true},
      {"counts itself coordinator", node2(State::NORMAL, Role::WORKER, 2), false},
      {"an election under way", node2(State::SELF_ELECTING), false},
      {"broadcasting", node2(State::BROADCASTING), false},
      {"failed", node2(State::DOWN), false},
      // A coordinator whose coordinator id names another node (it heard a
      // higher victory under the plain rules) keeps its watch quiet.
      {"a coordinator's watch", node2(State::NORMAL, Role::COORDINATOR, 3), false},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_detect(r.k), r.detect) << r.why;
}

TEST(Decisions, an_election_begins_only_from_a_normal_worker_unless_the_one_run_mend_is_off) {
  struct Row {
    const char* why;
    Known k;
    Mends mends;
    bool begins;
  };
  const Row rows[] = {
      {"NORMAL worker", node2(State::NORMAL), all_on(), true},
      {"a run under way", node2(State::SELF_ELECTING), all_on(), false},
      {"a run broadcasting", node2(State::BROADCASTING), all_on(), false},
      {"failed", node2(State::DOWN), all_on(), false},
      {"promotion under way", node2(State::NORMAL, Role::COORDINATOR, 2), all_on(), false},
      {"plain rules: a second run", node2(State::SELF_ELECTING), without(&Mends::one_run), true},
      {"plain rules: a coordinator", node2(State::NORMAL, Role::COORDINATOR, 2), without(&Mends::one_run), true},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_begin_election(r.k, r.mends), r.begins) << r.why;
}

TEST(Decisions, a_coordinator_gives_up_its_role_only_when_normal_with_its_tasks_running) {
  struct Row {
    const char* why;
    Known k;
    bool tasks_started;
    bool gives_up;
  };
  const Row rows[] = {
      {"NORMAL, tasks running", node2(State::NORMAL, Role::COORDINATOR, 2), true, true},
      {"promotion under way", node2(State::NORMAL, Role::COORDINATOR, 2), false, false},
      {"failed", node2(State::DOWN, Role::COORDINATOR, 2), true, false},
      {"already a worker (another task gave it up)", node2(State::NORMAL), true, false},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_give_up_role(r.k, r.tasks_started), r.gives_up) << r.why;
}

TEST(Decisions, a_coordinator_keeps_a_heartbeat_watch_and_an_election_wait_ends_at_a_stop_unless_the_mend_is_off) {
  struct Row {
    const char* why;
    Role role;
    Mends mends;
    bool watch;
  };
  const Row rows[] = {
      {"a worker", Role::WORKER, all_on(), true},
      {"a worker, plain rules", Role::WORKER, without(&Mends::coordinator_watch), true},
      {"a coordinator", Role::COORDINATOR, all_on(), true},
      {"a coordinator, plain rules", Role::COORDINATOR, without(&Mends::coordinator_watch), false},
      {"a coordinator, another mend off", Role::COORDINATOR, without(&Mends::prompt_stop), true},
  };
  for (const Row& r : rows) EXPECT_EQ(decide_runs_watch(r.role, r.mends), r.watch) << r.why;
  EXPECT_EQ(decide_election_wait(all_on()), ElectionWait::until_stop);
  EXPECT_EQ(decide_election_wait(without(&Mends::prompt_stop)), ElectionWait::whole_timeout);
  EXPECT_EQ(decide_election_wait(without(&Mends::coordinator_watch)), ElectionWait::until_stop);
}

TEST(Decisions, a_node_that_failed_during_its_broadcast_does_not_take_over) {
  EXPECT_EQ(decide_after_broadcast(State::DOWN), AfterBroadcast::failed);
  EXPECT_EQ(decide_after_broadcast(State::BROADCASTING), AfterBroadcast::take_over);
  // A step under way may have written over "DOWN" meanwhile: the node is live.
  EXPECT_EQ(decide_after_broadcast(State::NORMAL), AfterBroadcast::take_over);
}

}  // namespace
}  // namespace bully
