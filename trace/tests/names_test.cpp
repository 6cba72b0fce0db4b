// Whom each node names as its coordinator, read from the lines of the steps
// that write it, and the report line that tells it at the end of a run.
#include "analysis.hpp"
#include "log_text.hpp"
#include "report.hpp"

#include <gtest/gtest.h>

namespace trace {
namespace {

using test::at;
using test::banner;
using test::make_log;
using Lines = std::vector<std::string>;

// Joins two lists in log order. The left one is a copy, so a shared start such as the split log
// further down can be extended by several cases without being changed.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The start-up of five nodes, node 4 the coordinator.
Lines startup5() {
  Lines l{banner()};
  // Two lines for each node, so 11 with the banner. Only node 4 starts the coordinator tasks, and
  // this is where the 4 comes from that every node names until a later line says otherwise.
  for (int n = 0; n < 5; ++n) {
    const std::string id = std::to_string(n);
    l.push_back(at(0, "execute Node " + id + "'s state: NORMAL."));
    l.push_back(
        at(0, "Node " + id + (n == 4 ? " starts to execute coordinator_tasks." : " starts to execute worker_tasks.")));
  }
  return l;
}

// Node 2 takes over beside node 4 (the lines of a promotion).
Lines node2_takes_over() {
  // Node 4 gets a victory like the others and does not fail here, so two coordinators live side by
  // side until a case makes node 2 give up. The role switch line is the one that makes node 2 name
  // itself; the lines after it only show its role loop starting again.
  return {at(9, "Node 2 is broadcasting a victory to 0."), at(9, "Node 2 is broadcasting a victory to 1."),
          at(9, "Node 2 is broadcasting a victory to 3."), at(9, "Node 2 is broadcasting a victory to 4."),
          at(9, "Node 2 sent role switch messgae."),       at(9, "Node 2 switch role."),
          at(9, "execute Node 2's state: NORMAL."),        at(9, "Node 2 starts to execute coordinator_tasks.")};
}

// Node 2 starts the worker tasks again after a role switch.
Lines node2_turns_worker() {
  // These lines show that the role was given up but not for whom. A case therefore puts the
  // victory or the heartbeat that caused it before them, and the name is taken from there.
  return {at(11, "Node 2 switch role."), at(11, "execute Node 2's state: NORMAL."),
          at(11, "Node 2 starts to execute worker_tasks.")};
}

// Every node's name at the end, in ascending ids: "2->4", with "|3" for a
// second reading the log leaves open, "~" when the log does not show it for
// sure, "x" for a failed node.
std::string end_names(const RunModel& m) {
  // With 3 as the name, 4 as the other reading and the log not sure, node 0 becomes "0->3|4~". A
  // negative name is written as "?". The marks are added in a fixed order, so the expected strings
  // have to keep it.
  std::string out;
  for (const EndName& e : m.names) {
    if (!out.empty()) out += ' ';
    // Appended piece by piece: GCC 12 misreports "|" + to_string() at -O3.
    out += std::to_string(e.node);
    out += "->";
    out += e.names < 0 ? "?" : std::to_string(e.names);
    if (e.or_names >= 0) {
      out += '|';
      out += std::to_string(e.or_names);
    }
    if (!e.known) out += "~";
    if (e.failed) out += "x";
  }
  return out;
}

// The string covers all nodes, while the rule is checked for one node only, the one the case is
// about.
struct NamesCase {
  const char* why;
  Lines lines;
  std::string names;  // as end_names gives them
  std::int64_t node;  // whose rule is checked
  NameRule rule;
};

// Several cases differ only in the order of two lines. If node 4's cycle line comes after node 2's
// heartbeat receipt it claims it, and the name is sure: "2->4". If it comes before, the sender is
// only inferred from the last cycle, and the same name carries the mark: "2->4~".
TEST(Names, each_step_that_writes_a_name) {
  // What a higher victory does to an electing node depends on what its run writes next. After node
  // 3's victory a stop line makes node 0 name 3, while a broadcasting line shows that node 1's run
  // went on and leaves it at 4. If the log ends right there, both readings are kept: "0->3|4~". A
  // victory that arrives before the run's first line counts under the plain victory rule.
  const NamesCase cases[] = {
      {"start-up: every node names the start-up coordinator", startup5(), "0->4 1->4 2->4 3->4 4->4", 0,
       NameRule::start_up},
      {"a worker's watch follows the sender of a heartbeat", startup5() + Lines{at(5, "Node 0 follows coordinator 2.")},
       "0->2 1->4 2->4 3->4 4->4", 0, NameRule::follows},
      {"a worker with no run under way follows a higher victory",
       startup5() + Lines{at(5, "Node 1 received a message Node 3 is the new coordinator")}, "0->4 1->3 2->4 3->4 4->4",
       1, NameRule::victory},
      {"a lower victory names nobody: the worker contests it",
       startup5() + Lines{at(5, "Node 3 received a message Node 1 is the new coordinator")}, "0->4 1->4 2->4 3->4 4->4",
       3, NameRule::start_up},
      {"a victory before the first line of a run that has begun: the run's first check takes the stop",
       startup5() + Lines{at(5, "Node 0 detected coordinator 4 failed."),
                          at(5, "Node 0 received a message Node 3 is the new coordinator"),
                          at(5, "Node 0 started an election."), at(5, "Node 0 Stop the goroutine.")},
       "0->3 1->4 2->4 3->4 4->4", 0, NameRule::victory},
      {"an electing worker names the winner once its run took the stop",
       startup5() + Lines{at(5, "Node 0 started an election."), at(5, "Node 0 sent elect msg to 1."),
                          at(5, "Node 0 received a message Node 3 is the new coordinator"),
                          at(6, "Node 0 Stop the goroutine broadcast_victory.")},
       "0->3 1->4 2->4 3->4 4->4", 0, NameRule::victory_after_stop},
      {"an electing worker whose run had passed its checks: the stop finds no taker, the name stays",
       startup5() + Lines{at(5, "Node 1 started an election."),
                          at(7, "Node 1 received a message Node 3 is the new coordinator"),
                          at(7, "Node 1 is broadcasting a victory to 0.")},
       "0->4 1->4 2->4 3->4 4->4", 1, NameRule::start_up},
      {"a run's stop line after the next run's first line: the next run is still under way",
       startup5() + Lines{at(5, "Node 1 started an election."), at(5, "Node 1 started an election."),
                          at(5, "Node 1 Stop the goroutine broadcast_victory."),
                          at(7, "Node 1 received a message Node 3 is the new coordinator"),
                          at(7, "Node 1 is broadcasting a victory to 0.")},
       "0->4 1->4 2->4 3->4 4->4", 1, NameRule::start_up},
      {"a broadcasting node leaves a higher victory alone",
       startup5() + Lines{at(9, "Node 2 is broadcasting a victory to 0."),
                          at(9, "Node 2 received a message Node 3 is the new coordinator"),
                          at(9, "Node 2 is broadcasting a victory to 1.")},
       "0->4 1->4 2->4 3->4 4->4", 2, NameRule::start_up},
      {"a promotion names the node itself, also after a higher victory taken before its line",
       startup5() + Lines{at(9, "Node 2 is broadcasting a victory to 4."),
                          at(9, "Node 2 received a message Node 3 is the new coordinator"),
                          at(9, "Node 2 sent role switch messgae.")},
       "0->4 1->4 2->2 3->4 4->4", 2, NameRule::takeover},
      {"a coordinator gives the role up on a higher victory and names the winner",
       startup5() + node2_takes_over() +
           Lines{at(11, "Coordinator 2 received a message Node 3 is the new coordinator.")} + node2_turns_worker(),
       "0->4 1->4 2->3 3->4 4->4", 2, NameRule::coordinator_victory},
      {"a coordinator gives the role up on a higher heartbeat, whose cycle line names its sender",
       startup5() + node2_takes_over() +
           Lines{at(11, "Node 2 received a message {}."), at(11, "Coordinator 4 sent a sync message {}.")} +
           node2_turns_worker(),
       "0->4 1->4 2->4 3->4 4->4", 2, NameRule::coordinator_heartbeat},
      {"a heartbeat no cycle line claimed: its sender, and so the name, is inferred",
       startup5() + node2_takes_over() +
           Lines{at(11, "Coordinator 4 sent a sync message {}."), at(11, "Node 2 received a message {}.")} +
           node2_turns_worker(),
       "0->4 1->4 2->4~ 3->4 4->4", 2, NameRule::coordinator_heartbeat},
      {"the watch gave the role up first, the handler then took a victory of another node: only the order of the "
       "lines tells",
       startup5() + node2_takes_over() +
           Lines{at(11, "Node 2 received a message {}."), at(11, "Coordinator 4 sent a sync message {}."),
                 at(11, "Coordinator 2 received a message Node 3 is the new coordinator.")} +
           node2_turns_worker(),
       "0->4 1->4 2->4~ 3->4 4->4", 2, NameRule::coordinator_heartbeat},
      {"a promotion's line after its coordinator tasks started and gave the role up: the give-up wrote last",
       startup5() +
           Lines{at(9, "Node 2 is broadcasting a victory to 4."), at(9, "Node 2 switch role."),
                 at(9, "Node 2 starts to execute coordinator_tasks."), at(10, "Node 2 received a message {}."),
                 at(10, "Coordinator 4 sent a sync message {}."), at(10, "Node 2 sent role switch messgae.")} +
           node2_turns_worker(),
       "0->4 1->4 2->4 3->4 4->4", 2, NameRule::coordinator_heartbeat},
      {"the log ends before the run shows whether it took the stop: both readings",
       startup5() + Lines{at(5, "Node 0 started an election."),
                          at(5, "Node 0 received a message Node 3 is the new coordinator")},
       "0->3|4~ 1->4 2->4 3->4 4->4", 0, NameRule::victory_after_stop},
      {"a failed node writes nothing and keeps its name",
       startup5() + Lines{at(4, "Node 4 failed."), at(5, "Node 0 follows coordinator 2.")} + node2_takes_over(),
       "0->2 1->4 2->2 3->4 4->4x", 4, NameRule::start_up},
  };
  // Comparing the whole string also catches a step that changes the name of a node it does not
  // concern. The rule is compared as well because different steps can lead to the same name, such
  // as 4 from the start-up and 4 from a heartbeat.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Log log = make_log(c.lines);
    const RunModel m = analyse(log, 0);
    EXPECT_EQ(end_names(m), c.names);
    // Looked up by id and not by position, and checked before the result is used: a node absent
    // from the names would leave the iterator at the end.
    const auto it = std::find_if(m.names.begin(), m.names.end(), [&](const EndName& e) { return e.node == c.node; });
    ASSERT_NE(it, m.names.end());
    EXPECT_EQ(name_rule_name(it->rule), name_rule_name(c.rule));
  }
}

// The row is the complete line of the report, from its label to the flag if there is one.
struct ReportCase {
  const char* why;
  Lines lines;
  std::string row;  // the report's line
};

// The flag needs exactly one live coordinator to compare with. In the split log that is node 4,
// and node 1 still names node 2, so it is flagged. With nodes 2 and 4 both coordinating, the same
// name of node 1 raises no flag in this line.
TEST(Names, the_report_line_flags_a_live_node_that_names_another_than_the_coordinator) {
  // Node 1 follows node 2's victory; node 2 then gives the role up on node
  // 4's heartbeat, and node 4 alone coordinates.
  const Lines split = startup5() + node2_takes_over() +
                      Lines{at(9, "Node 1 received a message Node 2 is the new coordinator"),
                            at(11, "Node 2 received a message {}."), at(11, "Coordinator 4 sent a sync message {}.")} +
                      node2_turns_worker();
  // Neighbouring ids with the same name are joined: in the first row node 1 stands between node 0
  // and nodes 2-3, and once it names 4 as well the row reads nodes 0-3. A coordinator that names
  // itself stays apart. In the third case node 1 held 2 and received 4's victory in an open
  // election, hence "4 or 2" and no flag, while the failed node 3 is gone from the row.
  const ReportCase cases[] = {
      {"node 1 names the node that gave the role up", split,
       "Names at the end:         node 0 -> 4, node 1 -> 2, nodes 2-3 -> 4, node 4 -> 4 (itself)"
       " - node 1 names another node than coordinator 4  (!)"},
      {"its watch follows the heartbeat of node 4: all agree",
       split + Lines{at(12, "Node 1 received a message {}."), at(12, "Node 1 follows coordinator 4.")},
       "Names at the end:         nodes 0-3 -> 4, node 4 -> 4 (itself)"},
      {"a failed node is left out; one the log cannot show is said so",
       split + Lines{at(12, "Node 3 failed."), at(12, "Node 1 started an election."),
                     at(12, "Node 1 received a message Node 4 is the new coordinator")},
       "Names at the end:         node 0 -> 4, node 1 -> 4 or 2 (not shown, after a higher victory while electing), "
       "node 2 -> 4, node 4 -> 4 (itself)"},
      {"two live coordinators: the coordinators' line flags it, not this one",
       startup5() + node2_takes_over() + Lines{at(9, "Node 1 received a message Node 2 is the new coordinator")},
       "Names at the end:         node 0 -> 4, node 1 -> 2, node 2 -> 2 (itself), node 3 -> 4, node 4 -> 4 (itself)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Log log = make_log(c.lines);
    const std::string text = report_text(analyse(log, 0));
    // The line breaks on both sides make this a match of the full line. Without the last one, a
    // row expected to have no flag would also be found in a line that goes on with one.
    EXPECT_NE(text.find("\n" + c.row + "\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace trace
