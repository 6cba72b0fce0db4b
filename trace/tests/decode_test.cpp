// Reading single lines: the entry prefix and every event text the simulation writes.
#include "events.hpp"
#include "log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace trace {
namespace {

using bully::Kind::ACK;
using bully::Kind::ELECT;
using bully::Kind::STOP;
using bully::Kind::SYNC;
using bully::Kind::VICTORY;

std::string_view message_name(std::optional<bully::Kind> k) { return k ? bully::to_text(*k) : "none"; }

struct DecodeCase {
  const char* text;
  Kind kind;
  std::int64_t node;
  std::optional<bully::Kind> msg = std::nullopt;
  std::int64_t sender = -1;
  std::int64_t receiver = -1;
  std::int64_t other = -1;
};

TEST(Decode, every_event_text) {
  const DecodeCase cases[] = {
      // run start and the role loop (log wording, then the console wording)
      {"===============START===============", Kind::start, -1},
      {"execute Node 4's state: SELF_ELECTING.", Kind::state, 4},
      {"execute: Node 4's state: NORMAL.", Kind::state, 4},
      {"Node 1 switch role.", Kind::role_switch, 1},
      {"Node 1 switch to role.", Kind::role_switch, 1},
      {"Node 0 starts to execute worker_tasks.", Kind::worker_tasks, 0},
      {"Node 2 starts to execute coordinator_tasks.", Kind::coordinator_tasks, 2},
      // heartbeats: the receipt does not name its sender
      {"Coordinator 2 sent a sync message {}.", Kind::heartbeat_cycle, 2},
      {"Node 0 received a message {}.", Kind::heartbeat_recv, 0, SYNC, -1, 0},
      // election traffic: sender lines name both ends, receipts name the sender in the payload
      {"Node 0 sent elect msg to 2.", Kind::elect_send, 0, ELECT, 0, 2},
      {"Node 1 received a message Elect 0 as new coordinator.", Kind::elect_recv, 1, ELECT, 0, 1},
      {"Coordinator 2 received a message Elect 0 as new coordinator..", Kind::elect_recv, 2, ELECT, 0, 2},
      {"Node 1 sent ACK to node 0.", Kind::ack_send, 1, ACK, 1, 0},
      {"Node 0 received a message Request from node 0 is refused by node 1.", Kind::ack_recv, 0, ACK, 1, 0},
      {"Node 1 is broadcasting a victory to 0.", Kind::victory_send, 1, VICTORY, 1, 0},
      {"Node 0 received a message Node 12 is the new coordinator", Kind::victory_recv, 0, VICTORY, 12, 0},
      {"Coordinator 1 received a message Node 2 is the new coordinator.", Kind::victory_recv, 1, VICTORY, 2, 1},
      // stop messages, named as the node's own
      {"Node 1 received a message Stop the goroutine.", Kind::stop_recv, 1, STOP, 1, 1},
      {"Node 1 received a message Stop the goroutine", Kind::stop_recv, 1, STOP, 1, 1},
      {"Coordinator 3 received a message Stop the goroutine.", Kind::stop_recv, 3, STOP, 3, 3},
      // election runs
      {"Node 0 started an election.", Kind::election_start, 0},
      {"Node 0 Stop the goroutine.", Kind::stopped_early, 0},
      {"Node 0 Stop the goroutine broadcast_victory.", Kind::stopped_late, 0},
      {"Node 1 fails during broadcasting.", Kind::broadcast_failed, 1},
      {"Node 1 sent role switch messgae.", Kind::takeover, 1},
      {"Node 0 detected coordinator 2 failed.", Kind::detect, 0, std::nullopt, -1, -1, 2},
      // a worker's watch names the sender of a heartbeat
      {"Node 0 follows coordinator 3.", Kind::follows, 0, std::nullopt, -1, -1, 3},
      // failures
      {"Node 2 failed.", Kind::failed, 2},
      {"Node 1 fail_during_broadcasting.", Kind::fail_during_broadcasting, 1},
      // near misses are unknown, never guessed at
      {"Node 0 received a message Elect x as new coordinator.", Kind::unknown, 0},
      {"Node 0 sent elect msg to 2", Kind::unknown, 0},  // lost its full stop
      {"Node 0 follows coordinator 3", Kind::unknown, 0},
      {"Node 0 received a message hello", Kind::unknown, 0},
      {"Coordinator 2 received a message Elect 0 as new coordinator", Kind::unknown, 2},  // no closing dot
      {"execute Node 1's state: ASLEEP.", Kind::unknown, 1},
      {"Node 99999999999999999999 failed.", Kind::unknown, -1},  // id does not fit
      {"Node  2 failed.", Kind::unknown, -1},
      {"something else entirely", Kind::unknown, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = decode(c.text);
    EXPECT_EQ(kind_name(d.kind), kind_name(c.kind));
    EXPECT_EQ(d.node, c.node);
    EXPECT_EQ(message_name(d.msg), message_name(c.msg));
    EXPECT_EQ(d.sender, c.sender);
    EXPECT_EQ(d.receiver, c.receiver);
    EXPECT_EQ(d.other, c.other);
  }
}

TEST(Decode, a_state_line_names_each_state_in_the_programs_words) {
  for (const bully::State st :
       {bully::State::NORMAL, bully::State::SELF_ELECTING, bully::State::BROADCASTING, bully::State::DOWN}) {
    const std::string word(bully::to_text(st));
    for (const std::string& text :
         {"execute Node 3's state: " + word + ".", "execute: Node 3's state: " + word + "."}) {
      SCOPED_TRACE(text);
      const Decoded d = decode(text);
      EXPECT_EQ(d.kind, Kind::state);
      ASSERT_TRUE(d.state.has_value());
      EXPECT_EQ(bully::to_text(*d.state), word);
    }
  }
  EXPECT_FALSE(decode("Node 2 failed.").state.has_value());
}

TEST(Decode, stop_channel_follows_the_line_ending) {
  // The heartbeat watch ends its line with a full stop, the worker handler does not.
  EXPECT_EQ(decode("Node 1 received a message Stop the goroutine.").channel, StopChannel::sync);
  EXPECT_EQ(decode("Node 1 received a message Stop the goroutine").channel, StopChannel::elect);
  EXPECT_EQ(decode("Coordinator 1 received a message Stop the goroutine.").channel, StopChannel::elect);
}

TEST(Decode, negative_ids_are_ids) {
  // The ids are signed in the simulation; a negative one must not be taken for text.
  const Decoded d = decode("Node -3 sent elect msg to -1.");
  EXPECT_EQ(d.kind, Kind::elect_send);
  EXPECT_EQ(d.sender, -3);
  EXPECT_EQ(d.receiver, -1);
}

struct EntryCase {
  const char* line;
  bool ok;
  const char* file = "";
  std::uint32_t src_line = 0;
  const char* text = "";
};

TEST(ParseEntry, prefix_forms) {
  const EntryCase cases[] = {
      {"2026/12/15 14:00:04 node.cpp:123: Node 2 failed.", true, "node.cpp", 123, "Node 2 failed."},
      // the text itself may hold colons
      {"2026/12/15 14:00:04 a.cpp:1: x: y", true, "a.cpp", 1, "x: y"},
      {"2026/12/15 14:00:04 node.cpp:123:", false},             // no text
      {"2026/12/15 14:00:04 node.cpp: Node 2 failed.", false},  // no line number
      {"2026/12/15 14:00:04 node.cpp:12x: Node 2 failed.", false},
      {"2026/12/15 14:0", false},                    // torn inside the stamp
      {"2026/13/15 14:00:04 node.cpp:1: x", false},  // month 13
      {"2026-12-15 14:00:04 node.cpp:1: x", false},
      {"Node 2 failed.", false},  // console line pasted in
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Entry e = parse_entry(c.line);
    EXPECT_EQ(e.well_formed, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(e.file, c.file);
    EXPECT_EQ(e.src_line, c.src_line);
    EXPECT_EQ(e.text, c.text);
  }
}

TEST(ParseEntry, times_count_across_midnight_and_months) {
  const auto t = [](const char* stamp) { return parse_entry(std::string(stamp) + " f.cpp:1: x").time; };
  EXPECT_EQ(t("2026/12/16 00:00:01") - t("2026/12/15 23:59:59"), 2);
  EXPECT_EQ(t("2027/01/01 00:00:00") - t("2026/12/31 23:59:00"), 60);
  EXPECT_EQ(t("2028/03/01 00:00:00") - t("2028/02/28 00:00:00"), 2 * 86400);  // leap year
}

}  // namespace
}  // namespace trace
