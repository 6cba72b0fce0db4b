// Whole simulations on the simulated clock: start-up, the roads of the
// failure scenarios at their exact times, and runs that must never freeze.
#include "sim_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace bully::test {
namespace {

enum Switch : unsigned { failcoor = 1, failworker = 2, failcoorvic = 4, failworkervic = 8 };

Config scenario(std::int64_t nodes, unsigned switches, std::uint64_t seed = 1, Duration sync = 5ms,
                Duration timeout = 40ms, Duration delay = 30ms) {
  Config c = ms_config(nodes, sync, timeout, delay);
  c.fail_coordinator = switches & failcoor;
  c.fail_worker = switches & failworker;
  c.fail_coor_during_broadcasting = switches & failcoorvic;
  c.fail_worker_during_broadcasting = switches & failworkervic;
  c.seed = seed;
  return c;
}

std::string node_line(NodeId id, const char* rest) { return "Node " + std::to_string(id) + rest; }

TEST(StartUp, the_last_node_coordinates_and_every_other_node_works) {
  SimFixture f(ms_config(4, 1h, 1h));
  f.sim->start();
  ASSERT_TRUE(f.wait_for("Node 3 starts to execute coordinator_tasks."));
  for (NodeId i = 0; i < 3; ++i) ASSERT_TRUE(f.wait_for(node_line(i, " starts to execute worker_tasks.")));
  for (NodeId i = 0; i < 4; ++i) {
    EXPECT_TRUE(f.has("execute: Node " + std::to_string(i) + "'s state: NORMAL.")) << i;
    EXPECT_EQ(f.node(i).get_coordinator_id(), 3);
    EXPECT_EQ(f.node(i).get_role(), i == 3 ? Role::COORDINATOR : Role::WORKER);
  }
  // The log has its own text for the state line.
  const std::string log = f.log_text();
  EXPECT_NE(log.find(": execute Node 3's state: NORMAL.\n"), std::string::npos);
  EXPECT_EQ(log.find("execute: "), std::string::npos);
}

TEST(StartUp, a_single_node_coordinates_and_heartbeats_to_nobody) {
  SimFixture f(ms_config(1, 5ms, 20ms));
  f.sim->start();
  f.run_for(60ms);
  EXPECT_TRUE(f.has("Node 0 starts to execute coordinator_tasks."));
  EXPECT_EQ(f.count("Coordinator 0 sent a sync message {}."), 12u);  // at 0, 5, ..., 55 ms
  EXPECT_FALSE(f.has("Node 0 starts to execute worker_tasks."));
}

TEST(Roads, coordinator_failure_node_one_takes_over_and_node_zero_follows) {
  SimFixture f(scenario(3, failcoor));
  f.sim->start();
  const auto failed = f.wait_for("Node 2 failed.");
  ASSERT_TRUE(failed);
  const auto takeover = f.wait_for("Node 1 sent role switch messgae.", 5s, *failed);
  ASSERT_TRUE(takeover) << f.dump();
  // The failure at the delay, 30 ms, before the cycle due then (its timer
  // was set first); the last heartbeat at 25 ms and the detection one
  // time-out (40 ms) later; node 1's run sleeps one time-out, then
  // broadcasts and takes over.
  EXPECT_EQ(f.time_of(*failed), 30ms);
  EXPECT_EQ(f.time_of(*f.find("Node 0 detected coordinator 2 failed.")), 65ms);
  EXPECT_EQ(f.time_of(*takeover), 105ms) << f.dump();
  // Node 0's run is refused by node 1 and stopped at its second check.
  const auto stopped = f.find("Node 0 Stop the goroutine broadcast_victory.", *failed);
  ASSERT_TRUE(stopped) << f.dump();
  EXPECT_LT(*f.find("Node 0 received a message Request from node 0 is refused by node 1.", *failed), *stopped);
  EXPECT_FALSE(f.find("Node 0 is broadcasting a victory to 1.", *failed));
  // The role loop of node 1: switch, state, coordinator tasks, in this order.
  const auto sw = f.wait_for("Node 1 switch to role.", 5s, *takeover);
  ASSERT_TRUE(sw);
  const auto state = f.wait_for("execute: Node 1's state: NORMAL.", 5s, *sw);
  ASSERT_TRUE(state);
  ASSERT_TRUE(f.wait_for("Node 1 starts to execute coordinator_tasks.", 5s, *state));
  // Node 0 follows node 1 and takes its heartbeats.
  const auto hb = f.wait_for("Coordinator 1 sent a sync message {}.", 5s, *takeover);
  ASSERT_TRUE(hb);
  EXPECT_TRUE(f.wait_for("Node 0 received a message {}.", 5s, *hb));
  EXPECT_EQ(f.node(0).get_coordinator_id(), 1);
  EXPECT_EQ(f.node(1).get_role(), Role::COORDINATOR);
  // The failed coordinator fell silent: at most the cycle under way finished.
  std::size_t after = 0;
  for (std::size_t i = *failed; i < f.lines.size(); ++i) after += f.lines[i] == "Coordinator 2 sent a sync message {}.";
  EXPECT_LE(after, 1u);
}

TEST(Roads, the_first_broadcaster_after_the_coordinator_fails_falls_and_node_zero_takes_over) {
  // Must hold in every run, whatever the order of the detections.
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    SimFixture f(scenario(3, failcoor | failcoorvic, seed));
    f.sim->start();
    const auto marked = f.wait_for("Node 1 fail_during_broadcasting.");
    ASSERT_TRUE(marked) << f.dump();
    const auto fell = f.wait_for("Node 1 fails during broadcasting.", 5s, *marked);
    ASSERT_TRUE(fell) << f.dump();
    // The broadcast still reached every other node.
    EXPECT_TRUE(f.find("Node 1 is broadcasting a victory to 0."));
    EXPECT_TRUE(f.wait_for("Node 1 is broadcasting a victory to 2."));
    EXPECT_FALSE(f.has("Node 1 sent role switch messgae."));
    ASSERT_TRUE(f.wait_for("Node 0 sent role switch messgae.", 5s, *fell)) << f.dump();
    ASSERT_TRUE(f.wait_for("Coordinator 0 sent a sync message {}."));
    EXPECT_EQ(f.node(1).get_state(), State::DOWN);
    EXPECT_EQ(f.node(1).get_role(), Role::WORKER);
    EXPECT_EQ(f.node(0).get_role(), Role::COORDINATOR);
  }
}

TEST(Roads, with_the_coordinator_down_a_broadcast_always_fails_node_zero) {
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    SimFixture f(scenario(3, failcoor | failworkervic, seed));
    f.sim->start();
    ASSERT_TRUE(f.wait_for("Node 0 fail_during_broadcasting.")) << f.dump();
    ASSERT_TRUE(f.wait_for("Node 1 sent role switch messgae."));
    EXPECT_FALSE(f.has("Node 1 fail_during_broadcasting."));
    EXPECT_EQ(f.node(0).get_state(), State::DOWN);
  }
}

// Which node each scenario fails; the draws vary with the seed.
TEST(Scenarios, victims) {
  struct Case {
    const char* what;
    std::int64_t nodes;
    unsigned switches;
    std::set<std::string> victims;  // over seeds 1..12, each of these and no other
  };
  const Case cases[] = {
      {"failcoor, one node: the only node", 1, failcoor, {"Node 0 failed."}},
      {"failcoor, three nodes: node 2", 3, failcoor, {"Node 2 failed."}},
      {"failworker, two nodes: always node 0", 2, failworker, {"Node 0 failed."}},
      {"failworker, three nodes: node 0 or node 1", 3, failworker, {"Node 0 failed.", "Node 1 failed."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> seen;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
      SimFixture f(scenario(c.nodes, c.switches, seed));
      f.sim->start();
      const auto is_failure = [](const std::string& l) {
        return l.ends_with(" failed.") && l.find("detected") == std::string::npos;
      };
      ASSERT_TRUE(f.wait_until([&] { return std::ranges::any_of(f.lines, is_failure); }));
      for (const auto& l : f.lines)
        if (is_failure(l)) seen.insert(l);
    }
    EXPECT_EQ(seen, c.victims);
  }
}

TEST(Scenarios, nothing_fails_without_a_switch_or_without_a_broadcast) {
  struct Case {
    const char* what;
    std::int64_t nodes;
    unsigned switches;
  };
  const Case cases[] = {
      {"no switch", 3, 0},
      {"failcoorvic alone: heartbeats keep every election away", 3, failcoorvic},
      {"failworkervic alone", 3, failworkervic},
      {"failworker with a single node: there is no worker", 1, failworker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimFixture f(scenario(c.nodes, c.switches));
    f.sim->start();
    f.run_for(150ms);  // several times the failure delay
    for (const auto& l : f.lines) EXPECT_EQ(l.find("fail"), std::string::npos) << l;
    for (Node* n : f.sim->nodes()) EXPECT_NE(n->get_state(), State::DOWN);
    EXPECT_EQ(f.count("Coordinator " + std::to_string(c.nodes - 1) + " sent a sync message {}."), 30u);  // every 5 ms
  }
}

TEST(Scenarios, a_failed_worker_drops_its_heartbeats_and_the_coordinator_goes_on) {
  SimFixture f(scenario(2, failworker));
  f.sim->start();
  const auto failed = f.wait_for("Node 0 failed.");
  ASSERT_TRUE(failed);
  EXPECT_EQ(f.time_of(*failed), 30ms);
  f.run_for(150ms);
  std::size_t cycles = 0;
  for (std::size_t i = *failed + 1; i < f.lines.size(); ++i) {
    EXPECT_NE(f.lines[i], "Node 0 received a message {}.");
    EXPECT_EQ(f.lines[i].find("detected"), std::string::npos);
    cycles += f.lines[i] == "Coordinator 1 sent a sync message {}.";
  }
  EXPECT_EQ(cycles, 30u);  // every 5 ms for 150 ms
}

// ---- runs that must not freeze ----

TEST(NoFreeze, three_hundred_nodes_in_an_election_storm_keep_producing_events) {
  Config c = scenario(300, failcoor, 1, 1ms, 5ms, 20ms);
  SimFixture f(c, /*keep_lines=*/false);
  f.sim->start();
  f.run_for(1s);
  std::size_t slices_with_events = 0;
  for (int slice = 0; slice < 5; ++slice) {
    const std::size_t before = f.events;
    f.run_for(100ms);
    slices_with_events += f.events > before;
  }
  EXPECT_EQ(slices_with_events, 5u) << f.events << " events in all";
  EXPECT_EQ(f.rt.stalls(), 0u);
  EXPECT_LE(f.rt.longest_send_wait(), 10 * c.timeout);
}

TEST(NoFreeze, every_combination_of_switches_on_one_to_six_nodes_keeps_answering) {
  for (Schedule schedule : {Schedule::fifo, Schedule::random})
    for (unsigned switches = 0; switches < 16; ++switches) {
      for (std::int64_t nodes = 1; nodes <= 6; ++nodes) {
        SCOPED_TRACE("switches " + std::to_string(switches) + ", nodes " + std::to_string(nodes) +
                     (schedule == Schedule::fifo ? ", fifo" : ", random"));
        SimFixture f(scenario(nodes, switches, switches * 10 + static_cast<std::uint64_t>(nodes), 2ms, 8ms, 10ms),
                     /*keep_lines=*/false, schedule);
        f.sim->start();
        f.run_for(120ms);  // several election rounds
        bool any_live = false;
        for (Node* n : f.sim->nodes()) any_live = any_live || n->get_state() != State::DOWN;
        if (any_live) {
          const std::size_t before = f.events;
          EXPECT_TRUE(f.wait_until([&] { return f.events > before; }, 100ms));
        }
        // No task ever waited without a timer pending, and no send waited
        // longer than ten time-outs.
        EXPECT_EQ(f.rt.stalls(), 0u);
        EXPECT_LE(f.rt.longest_send_wait(), 80ms);
      }
    }
}

}  // namespace
}  // namespace bully::test
