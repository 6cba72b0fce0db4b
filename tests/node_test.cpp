// The behaviours of one node, driven message by message: the worker and
// coordinator election handlers, the election run, the heartbeat watch and
// sender, and the failure operations. Other nodes are stood in for by
// recorders that take what is sent to them.
#include "sim_fixture.hpp"
#include "worker_elect_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bully::test {
namespace {

// ---- worker election handler ----

// The message of a row of worker_elect_cases, as its sender makes it.
Message message_of(const WorkerElectCase& c) {
  switch (c.kind) {
    case Kind::ELECT: return ELECTMessage(c.from, c.from);
    case Kind::ACK: return ACKMessage(2, c.from);
    case Kind::VICTORY: return VICTORYMessage(c.from, c.from);
    case Kind::SYNC: return SYNCMessage(c.from, Data{});
    case Kind::STOP: return STOPMessage(c.from);
  }
  return STOPMessage(c.from);
}

// Each row of the decisions' table, carried out by node 2's handler: the
// "ACK" it hands over, the election it starts, the run of its own it stops
// (a node "SELF_ELECTING" has one under way), and its state and coordinator
// after.
TEST(WorkerElect, each_kind_in_each_state_does_what_the_decision_says) {
  using enum WorkerElectAct;
  for (const WorkerElectCase& c : worker_elect_cases) {
    if (c.act == end) continue;  // the handler ends: shown by the stop that ends every row below
    SCOPED_TRACE(c.why);
    const Message msg = message_of(c);
    const bool ack = c.act == WorkerElectAct::ack || c.act == ack_then_elect;
    const bool new_election = c.act == ack_then_elect || c.act == elect;
    const bool stops_run = c.act == stop_run || c.act == stop_run_then_follow;
    const State state_after = new_election ? State::SELF_ELECTING : stops_run ? State::NORMAL : c.state;
    const NodeId coordinator_after = c.act == follow || c.act == stop_run_then_follow ? c.from : c.coordinator;

    SimFixture f(ms_config(5, 1h, 40ms));
    Recorders& peers = f.rec;
    for (NodeId i : {0, 1, 3, 4}) peers.listen(f.node(i).ch_elect, "elect" + std::to_string(i));
    NodeTestDoor n = f.node(2);
    n.set_coordinator_id(c.coordinator);
    if (c.state == State::SELF_ELECTING) {
      n.start_election();
      ASSERT_TRUE(f.wait_for("Node 2 sent elect msg to 4."));
    }
    n.set_state(c.state);
    f.rt.spawn([n]() -> Async<> { co_await n.worker_elect(); });
    const std::size_t before = f.lines.size();
    const std::size_t runs_before = f.count("Node 2 started an election.");

    block_on(n.ch_elect.send(msg));
    block_on(n.ch_elect.send(STOPMessage(2)));  // taken only once the message above is fully handled
    const auto stopped = f.wait_for("Node 2 received a message Stop the goroutine", 5s, before);
    ASSERT_TRUE(stopped);

    EXPECT_EQ(f.lines[before], "Node 2 received a message " + std::string(payload_text(msg.message)));
    const std::string ack_line = "Node 2 sent ACK to node " + std::to_string(c.from) + ".";
    EXPECT_EQ(f.find(ack_line, before).has_value(), ack) << f.dump();
    std::vector<std::string> acks;
    for (const auto& g : peers.got)
      if (g.msg.message_type == Kind::ACK) acks.push_back(g.channel + ":" + std::string(payload_text(g.msg.message)));
    if (ack)
      EXPECT_EQ(acks, (std::vector<std::string>{"elect" + std::to_string(c.from) + ":Request from node " +
                                                std::to_string(c.from) + " is refused by node 2."}));
    else
      EXPECT_TRUE(acks.empty());
    if (new_election)
      EXPECT_TRUE(f.wait_for("Node 2 started an election.", 5s, before));
    else
      EXPECT_EQ(f.count("Node 2 started an election."), runs_before);
    EXPECT_EQ(f.find("Node 2 Stop the goroutine broadcast_victory.", before).has_value(), stops_run) << f.dump();
    EXPECT_EQ(n.get_state(), state_after);
    EXPECT_EQ(n.get_coordinator_id(), coordinator_after);
  }
}

TEST(WorkerElect, a_down_node_drops_everything_silently_and_a_stop_does_not_end_it) {
  SimFixture f(ms_config(3, 1h, 1h));
  Recorders& peers = f.rec;
  peers.listen(f.node(0).ch_elect, "elect0");
  NodeTestDoor n = f.node(1);
  n.set_state(State::DOWN);
  f.rt.spawn([n]() -> Async<> { co_await n.worker_elect(); });
  for (const Message& m : {ELECTMessage(0, 0), STOPMessage(1), ACKMessage(1, 2), VICTORYMessage(0, 0), STOPMessage(1)})
    EXPECT_EQ(block_on(n.ch_elect.send(m)), Sent::taken);  // still taken: the handler did not end
  f.run_for(5ms);
  EXPECT_TRUE(f.lines.empty()) << f.dump();
  EXPECT_TRUE(peers.got.empty());
  EXPECT_EQ(n.get_state(), State::DOWN);
}

// A handler that took its stop while "DOWN" dropped it and still runs. The
// role loop's pass that followed found the node "DOWN" and started nothing;
// then a step under way brought the node back. Messages must still reach
// that handler, and a later promotion's stop must end it, leaving exactly one
// handler: the coordinator's.
TEST(WorkerElect, a_handler_that_survived_a_down_pass_still_takes_messages_and_a_later_stop) {
  SimFixture f(ms_config(3, 1h, 1h));
  Recorders& peers = f.rec;
  peers.listen(f.node(0).ch_elect, "elect0");
  peers.listen(f.node(0).ch_sync, "sync0");
  NodeTestDoor n = f.node(1);
  f.rt.spawn([n]() -> Async<> { co_await n.execute(); });
  ASSERT_TRUE(f.wait_for("Node 1 starts to execute worker_tasks."));
  const auto role_switch = [&](Role next) {  // what a promotion does around its stops, in this order
    n.count_pass(next);
    block_on(n.ch_elect.send(STOPMessage(1)));
    block_on(n.ch_sync.send(STOPMessage(1)));
    block_on(n.ch_role_switch.send(STOPMessage(1)));
    f.settle();
  };
  n.set_state(State::DOWN);
  role_switch(Role::WORKER);  // the handler and the watch drop their stops; the pass starts nothing
  ASSERT_TRUE(f.find("execute: Node 1's state: DOWN."));
  n.set_state(State::NORMAL);  // a step under way writes over "DOWN"

  EXPECT_EQ(block_on(n.ch_elect.send(ELECTMessage(0, 0))), Sent::taken);
  ASSERT_TRUE(f.wait_for("Node 1 sent ACK to node 0.", 1ms)) << f.dump();

  n.set_state(State::NORMAL);  // the ACK started an election; a promotion ends it so
  n.set_role(Role::COORDINATOR);
  n.set_coordinator_id(1);
  role_switch(Role::COORDINATOR);
  ASSERT_TRUE(f.find("Node 1 starts to execute coordinator_tasks.")) << f.dump();
  const std::size_t before = peers.got.size();
  EXPECT_EQ(block_on(n.ch_elect.send(ELECTMessage(0, 0))), Sent::taken);
  f.settle();
  std::vector<std::string> answers;
  for (std::size_t i = before; i < peers.got.size(); ++i)
    if (peers.got[i].channel == "elect0") answers.push_back(std::string(to_text(peers.got[i].msg.message_type)));
  EXPECT_EQ(answers, (std::vector<std::string>{"VICTORY"})) << f.dump();  // the coordinator alone answers
  EXPECT_EQ(n.ch_elect.takers(), 1);
}

TEST(Contracts, a_node_id_out_of_range_ends_the_process) {
  if (!contracts_checked) GTEST_SKIP() << "contracts are checked in debug and sanitizer builds";
  EXPECT_DEATH(
      {
        SimFixture f(ms_config(3, 1h, 1h));
        f.node(3);
      },
      "contract broken: a node id out of range");
}

// A wait inside a hold of the node's lock would let other tasks act between
// a read and a write that must not be split.
TEST(Contracts, a_task_that_waits_while_holding_a_nodes_lock_ends_the_process) {
  if (!contracts_checked) GTEST_SKIP() << "contracts are checked in debug and sanitizer builds";
  EXPECT_DEATH(
      {
        SimFixture f(ms_config(3, 1h, 1h));
        f.node(0).while_locked([&] { block_on(f.rt.sleep_for(1ms)); });
      },
      "contract broken: a task waits while it holds a node's lock");
}

// The lock is not a mutex, and a hold taken inside another hold of the same
// lock (which a mutex would have turned into a wait for ever) is a fault.
TEST(Contracts, a_hold_of_a_nodes_lock_taken_inside_another_ends_the_process) {
  if (!contracts_checked) GTEST_SKIP() << "contracts are checked in debug and sanitizer builds";
  EXPECT_DEATH(
      {
        SimFixture f(ms_config(3, 1h, 1h));
        f.node(0).while_locked([&] { f.node(0).get_state(); });
      },
      "contract broken: a node's lock taken inside its own hold");
}

// ---- election run ----

TEST(ElectionRun, the_highest_node_sends_no_election_message_then_takes_over) {
  SimFixture f(ms_config(3, 1h, 20ms));
  Recorders& r = f.rec;
  NodeTestDoor n = f.node(2);
  r.listen(f.node(0).ch_elect, "elect0");
  r.listen(f.node(1).ch_elect, "elect1");
  r.listen(n.ch_elect, "own elect");
  r.listen(n.ch_sync, "own sync");
  n.ch_sync.set_takers(1);  // the recorder stands in for a heartbeat watch
  r.listen(n.ch_role_switch, "own role switch");
  n.set_role(Role::WORKER);  // a coordinator runs no election
  n.start_election();
  ASSERT_TRUE(f.wait_for("Node 2 sent role switch messgae."));
  f.settle();
  EXPECT_EQ(f.lines,
            (std::vector<std::string>{"Node 2 started an election.", "Node 2 is broadcasting a victory to 0.",
                                      "Node 2 is broadcasting a victory to 1.", "Node 2 sent role switch messgae."}));
  std::vector<std::string> order;
  for (const auto& g : r.got) order.push_back(g.channel + ":" + std::string(to_text(g.msg.message_type)));
  // Victories in id order, then the three stops of the promotion in their order.
  EXPECT_EQ(order, (std::vector<std::string>{"elect0:VICTORY", "elect1:VICTORY", "own elect:STOP", "own sync:STOP",
                                             "own role switch:STOP"}));
  EXPECT_EQ(payload_text(r.got[0].msg.message), "Node 2 is the new coordinator");
  EXPECT_EQ(n.get_state(), State::NORMAL);
  EXPECT_EQ(n.get_role(), Role::COORDINATOR);
  EXPECT_EQ(n.get_coordinator_id(), 2);
}

TEST(ElectionRun, elects_upward_in_id_order_and_waits_one_timeout_before_broadcasting) {
  SimFixture f(ms_config(4, 1h, 30ms));
  Recorders& r = f.rec;
  for (NodeId i : {0, 2, 3}) r.listen(f.node(i).ch_elect, "elect" + std::to_string(i));
  for (auto* ch : {&f.node(1).ch_elect, &f.node(1).ch_sync, &f.node(1).ch_role_switch}) r.listen(*ch, "own");
  f.node(1).start_election();
  const auto sent = f.wait_for("Node 1 sent elect msg to 3.");
  ASSERT_TRUE(sent);
  const auto broadcast = f.wait_for("Node 1 is broadcasting a victory to 0.");
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(f.time_of(*sent), 0ms);
  EXPECT_EQ(f.time_of(*broadcast), 30ms);
  ASSERT_TRUE(f.wait_for("Node 1 sent role switch messgae."));
  f.settle();
  EXPECT_EQ(r.names_of(Kind::ELECT), (std::vector<std::string>{"elect2", "elect3"}));
  EXPECT_EQ(r.names_of(Kind::VICTORY), (std::vector<std::string>{"elect0", "elect2", "elect3"}));
  EXPECT_EQ(f.lines[1], "Node 1 sent elect msg to 2.");
}

TEST(ElectionRun, a_stop_already_waiting_ends_the_run_at_its_first_check) {
  SimFixture f(ms_config(3, 1h, 10ms));
  Recorders& r = f.rec;
  r.listen(f.node(2).ch_elect, "elect2");
  NodeTestDoor n = f.node(1);
  n.start_election();
  // Sent after the run was decided, before it ran: it waits for the run's check.
  EXPECT_EQ(block_on(n.ch_stop_elect.send(STOPMessage(1))), Sent::taken);
  f.run_for(40ms);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Node 1 started an election.", "Node 1 Stop the goroutine."}));
  EXPECT_TRUE(r.got.empty());
  // No run is left to take a stop: the next one is dropped at once.
  EXPECT_EQ(block_on(n.ch_stop_elect.send(STOPMessage(1))), Sent::dropped);
}

TEST(ElectionRun, a_stop_while_waiting_to_hand_over_an_election_message_withdraws_it) {
  SimFixture f(ms_config(3, 1h, 10ms));
  NodeTestDoor n = f.node(0);
  n.start_election();
  f.run_for(5ms);  // the run now waits on node 1, whose handler is busy
  ASSERT_EQ(f.lines, (std::vector<std::string>{"Node 0 started an election."}));
  EXPECT_EQ(block_on(n.ch_stop_elect.send(STOPMessage(0))), Sent::taken);
  f.run_for(30ms);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"Node 0 started an election.", "Node 0 Stop the goroutine."}));
  EXPECT_FALSE(f.node(1).ch_elect.try_recv().has_value());  // withdrawn
}

TEST(ElectionRun, an_ack_after_broadcating_began_does_not_stop_the_run) {
  SimFixture f(ms_config(3, 1h, 10ms));
  Recorders& r = f.rec;
  NodeTestDoor n = f.node(1);
  r.listen(f.node(2).ch_elect, "elect2");
  r.listen(n.ch_sync, "own sync");
  r.listen(n.ch_role_switch, "own role switch");
  f.rt.spawn([n]() -> Async<> { co_await n.worker_elect(); });
  n.start_election();
  // The broadcast now waits on node 0, which nobody serves yet.
  ASSERT_TRUE(f.wait_until([&] { return n.get_state() == State::BROADCASTING; }));
  block_on(n.ch_elect.send(ACKMessage(1, 2)));
  ASSERT_TRUE(f.wait_for("Node 1 received a message Request from node 1 is refused by node 2."));
  r.listen(f.node(0).ch_elect, "elect0");
  ASSERT_TRUE(f.wait_for("Node 1 sent role switch messgae.")) << f.dump();
  EXPECT_FALSE(f.has("Node 1 Stop the goroutine broadcast_victory."));
  EXPECT_TRUE(f.wait_for("Node 1 received a message Stop the goroutine"));  // the promotion ends the handler
  EXPECT_EQ(n.get_role(), Role::COORDINATOR);
}

TEST(ElectionRun, a_node_failed_during_the_broadcast_still_sends_every_victory_but_does_not_take_over) {
  SimFixture f(ms_config(4, 1h, 10ms));
  Recorders& r = f.rec;
  NodeTestDoor n = f.node(1);
  for (NodeId i : {2, 3}) r.listen(f.node(i).ch_elect, "elect" + std::to_string(i));
  n.start_election();
  ASSERT_TRUE(f.wait_until([&] { return n.get_state() == State::BROADCASTING; }));
  block_on(n.fail());
  r.listen(f.node(0).ch_elect, "elect0");
  ASSERT_TRUE(f.wait_for("Node 1 fails during broadcasting."));
  f.settle();
  EXPECT_EQ(r.names_of(Kind::VICTORY), (std::vector<std::string>{"elect0", "elect2", "elect3"}));
  EXPECT_FALSE(f.has("Node 1 sent role switch messgae."));
  EXPECT_EQ(n.get_state(), State::DOWN);
  EXPECT_EQ(n.get_role(), Role::WORKER);
}

// ---- coordinator election handler ----

TEST(CoorElect, a_live_coordinator_answers_an_election_with_one_victory_to_its_sender) {
  SimFixture f(ms_config(3, 1h, 1h));
  Recorders& r = f.rec;
  r.listen(f.node(0).ch_elect, "elect0");
  r.listen(f.node(1).ch_elect, "elect1");
  NodeTestDoor n = f.node(2);
  f.rt.spawn([n]() -> Async<> { co_await n.coor_elect(); });
  block_on(n.ch_elect.send(ELECTMessage(0, 0)));
  block_on(n.ch_elect.send(ELECTMessage(7, 7)));    // from an id that names no node: printed, not answered
  block_on(n.ch_elect.send(VICTORYMessage(1, 1)));  // from a lower node: printed, ignored
  block_on(n.ch_elect.send(ACKMessage(0, 1)));
  block_on(n.ch_elect.send(STOPMessage(2)));
  ASSERT_TRUE(f.wait_for("Coordinator 2 received a message Stop the goroutine."));
  f.settle();
  EXPECT_EQ(f.lines,
            (std::vector<std::string>{"Coordinator 2 received a message Elect 0 as new coordinator..",
                                      "Coordinator 2 received a message Elect 7 as new coordinator..",
                                      "Coordinator 2 received a message Node 1 is the new coordinator.",
                                      "Coordinator 2 received a message Request from node 0 is refused by node 1..",
                                      "Coordinator 2 received a message Stop the goroutine."}));
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].channel, "elect0");
  EXPECT_EQ(r.got[0].msg.sender_id, 2);
  EXPECT_EQ(payload_text(r.got[0].msg.message), "Node 2 is the new coordinator");
  EXPECT_EQ(n.get_coordinator_id(), 2);
}

TEST(CoorElect, a_down_coordinator_takes_everything_and_says_nothing) {
  SimFixture f(ms_config(3, 1h, 1h));
  Recorders& r = f.rec;
  r.listen(f.node(0).ch_elect, "elect0");
  NodeTestDoor n = f.node(2);
  n.set_state(State::DOWN);
  f.rt.spawn([n]() -> Async<> { co_await n.coor_elect(); });
  for (const Message& m : {ELECTMessage(0, 0), STOPMessage(2), ELECTMessage(1, 1)})
    EXPECT_EQ(block_on(n.ch_elect.send(m)), Sent::taken);
  f.run_for(5ms);
  f.settle();
  EXPECT_TRUE(f.lines.empty()) << f.dump();
  EXPECT_TRUE(r.got.empty());
}

// A coordinator gives up its role to a higher node that announces its victory
// (step-down) or sends it a heartbeat (coordinator-watch): its coordinator
// tasks end, and the role loop starts the worker tasks. Each mend does so
// whether the other is on or off.
TEST(CoorElect, a_higher_victory_or_heartbeat_turns_the_coordinator_into_a_worker) {
  struct Case {
    const char* what;
    bool on_sync;
    bool other_mend;  // the mend that is not the one at work
    const char* taken;
  };
  const char* const victory_line = "Coordinator 1 received a message Node 2 is the new coordinator.";
  const char* const heartbeat_line = "Node 1 received a message {}.";
  for (const Case c :
       {Case{"victory", false, true, victory_line}, Case{"victory, no coordinator watch", false, false, victory_line},
        Case{"heartbeat", true, true, heartbeat_line}, Case{"heartbeat, no step-down", true, false, heartbeat_line}}) {
    SCOPED_TRACE(c.what);
    Config config = ms_config(3, 10ms, 1h);
    (c.on_sync ? config.mends.step_down : config.mends.coordinator_watch) = c.other_mend;
    SimFixture f(config);
    Recorders& r = f.rec;
    r.listen(f.node(0).ch_sync, "sync0");
    r.listen(f.node(0).ch_elect, "elect0");
    NodeTestDoor n = f.node(1);
    n.set_role(Role::COORDINATOR);  // as after a promotion, with the coordinator's heartbeat watch to come
    f.rt.spawn([n]() -> Async<> { co_await n.execute(); });
    ASSERT_TRUE(f.wait_for("Node 1 starts to execute coordinator_tasks."));
    if (c.on_sync)
      block_on(n.ch_sync.send(SYNCMessage(2, Data{})));
    else
      block_on(n.ch_elect.send(VICTORYMessage(2, 2)));
    const auto switched = f.wait_for("Node 1 switch to role.");
    ASSERT_TRUE(switched) << f.dump();
    EXPECT_LT(*f.find(c.taken), *switched);
    EXPECT_TRUE(f.wait_for("Node 1 starts to execute worker_tasks.", 5s, *switched)) << f.dump();
    EXPECT_EQ(n.get_role(), Role::WORKER);
    EXPECT_EQ(n.get_coordinator_id(), 2);
    EXPECT_EQ(n.get_state(), State::NORMAL);
    EXPECT_EQ(n.ch_elect.takers(), 1);
    EXPECT_EQ(n.ch_sync.takers(), 1);
    // The heartbeat sender ends at its next cycle: one heartbeat in all.
    f.run_for(100ms);
    EXPECT_EQ(r.names_of(Kind::SYNC), (std::vector<std::string>{"sync0"}));
    // A worker's handler answers a lower election now.
    block_on(n.ch_elect.send(ELECTMessage(0, 0)));
    EXPECT_TRUE(f.wait_for("Node 1 sent ACK to node 0.")) << f.dump();
    f.settle();
    EXPECT_EQ(r.names_of(Kind::ACK), (std::vector<std::string>{"elect0"}));
  }
}

// The plain rules, where a coordinator that hears a higher victory keeps its
// role and only starts its tasks anew; with or without a coordinator's watch,
// which gives the role up only on a higher heartbeat.
TEST(CoorElect, under_the_plain_rules_a_higher_victory_makes_the_coordinator_follow_it_and_restart_its_tasks) {
  for (const bool watch : {false, true}) {
    SCOPED_TRACE(watch ? "with a coordinator's watch" : "plain rules only");
    Config config = ms_config(3, 10ms, 1h);
    config.mends.step_down = false;
    config.mends.coordinator_watch = watch;
    SimFixture f(config);
    Recorders& r = f.rec;
    r.listen(f.node(0).ch_sync, "sync0");
    r.listen(f.node(0).ch_elect, "elect0");
    NodeTestDoor n = f.node(1);
    n.node->start_as_coordinator();
    f.rt.spawn([n]() -> Async<> { co_await n.execute(); });
    ASSERT_TRUE(f.wait_for("Node 1 starts to execute coordinator_tasks."));
    block_on(n.ch_elect.send(VICTORYMessage(2, 2)));
    const auto switched = f.wait_for("Node 1 switch to role.");
    ASSERT_TRUE(switched);
    EXPECT_LT(*f.find("Coordinator 1 received a message Node 2 is the new coordinator."), *switched);
    EXPECT_TRUE(f.wait_for("Node 1 starts to execute coordinator_tasks.", 5s, *switched)) << f.dump();
    EXPECT_EQ(n.get_coordinator_id(), 2);
    EXPECT_EQ(n.get_role(), Role::COORDINATOR);
    EXPECT_EQ(n.get_state(), State::NORMAL);
    // Two heartbeat senders now run side by side, each a cycle every 10 ms
    // from 0 ms on: the node did not give up its role, so the first goes on.
    // The handler that heard the victory ended, and the one the role loop
    // started answers alone.
    f.run_for(95ms);
    EXPECT_EQ(r.names_of(Kind::SYNC).size(), 20u);
    EXPECT_EQ(n.ch_elect.takers(), 1);
    EXPECT_EQ(n.ch_sync.takers(), watch ? 1 : 0);
    block_on(n.ch_elect.send(ELECTMessage(0, 0)));
    EXPECT_TRUE(f.wait_for("Coordinator 1 received a message Elect 0 as new coordinator.."));
    f.settle();
    EXPECT_EQ(r.names_of(Kind::VICTORY), (std::vector<std::string>{"elect0"}));
  }
}

// ---- heartbeat watch and sender ----

TEST(Heartbeats, heartbeats_closer_than_the_timeout_never_trigger_detection) {
  SimFixture f(ms_config(3, 5ms, 100ms));
  f.sim->start();
  f.run_for(600ms);
  // A cycle at 0, 5, ..., 600 ms: the one due at 600 ms has not run yet.
  EXPECT_EQ(f.count("Coordinator 2 sent a sync message {}."), 120u);
  EXPECT_EQ(f.count("Node 0 received a message {}."), 120u);
  for (const auto& l : f.lines) EXPECT_EQ(l.find("detected"), std::string::npos) << l;
}

TEST(Heartbeats, a_silent_coordinator_is_detected_after_one_timeout_by_each_worker_once) {
  SimFixture f(ms_config(3, 1h, 60ms));
  Recorders& r = f.rec;
  r.listen(f.node(2).ch_elect, "elect2");  // takes the elections, answers nothing
  for (NodeId i : {0, 1}) f.rt.spawn([n = f.node(i)]() -> Async<> { co_await n.worker_sync(); });
  const auto zero = f.wait_for("Node 0 detected coordinator 2 failed.");
  const auto one = f.wait_for("Node 1 detected coordinator 2 failed.");
  ASSERT_TRUE(zero && one);
  EXPECT_EQ(f.time_of(*zero), 60ms);
  EXPECT_EQ(f.time_of(*one), 60ms);
  f.run_for(200ms);  // later expiries find an election under way
  EXPECT_EQ(f.count("Node 0 detected coordinator 2 failed."), 1u) << f.dump();
  EXPECT_EQ(f.count("Node 1 detected coordinator 2 failed."), 1u);
  EXPECT_EQ(f.node(0).get_state(), State::SELF_ELECTING);
}

TEST(Heartbeats, a_timeout_while_counting_itself_coordinator_or_down_does_nothing) {
  SimFixture f(ms_config(3, 1h, 10ms));
  f.node(0).set_coordinator_id(0);
  f.node(1).set_state(State::DOWN);
  for (NodeId i : {0, 1}) f.rt.spawn([n = f.node(i)]() -> Async<> { co_await n.worker_sync(); });
  f.run_for(100ms);
  EXPECT_TRUE(f.lines.empty()) << f.dump();
  // A down watch still takes (and drops) what comes, a stop too.
  EXPECT_EQ(block_on(f.node(1).ch_sync.send(SYNCMessage(2, Data{}))), Sent::taken);
  EXPECT_EQ(block_on(f.node(1).ch_sync.send(STOPMessage(1))), Sent::taken);
  EXPECT_EQ(block_on(f.node(1).ch_sync.send(SYNCMessage(2, Data{}))), Sent::taken);
  EXPECT_TRUE(f.lines.empty()) << f.dump();
}

// A worker that named a node which no longer coordinates (it gave the role
// up, or failed) names the sender of the heartbeats it takes, and says so;
// with that mend off it keeps the old name.
TEST(Heartbeats, a_heartbeat_from_another_node_than_the_one_named_makes_a_worker_follow_its_sender) {
  for (const bool mend : {true, false}) {
    SCOPED_TRACE(mend ? "follow-heartbeat on" : "follow-heartbeat off");
    Config config = ms_config(4, 1h, 1h);
    config.mends.follow_heartbeat = mend;
    SimFixture f(config);
    NodeTestDoor n = f.node(0);
    n.set_coordinator_id(1);
    f.rt.spawn([n]() -> Async<> { co_await n.worker_sync(); });
    block_on(n.ch_sync.send(SYNCMessage(1, Data{})));  // from the node it names
    block_on(n.ch_sync.send(SYNCMessage(2, Data{})));
    block_on(n.ch_sync.send(SYNCMessage(2, Data{})));
    block_on(n.ch_sync.send(STOPMessage(0)));
    ASSERT_TRUE(f.wait_for("Node 0 received a message Stop the goroutine."));
    std::vector<std::string> expected{"Node 0 received a message {}.", "Node 0 received a message {}."};
    if (mend) expected.push_back("Node 0 follows coordinator 2.");
    expected.push_back("Node 0 received a message {}.");
    expected.push_back("Node 0 received a message Stop the goroutine.");
    EXPECT_EQ(f.lines, expected);
    EXPECT_EQ(n.get_coordinator_id(), mend ? 2 : 1);
  }
}

TEST(Heartbeats, a_stop_is_printed_and_ends_the_watch_for_good) {
  SimFixture f(ms_config(2, 1h, 1h));
  NodeTestDoor n = f.node(0);
  f.rt.spawn([n]() -> Async<> { co_await n.worker_sync(); });
  block_on(n.ch_sync.send(SYNCMessage(1, Data{})));
  block_on(n.ch_sync.send(STOPMessage(0)));
  ASSERT_TRUE(f.wait_for("Node 0 received a message Stop the goroutine."));
  EXPECT_EQ(f.lines.front(), "Node 0 received a message {}.");
  EXPECT_EQ(block_on(n.ch_sync.send(SYNCMessage(1, Data{}))), Sent::dropped);  // no watch will take it
}

TEST(Heartbeats, one_line_per_cycle_after_the_last_receiver_took_its_heartbeat) {
  SimFixture f(ms_config(3, 1h, 1h));
  Recorders& r = f.rec;
  f.rt.spawn([n = f.node(2)]() -> Async<> { co_await n.coor_sync(); });
  f.run_for(5ms);
  EXPECT_TRUE(f.lines.empty());  // nobody has taken a heartbeat yet
  r.listen(f.node(0).ch_sync, "sync0");
  f.run_for(5ms);
  EXPECT_TRUE(f.lines.empty());  // node 1 has not
  r.listen(f.node(1).ch_sync, "sync1");
  ASSERT_TRUE(f.wait_for("Coordinator 2 sent a sync message {}."));
  f.settle();
  EXPECT_EQ(r.names_of(Kind::SYNC), (std::vector<std::string>{"sync0", "sync1"}));
  // One message per cycle: both receivers got the same heartbeat.
  EXPECT_EQ(r.got[0].msg.timestamp, r.got[1].msg.timestamp);
}

TEST(Heartbeats, a_coordinator_with_no_lower_node_still_prints_each_cycle) {
  SimFixture f(ms_config(1, 10ms, 1h));
  f.rt.spawn([n = f.node(0)]() -> Async<> { co_await n.coor_sync(); });
  f.run_for(95ms);
  // One line per cycle, the first at once: at 0, 10, ..., 90 ms.
  ASSERT_EQ(f.count("Coordinator 0 sent a sync message {}."), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(f.time_of(i), i * 10ms);
}

TEST(Heartbeats, a_down_coordinator_falls_silent_and_resumes_if_it_comes_back) {
  SimFixture f(ms_config(2, 2ms, 1h));
  Recorders& r = f.rec;
  r.listen(f.node(0).ch_sync, "sync0");
  NodeTestDoor c = f.node(1);
  f.rt.spawn([c]() -> Async<> { co_await c.coor_sync(); });
  ASSERT_TRUE(f.wait_for("Coordinator 1 sent a sync message {}."));
  block_on(c.fail());
  f.run_for(10ms);  // a cycle under way may still finish
  const std::size_t heard = r.got.size();
  f.run_for(50ms);
  EXPECT_EQ(r.got.size(), heard);
  c.set_state(State::NORMAL);  // only a run's step in flight does this; the sender resumes
  EXPECT_TRUE(f.wait_until([&] { return r.got.size() > heard; }));
}

// ---- failure operations ----

TEST(FailureOperations, order_of_the_state_write_and_the_line) {
  struct Case {
    const char* what;
    Async<> (Node::*op)();
    const char* text;
    State state_at_line;
  };
  const Case cases[] = {
      {"fail: marked, then reported", &Node::fail, "Node 1 failed.", State::DOWN},
      {"worker_fail_during_broadcasting: reported, then marked", &Node::worker_fail_during_broadcasting,
       "Node 1 fail_during_broadcasting.", State::BROADCASTING},
      {"coordinator_fail_during_broadcasting: marked, stop handed, then reported",
       &Node::coordinator_fail_during_broadcasting, "Node 1 fail_during_broadcasting.", State::DOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimFixture f(ms_config(3, 1h, 1h));
    NodeTestDoor n = f.node(1);
    n.set_state(State::BROADCASTING);
    std::vector<State> seen;
    f.on_line = [&](const std::string&) { seen.push_back(n.get_state()); };
    block_on((n.node->*c.op)());
    EXPECT_EQ(f.lines, (std::vector<std::string>{c.text}));
    EXPECT_EQ(seen, (std::vector<State>{c.state_at_line}));
    EXPECT_EQ(n.get_state(), State::DOWN);
    EXPECT_EQ(n.get_role(), Role::WORKER);  // role and coordinator untouched
    EXPECT_EQ(n.get_coordinator_id(), 2);
    block_on((n.node->*c.op)());  // again on a down node: written and reported again
    EXPECT_EQ(f.lines.size(), 2u);
  }
}

TEST(FailureOperations, the_broadcast_failure_hands_its_stop_to_a_run_that_can_still_take_it) {
  SimFixture f(ms_config(3, 1h, 20ms));
  Recorders& r = f.rec;
  r.listen(f.node(2).ch_elect, "elect2");
  NodeTestDoor n = f.node(1);
  n.start_election();
  ASSERT_TRUE(f.wait_for("Node 1 sent elect msg to 2."));
  // The run takes the stop in its wait, before the failure is reported; its
  // second phase, which runs next, says so.
  block_on(n.coordinator_fail_during_broadcasting());
  EXPECT_EQ(f.lines.back(), "Node 1 fail_during_broadcasting.");
  EXPECT_EQ(f.at.back(), 0ms);
  EXPECT_TRUE(f.wait_for("Node 1 Stop the goroutine broadcast_victory."));
  EXPECT_EQ(f.now(), 0ms);  // not a time-out later
  f.settle();
  EXPECT_FALSE(f.has("Node 1 is broadcasting a victory to 0."));
}

}  // namespace
}  // namespace bully::test
