// What the page's panel shows of each node entry by entry, and the folds of
// heartbeats: the state each line leaves a node in, a transcript read entry
// by entry, and which stretches fold.
#include "node_states.hpp"
#include "folds.hpp"
#include "log_text.hpp"
#include "model.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trace {
namespace {

using bully::State;

TEST(NodeStates, a_line_leaves_its_node_in_the_state_it_follows) {
  const struct {
    const char* line;
    State was;
    bool broadcast_fails;
    State now;
  } cases[] = {
      {"execute Node 1's state: BROADCATING.", State::NORMAL, false, State::BROADCASTING},  // the role loop says it
      {"Node 1 started an election.", State::NORMAL, false, State::SELF_ELECTING},
      {"Node 1 started an election.", State::DOWN, false, State::DOWN},  // a run started just before a failure
      {"Node 1 Stop the goroutine.", State::SELF_ELECTING, false, State::NORMAL},
      {"Node 1 Stop the goroutine broadcast_victory.", State::SELF_ELECTING, false, State::NORMAL},
      {"Node 1 Stop the goroutine.", State::DOWN, false, State::DOWN},  // the stop of -failcoorvic ends the run
      {"Node 1 is broadcasting a victory to 0.", State::SELF_ELECTING, false, State::BROADCASTING},
      {"Node 0 is broadcasting a victory to 1.", State::SELF_ELECTING, false, State::BROADCASTING},
      {"Node 1 is broadcasting a victory to 2.", State::SELF_ELECTING, false, State::SELF_ELECTING},  // not its first
      // -failcoorvic failed it as the broadcast began: the broadcast goes on
      {"Node 1 is broadcasting a victory to 0.", State::DOWN, true, State::DOWN},
      // a crash while its run waited: the broadcast sets its state anew
      {"Node 1 is broadcasting a victory to 0.", State::DOWN, false, State::BROADCASTING},
      {"Node 1 sent role switch messgae.", State::BROADCASTING, false, State::NORMAL},
      {"Node 1 failed.", State::NORMAL, false, State::DOWN},
      {"Node 1 fail_during_broadcasting.", State::SELF_ELECTING, false, State::DOWN},
      {"Node 1 fails during broadcasting.", State::DOWN, true, State::DOWN},
      {"Node 1 detected coordinator 2 failed.", State::NORMAL, false, State::NORMAL},  // the run's line says it
      {"Node 1 received a message {}.", State::SELF_ELECTING, false, State::SELF_ELECTING},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_state(decode(c.line), c.was, c.broadcast_fails), c.now)
        << c.line << " from " << bully::to_text(c.was);
  }
}

// What the panel would show of one node at the first entry whose text is `text`.
NodeView at(const RunModel& m, const std::vector<NodeChange>& changes, const std::string& text, std::int64_t node) {
  for (std::size_t i = 0; i < m.events.size(); ++i)
    if (m.entry(i).text == text) return views_at(m, changes, i)[static_cast<std::size_t>(node)];
  ADD_FAILURE() << "no entry " << text;
  return {};
}

// Node 2 fails; node 1 fails as its victory broadcast begins (-failcoorvic),
// and node 0 takes over.
TEST(NodeStates, the_failcoorvic_transcript_entry_by_entry) {
  const Log log = read_log(std::string(TRANSCRIPTS) + "/failcoorvic.log");
  const RunModel m = analyse(log, 0);
  const std::vector<NodeChange> changes = node_changes(m);
  const struct {
    const char* text;
    std::int64_t node;
    State state;
    bully::Role role;
    std::string names;
  } cases[] = {
      {"Node 2 failed.", 2, State::DOWN, bully::Role::COORDINATOR, "names 2"},
      {"Node 1 started an election.", 1, State::SELF_ELECTING, bully::Role::WORKER, "names 2"},
      {"Node 1 fail_during_broadcasting.", 1, State::DOWN, bully::Role::WORKER, "names 2"},
      {"Node 1 is broadcasting a victory to 0.", 1, State::DOWN, bully::Role::WORKER, "names 2"},
      {"Node 0 received a message Node 1 is the new coordinator", 0, State::SELF_ELECTING, bully::Role::WORKER,
       "names 2"},  // its run takes the stop first: the next line
      {"Node 0 is broadcasting a victory to 1.", 0, State::BROADCASTING, bully::Role::WORKER, "names 1"},
      {"Node 0 sent role switch messgae.", 0, State::NORMAL, bully::Role::COORDINATOR, "names 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const NodeView v = at(m, changes, c.text, c.node);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.role, c.role);
    EXPECT_EQ(names_text(v), c.names);
  }
}

TEST(NodeStates, a_name_the_log_does_not_show_for_sure_says_so) {
  NodeView v{.node = 0, .names = 3, .known = false, .rule = NameRule::victory};
  EXPECT_EQ(names_text(v), "names 3 (inferred from a higher victory)");
  v.names = -1;
  EXPECT_EQ(names_text(v), "names ? (not shown, after a higher victory)");
}

// A heartbeat cycle of coordinator 2 at second `sec`: its receipts, then its line.
std::vector<std::string> cycle(int sec) {
  return {test::at(sec, "Node 0 received a message {}."), test::at(sec, "Node 1 received a message {}."),
          test::at(sec, "Coordinator 2 sent a sync message {}.")};
}

TEST(Folds, a_stretch_of_heartbeats_alone_folds_when_it_holds_three_cycles) {
  std::vector<std::string> lines = {test::banner(), test::at(0, "Node 2 starts to execute coordinator_tasks.")};
  for (int s = 1; s <= 4; ++s)
    for (const std::string& l : cycle(s)) lines.push_back(l);
  lines.push_back(test::at(5, "Node 1 detected coordinator 2 failed."));  // ends the stretch
  for (int s = 6; s <= 7; ++s)
    for (const std::string& l : cycle(s)) lines.push_back(l);  // two cycles: too few to fold
  lines.push_back(test::at(8, "Node 0 detected coordinator 2 failed."));
  for (int s = 9; s <= 14; ++s)
    for (const std::string& l : cycle(s)) lines.push_back(l);
  const RunModel m = analyse(test::make_log(lines), 0);
  const Diagram dg = plan_diagram(m);
  const auto row_of = [&](std::size_t entry) {
    for (std::size_t r = 0; r < dg.rows.size(); ++r)
      if (dg.rows[r].entry == entry) return r;
    return dg.rows.size();
  };
  // Entries: banner 0, tasks 1, cycles 2-13, detection 14, cycles 15-20, detection 21, cycles 22-39.
  const std::vector<Fold> folds = plan_folds(m, dg, {});
  ASSERT_EQ(folds.size(), 2u);
  EXPECT_EQ(folds[0].first_row, row_of(2));
  EXPECT_EQ(folds[0].end_row, row_of(14));
  EXPECT_EQ(folds[0].cycles, 4u);
  EXPECT_EQ(folds[0].senders, std::vector<std::int64_t>{2});
  EXPECT_EQ(folds[1].first_row, row_of(22));
  EXPECT_EQ(folds[1].end_row, dg.rows.size());
  EXPECT_EQ(folds[1].cycles, 6u);
  // An entry the page marks cuts the stretch it is in.
  const std::vector<Fold> kept = plan_folds(m, dg, {31});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].end_row, row_of(31));
  EXPECT_EQ(kept[1].cycles, 3u);
  EXPECT_EQ(kept[2].first_row, row_of(32));
  EXPECT_EQ(kept[2].cycles, 3u);
}

}  // namespace
}  // namespace trace
