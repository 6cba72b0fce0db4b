// Reading runs: who sent what to whom, and what the report counts.
#include "model.hpp"
#include "analysis.hpp"
#include "diagram.hpp"
#include "log_text.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

namespace trace {
namespace {

using test::at;
using test::banner;
using test::make_log;

// The start-up of the default three nodes, node 2 the coordinator.
std::vector<std::string> startup3() {
  // All seven lines carry second 0 and the banner stands first, because a log is split into runs
  // at its banners and the tests read this start-up as part of run 0. Later events are appended
  // with the operator below.
  return {banner(),
          at(0, "execute Node 0's state: NORMAL."),
          at(0, "Node 0 starts to execute worker_tasks."),
          at(0, "execute Node 1's state: NORMAL."),
          at(0, "Node 1 starts to execute worker_tasks."),
          at(0, "execute Node 2's state: NORMAL."),
          at(0, "Node 2 starts to execute coordinator_tasks.")};
}

// The left list is taken by value, so the temporary from startup3() can be extended in place and a
// named list stays as it was. The lines of b go after those of a; that order is what the model
// reads, so the operands cannot be swapped.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One small log and what its heartbeat receipts must resolve to. A sender of -1 means that no
// sender could be named; the loop below also derives the expected count of unattributed receipts
// from it.
struct HeartbeatCase {
  const char* why;
  std::vector<std::string> lines;
  // For each heartbeat receipt, in log order: the sender and the rule.
  std::vector<std::pair<std::int64_t, Attribution>> expected;
};

// In the second case the first cycle line claims node 0's receipt. The second one claims node 1's
// late receipt and node 0's next, one for each receiver, so node 1's second receipt is left over.
// No cycle line follows it, and it falls back to the last node that printed one, which is again
// node 2 but under the rule last_cycle.
TEST(Heartbeats, sender_of_each_receipt) {
  const HeartbeatCase cases[] = {
      {"receipts come before their cycle line, which claims them",
       startup3() + std::vector<std::string>{at(1, "Node 0 received a message {}."),
                                             at(1, "Node 1 received a message {}."),
                                             at(1, "Coordinator 2 sent a sync message {}.")},
       {{2, Attribution::next_cycle}, {2, Attribution::next_cycle}}},
      {"a receipt written after its own cycle line goes to the next cycle of the same sender",
       startup3() +
           std::vector<std::string>{
               at(1, "Node 0 received a message {}."), at(1, "Coordinator 2 sent a sync message {}."),
               at(1, "Node 1 received a message {}."), at(2, "Node 0 received a message {}."),
               at(2, "Node 1 received a message {}."), at(2, "Coordinator 2 sent a sync message {}.")},
       {{2, Attribution::next_cycle},
        {2, Attribution::next_cycle},
        {2, Attribution::next_cycle},
        {2, Attribution::last_cycle}}},
      {"the run ends before the cycle line: the last node that printed one",
       startup3() + std::vector<std::string>{at(1, "Coordinator 2 sent a sync message {}."),
                                             at(2, "Node 0 received a message {}.")},
       {{2, Attribution::last_cycle}}},
      {"no cycle line at all: the node that started the coordinator tasks",
       startup3() + std::vector<std::string>{at(1, "Node 0 received a message {}.")},
       {{2, Attribution::known_coordinator}}},
      {"nobody known to send heartbeats: unattributed",
       {banner(), at(1, "Node 0 received a message {}.")},
       {{-1, Attribution::none}}},
      {"a coordinator only sends to lower nodes: node 1's cycle cannot claim node 1's receipt",
       startup3() + std::vector<std::string>{at(1, "Node 1 received a message {}."),
                                             at(1, "Node 1 sent role switch messgae."),
                                             at(1, "Coordinator 1 sent a sync message {}."),
                                             at(1, "Coordinator 2 sent a sync message {}.")},
       {{2, Attribution::next_cycle}}},
      {"a receipt left over from the failed coordinator is not claimed by its successor",
       startup3() + std::vector<std::string>{at(1, "Coordinator 2 sent a sync message {}."),
                                             at(1, "Node 0 received a message {}."),  // late print of cycle 1
                                             at(2, "Node 2 failed."), at(9, "Node 1 switch role."),
                                             at(9, "Node 1 sent role switch messgae."),
                                             at(9, "Node 0 received a message {}."),
                                             at(9, "Coordinator 1 sent a sync message {}.")},
       {{2, Attribution::last_cycle}, {1, Attribution::next_cycle}}},
  };
  // Each case gets a log and a model of its own, so a cycle line or a coordinator known from one
  // case cannot lend a sender to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Log log = make_log(c.lines);
    const RunModel m = analyse(log, 0);
    // Collected in the order of the model's arrows, which has to match the log order in which the
    // expected pairs are written.
    std::vector<std::pair<std::int64_t, Attribution>> got;
    for (const Arrow& a : m.arrows)
      if (a.kind == bully::Kind::SYNC) got.push_back({a.from, a.rule});
    // This must stop the test on a mismatch: the loop below runs to the size of got and would read
    // past the end of the expected list if the model gave more receipts.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.expected[i].first) << "receipt " << i;
      // The rules are compared through their names so that a failure shows which rule was applied.
      // The sender alone would not do, since several rules can arrive at the same node 2.
      EXPECT_EQ(attribution_name(got[i].second), attribution_name(c.expected[i].second)) << "receipt " << i;
    }
    // Derived from the case itself: only the log with nobody known to send heartbeats has a -1, so
    // it expects 1 and the others expect 0.
    const std::size_t none =
        std::size_t(std::count_if(c.expected.begin(), c.expected.end(), [](auto& e) { return e.first < 0; }));
    EXPECT_EQ(m.stats.unattributed, none);
  }
}

// A sender line and a receipt pair up in either order if kind, sender and receiver match and they
// lie close in time. The seven lines appended here give five arrows: two pairs and three lines
// that stay alone. The ELECT from 0 to 2 sent at second 6 must not take the receipt at second 9,
// though kind and both ends are the same.
TEST(Messages, sender_and_receipt_lines_make_one_arrow) {
  const Log log =
      make_log(startup3() + std::vector<std::string>{
                                // receipt first, sender line second: one message
                                at(6, "Node 1 received a message Elect 0 as new coordinator."),
                                at(6, "Node 0 sent elect msg to 1."),
                                // sender line first, receipt second
                                at(6, "Node 1 sent ACK to node 0."),
                                at(6, "Node 0 received a message Request from node 0 is refused by node 1."),
                                // to a failed node: no receipt ever
                                at(6, "Node 0 sent elect msg to 2."),
                                // the same pair much later is another message
                                at(9, "Coordinator 2 received a message Elect 0 as new coordinator.."),
                                // a coordinator answering an ELECT writes no sender line
                                at(9, "Node 0 received a message Node 2 is the new coordinator"),
                            });
  const RunModel m = analyse(log, 0);
  // The two flags tell which of its log lines an arrow has. An arrow with just one of them is
  // still a message and must not be dropped.
  struct Want {
    bully::Kind kind;
    std::int64_t from, to;
    bool sent, received;
  };
  // In the order of each message's first line in the log. The third and fourth rows differ only in
  // their flags, which is what proves that the two ELECT lines three seconds apart were kept as
  // separate messages.
  const Want want[] = {
      {bully::Kind::ELECT, 0, 1, true, true},    {bully::Kind::ACK, 1, 0, true, true},
      {bully::Kind::ELECT, 0, 2, true, false},   {bully::Kind::ELECT, 0, 2, false, true},
      {bully::Kind::VICTORY, 2, 0, false, true},
  };
  // Checked with ASSERT because the loop indexes want by the number of arrows found.
  ASSERT_EQ(m.arrows.size(), std::size(want));
  for (std::size_t i = 0; i < m.arrows.size(); ++i) {
    SCOPED_TRACE(i);
    const Arrow& a = m.arrows[i];
    EXPECT_EQ(a.kind, want[i].kind);
    EXPECT_EQ(a.from, want[i].from);
    EXPECT_EQ(a.to, want[i].to);
    EXPECT_EQ(a.send_entry != kNone, want[i].sent);
    EXPECT_EQ(a.recv_entry != kNone, want[i].received);
  }
  // Two arrows lack a sender line, but only the late ELECT counts as sender_not_logged. The
  // VICTORY is the answer of a coordinator, which writes no such line, so it goes to
  // victory_answers instead. The one missing receipt is that of the ELECT sent to node 2 at second
  // 6.
  EXPECT_EQ(m.stats.receipt_not_logged, 1u);
  EXPECT_EQ(m.stats.sender_not_logged, 1u);
  EXPECT_EQ(m.stats.victory_answers, 1u);
}

// A line ahead of the first banner belongs to no run and is only counted. The banner itself is an
// entry of the run it opens, and so is a line that cannot be parsed: run 0 has banner and
// election, 2 entries; run 1 has banner, election, failure and garbage, 4 entries.
TEST(Runs, split_at_each_banner_and_count_stray_lines) {
  const Log log =
      make_log({at(0, "Node 0 failed."),  // left from an earlier log without a banner
                banner(1), at(1, "Node 0 started an election."), banner(5), at(5, "Node 1 started an election."),
                at(5, "Node 1 failed."), "garbage that is not an entry"});
  ASSERT_EQ(log.runs.size(), 2u);
  EXPECT_EQ(log.before_first_run, 1u);
  EXPECT_EQ(log.runs[0].entries(), 2u);
  EXPECT_EQ(log.runs[1].entries(), 4u);

  // The figures must come from the chosen run alone. Node 0's election in the first run and its
  // failure before any banner may not show up here, so one election, one failure and node 1 are
  // all that is left.
  const RunModel second = analyse(log, 1);
  EXPECT_EQ(second.stats.elections_started, 1u);
  EXPECT_EQ(second.stats.failed, 1u);
  EXPECT_EQ(second.stats.unparsed, 1u);
  EXPECT_EQ(second.nodes, std::vector<std::int64_t>{1});
}

// A bad line must cost no more than itself. The cycle line and the failure stand after the bad
// lines on purpose: their counts would be 0 if reading stopped at the first line that makes no
// sense.
TEST(Runs, bad_lines_are_counted_and_the_rest_is_still_read) {
  const Log log = make_log(
      startup3() + std::vector<std::string>{
                       at(1, "Node 0 received a message {}."),
                       "2026/12/15 14:00:01 node.cpp:120: Node 1 recei2026/12/15 14:00:01 node.cpp:300: Coord",  // torn
                       "some other program's output",
                       at(1, "Node 7 does something new."),
                       at(1, "Coordinator 2 sent a sync message {}."),
                       at(4, "Node 2 failed."),
                   });
  const RunModel m = analyse(log, 0);
  EXPECT_EQ(m.stats.unparsed, 1u);  // the foreign line has no prefix
  EXPECT_EQ(m.stats.unknown, 2u);   // the torn line has one, but its text is no event
  EXPECT_EQ(m.stats.heartbeat_cycles, 1u);
  EXPECT_EQ(m.stats.failed, 1u);
  // The receipt makes the arrow; the cycle line only names its sender and adds no arrow of its
  // own.
  EXPECT_EQ(m.arrows.size(), 1u);
  const std::string text = report_text(m);
  EXPECT_NE(text.find("1 torn or foreign line, 2 unknown event texts"), std::string::npos) << text;
}

TEST(Coordinators, failover_times_and_who_holds_the_role_at_the_end) {
  // Node 2 fails and node 1 takes over 11 s later; then node 0 takes the role
  // too while node 1 lives: the run ends with two live coordinators.
  const Log log = make_log(startup3() + std::vector<std::string>{
                                            at(4, "Node 2 failed."),
                                            at(15, "Node 1 switch role."),
                                            at(15, "Node 1 sent role switch messgae."),
                                            at(15, "Node 1 starts to execute coordinator_tasks."),
                                            at(30, "Node 0 sent role switch messgae."),
                                        });
  // The three lines of node 1 at second 15 all speak of one takeover, so they add a single change.
  // With the start-up of node 2 and node 0's line at second 30 that makes three changes. Node 0
  // comes too late to be the successor of node 2: the failover was already closed by node 1.
  const RunModel m = analyse(log, 0);
  ASSERT_EQ(m.failovers.size(), 1u);
  EXPECT_EQ(m.failovers[0].coordinator, 2);
  EXPECT_EQ(m.failovers[0].successor, 1);
  ASSERT_EQ(m.changes.size(), 3u);
  EXPECT_TRUE(m.changes[0].startup);
  EXPECT_EQ(m.changes[1].node, 1);
  EXPECT_EQ(m.changes[2].node, 0);
  // A coordinator that fails stays in the list of holders, marked as failed. That is why there are
  // three holders here while the report speaks of 2 live coordinators.
  ASSERT_EQ(m.holders.size(), 3u);
  EXPECT_TRUE(m.holders[2].failed);
  const std::string text = report_text(m);
  EXPECT_NE(text.find("node 1 took over at 14:00:15, 11 s later"), std::string::npos) << text;
  EXPECT_NE(text.find("node 0, node 1, node 2 (failed) - 2 live coordinators  (!)"), std::string::npos) << text;
}

// Once a node has started the worker tasks again, a late line of its old role must not make it a
// holder. In the first case node 1 takes the role at second 5 and drops it at second 6, so its
// cycle line afterwards changes nothing and node 2 is the only holder.
TEST(Coordinators, a_line_written_late_does_not_give_the_role_back) {
  // The field changes counts the times a node took the role, start-up included. Giving it up adds
  // none: start-up of node 2 plus node 1's takeover make the 2 of the first two cases.
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    std::vector<std::int64_t> holders;  // at the end
    std::size_t changes;
  };
  // The last case guards the other side: where no earlier line speaks against it, a cycle line is
  // enough to show a coordinator. Ignoring such lines altogether would pass the first two cases
  // and fail this one.
  const Case cases[] = {
      {"a heartbeat sender finishes its cycle after its node gave the role up and started the worker tasks",
       startup3() + std::vector<std::string>{at(5, "Node 1 sent role switch messgae."), at(5, "Node 1 switch role."),
                                             at(5, "Node 1 starts to execute coordinator_tasks."),
                                             at(6, "Node 1 switch role."),
                                             at(6, "Node 1 starts to execute worker_tasks."),
                                             at(6, "Coordinator 1 sent a sync message {}.")},
       {2},
       2},
      {"a promotion's line comes after its role loop started the coordinator tasks and, the role given up, the "
       "worker tasks",
       startup3() +
           std::vector<std::string>{at(5, "Node 1 is broadcasting a victory to 0."),
                                    at(5, "Node 1 is broadcasting a victory to 2."), at(5, "Node 1 switch role."),
                                    at(5, "Node 1 starts to execute coordinator_tasks."), at(6, "Node 1 switch role."),
                                    at(6, "Node 1 starts to execute worker_tasks."),
                                    at(6, "Node 1 sent role switch messgae.")},
       {2},
       2},
      {"a log that begins after start-up: the cycle line is all that shows the role",
       {banner(), at(1, "Coordinator 2 sent a sync message {}.")},
       {2},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Log log = make_log(c.lines);
    const RunModel m = analyse(log, 0);
    std::vector<std::int64_t> holders;
    for (const EndHolder& h : m.holders) holders.push_back(h.node);
    EXPECT_EQ(holders, c.holders);
    EXPECT_EQ(m.changes.size(), c.changes);
  }
}

// With no later line to show a takeover the failover is still recorded, with -1 as its successor.
// Node ids start at 0 here, so -1 cannot be taken for a node, and the report must put it into
// words.
TEST(Coordinators, failover_without_successor) {
  const Log log = make_log(startup3() + std::vector<std::string>{at(4, "Node 2 failed.")});
  const RunModel m = analyse(log, 0);
  ASSERT_EQ(m.failovers.size(), 1u);
  EXPECT_EQ(m.failovers[0].successor, -1);
  EXPECT_NE(report_text(m).find("no node took over before the run ended"), std::string::npos);
}

TEST(Elections, broadcast_outcomes) {
  // Node 1 fails while it announces; node 0 elects again and takes over.
  const Log log = make_log(startup3() + std::vector<std::string>{
                                            at(4, "Node 2 failed."),
                                            at(10, "Node 1 is broadcasting a victory to 0."),
                                            at(10, "Node 1 fail_during_broadcasting."),
                                            at(10, "Node 1 is broadcasting a victory to 2."),
                                            at(10, "Node 1 fails during broadcasting."),
                                            at(16, "Node 0 started an election."),
                                            at(16, "Node 0 Stop the goroutine."),
                                            at(20, "Node 0 started an election."),
                                            at(22, "Node 0 is broadcasting a victory to 1."),
                                            at(22, "Node 0 is broadcasting a victory to 2."),
                                            at(22, "Node 0 sent role switch messgae."),
                                        });
  // Each node writes one broadcasting line per receiver, so the four lines are two broadcasts.
  // Node 1's ends in its failure; node 0's ends in the role switch line, which makes it the one
  // that took over.
  const RunModel m = analyse(log, 0);
  EXPECT_EQ(m.stats.broadcasts, 2u);
  EXPECT_EQ(m.stats.broadcasts_failed, 1u);
  EXPECT_EQ(m.stats.broadcasts_took_over, 1u);
  EXPECT_EQ(m.stats.elections_started, 2u);
  EXPECT_EQ(m.stats.stopped_early, 1u);
  // The two texts differ by little more than an underscore, yet each has its own counter. A looser
  // match would count one of them twice.
  EXPECT_EQ(m.stats.fail_during_broadcasting, 1u);
  EXPECT_EQ(m.stats.fails_during_broadcasting, 1u);
  ASSERT_EQ(m.failovers.size(), 1u);  // node 1 never held the role, so its failure is no failover
  // Node 1 announced itself first, at second 10, but an announcement is no takeover, so the
  // failover of node 2 waits for node 0 at second 22.
  EXPECT_EQ(m.failovers[0].successor, 0);
  // Sorted by id and not by time, as node 2 failed first. Node 1 has no plain failure line; the
  // lines about its broadcast are enough to list it.
  EXPECT_EQ(m.failed_nodes, (std::vector<std::int64_t>{1, 2}));
}

TEST(Diagram, large_runs_draw_only_the_nodes_that_matter) {
  // 8 nodes, node 7 coordinator; node 7 fails, node 6 takes over; one worker fails.
  std::vector<std::string> lines{banner(), at(0, "Node 7 starts to execute coordinator_tasks.")};
  // Three cycles to seven lower nodes give the 21 heartbeats counted at the end. The receipts are
  // written before the cycle line, so that each cycle line claims its own seven.
  for (int c = 0; c < 3; ++c) {
    for (int n = 0; n < 7; ++n) lines.push_back(at(c, "Node " + std::to_string(n) + " received a message {}."));
    lines.push_back(at(c, "Coordinator 7 sent a sync message {}."));
  }
  lines.push_back(at(4, "Node 7 failed."));
  lines.push_back(at(4, "Node 2 failed."));
  lines.push_back(at(10, "Node 5 sent elect msg to 6."));
  lines.push_back(at(12, "Node 6 sent role switch messgae."));
  const Log log = make_log(lines);
  const RunModel m = analyse(log, 0);

  // The default limits are wide enough for this run, so nothing is left out and there is nothing
  // to note. The cases below plan the same model with tighter ones.
  const Diagram full = plan_diagram(m);
  EXPECT_EQ(full.lanes.size(), 8u);
  EXPECT_FALSE(full.reduced);
  EXPECT_TRUE(full.note.empty());

  // The three numbers of the limits are lanes, arrows and rows, in that order.
  struct LimitCase {
    const char* why;
    Limits limits;
    std::vector<std::int64_t> lanes;
    bool no_heartbeats, cut;
  };
  // With 4 lanes for 8 nodes, only 2, 5, 6 and 7 stay: nine heartbeats to 2, 5 and 6 and one
  // ELECT, ten arrows. That is over the limit of 5 in the second case, so the heartbeats go. In
  // the third case node 5, which only sent an ELECT, is dropped too; the three lanes left exceed
  // the limit of 2, which gives way rather than hide a failed node or a coordinator.
  const LimitCase cases[] = {
      {"too many lanes: failed, electing and coordinating nodes only", {4, 1000, 1000}, {2, 5, 6, 7}, false, false},
      {"still too many arrows: heartbeats go too", {4, 5, 1000}, {2, 5, 6, 7}, true, false},
      {"more participants than lanes: only those that shaped the outcome", {2, 1000, 1000}, {2, 6, 7}, false, false},
      {"too many rows: the first ones are drawn", {100, 1000, 6}, {0, 1, 2, 3, 4, 5, 6, 7}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Diagram dg = plan_diagram(m, c.limits);
    EXPECT_EQ(dg.lanes, c.lanes);
    EXPECT_EQ(dg.no_heartbeats, c.no_heartbeats);
    EXPECT_EQ(dg.cut, c.cut);
    EXPECT_FALSE(dg.note.empty());
    EXPECT_LE(dg.rows.size(), c.limits.rows);
    std::size_t arrow_rows = 0;
    // A row is either a message, with arrow as an index into the model's arrows, or an event of
    // one node, with a negative arrow. The index may only be used after that check. A message is
    // looked up by its receiver's lane, and the binary search needs the lanes in ascending order.
    for (const Row& r : dg.rows) {
      arrow_rows += r.arrow >= 0;
      const std::int64_t lane = r.arrow >= 0 ? m.arrows[std::size_t(r.arrow)].to : r.node;
      EXPECT_TRUE(std::binary_search(dg.lanes.begin(), dg.lanes.end(), lane));
      if (c.no_heartbeats && r.arrow >= 0) {
        EXPECT_NE(m.arrows[std::size_t(r.arrow)].kind, bully::Kind::SYNC);
      }
    }
    // Matters most in the last case, where the cut at 6 rows leaves out arrows that had been
    // planned.
    EXPECT_EQ(dg.arrows, arrow_rows) << "the arrows drawn, not one more where the rows were cut";
  }
  // The report still covers every heartbeat.
  EXPECT_EQ(m.stats.messages[std::size_t(bully::Kind::SYNC)], 21u);
}

}  // namespace
}  // namespace trace
