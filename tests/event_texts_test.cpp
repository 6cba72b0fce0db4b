// The event texts the nodes write and bully-trace's decoder, held together:
// every format that stands in an event statement of the node (and the start
// banner of the program) is rendered with ids of its own and read back by the
// decoder as its kind, with its fields. The formats are read from the source,
// where they stand, so a text changed on either side fails here: a changed
// event text has no row below, and a changed decoder reads a row wrongly.
#include "events.hpp"
#include "logger.hpp"
#include "message.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bully {
namespace {

std::string source(const std::string& path) {
  std::ifstream in(std::string(BULLY_SOURCE_DIR) + "/" + path);
  EXPECT_TRUE(in) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The string literals of every call of `call` in `text`, each call's literals
// in order (adjacent literals joined, as the compiler does).
std::vector<std::string> formats_of_calls(const std::string& text, const std::string& call) {
  std::vector<std::string> formats;
  for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
    const char before = at ? text[at - 1] : ' ';
    if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
    int depth = 0;
    bool joined = false;  // the last thing read was a literal: the next one joins it
    for (std::size_t i = at + call.size() - 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        std::string literal;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] != '\\') {
            literal += text[i];
            continue;
          }
          const char e = text[++i];
          literal += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
        if (joined)
          formats.back() += literal;
        else
          formats.push_back(literal);
        joined = true;
        continue;
      }
      if (!std::isspace(static_cast<unsigned char>(c))) joined = false;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
    }
  }
  return formats;
}

// A format as the event output reads it, taken apart at run time.
FormatPlan plan_of(std::string_view text) {
  FormatPlan plan{};
  plan.text = text;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%')
      plan.escaped = true;
    else
      plan.at[plan.count++] = static_cast<std::uint16_t>(i);
    ++i;
  }
  plan.at[plan.count] = static_cast<std::uint16_t>(text.size());
  return plan;
}

// The entry text of a format filled with `args`, as a log entry holds it
// (without its newline).
std::string rendered(const std::string& format, const std::vector<FormatArg>& args) {
  std::vector<FormatArg> list = args;
  list.push_back(FormatArg{});
  std::string out;
  format_into(out, plan_of(format), list.data());
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

std::string_view message_name(std::optional<Kind> k) { return k ? to_text(*k) : "none"; }
std::string_view state_name(std::optional<State> s) { return s ? to_text(*s) : "none"; }

TEST(EventTexts, every_format_a_node_writes_is_read_back_as_its_kind_with_its_fields) {
  using trace::StopChannel;
  using TK = trace::Kind;
  // Node 7 writes every line; node 3 is lower, node 9 higher.
  const Message elect = ELECTMessage(3, 3), ack = ACKMessage(7, 9), victory = VICTORYMessage(9, 9),
                heartbeat = SYNCMessage(9, Data{}), stop = STOPMessage(7);
  const auto id = [](std::int64_t n) { return format_arg(n); };
  const auto text = [](const Message& m) { return format_arg(m.message); };
  struct Row {
    const char* format;
    std::vector<FormatArg> args;
    TK kind;
    std::int64_t node = 7;
    std::optional<Kind> msg = std::nullopt;
    std::int64_t sender = -1, receiver = -1, other = -1;
    std::optional<State> state = std::nullopt;
    StopChannel channel = StopChannel::none;
  };
  const Row rows[] = {
      {"===============START===============", {}, TK::start, -1},
      // the role loop: console wording, then the log's
      {"execute: Node %d's state: %s.\n",
       {id(7), format_arg(State::SELF_ELECTING)},
       TK::state,
       7,
       {},
       -1,
       -1,
       -1,
       State::SELF_ELECTING},
      {"execute Node %d's state: %s.\n",
       {id(7), format_arg(State::BROADCASTING)},
       TK::state,
       7,
       {},
       -1,
       -1,
       -1,
       State::BROADCASTING},
      {"Node %d switch to role.\n", {id(7)}, TK::role_switch},
      {"Node %d switch role.\n", {id(7)}, TK::role_switch},
      {"Node %d starts to execute worker_tasks.\n", {id(7)}, TK::worker_tasks},
      {"Node %d starts to execute coordinator_tasks.\n", {id(7)}, TK::coordinator_tasks},
      // the heartbeat watch: heartbeats and stops
      {"Node %d received a message %s.\n", {id(7), text(heartbeat)}, TK::heartbeat_recv, 7, Kind::SYNC, -1, 7},
      {"Node %d received a message %s.\n",
       {id(7), text(stop)},
       TK::stop_recv,
       7,
       Kind::STOP,
       7,
       7,
       -1,
       {},
       StopChannel::sync},
      {"Node %d follows coordinator %d.\n", {id(7), id(9)}, TK::follows, 7, {}, -1, -1, 9},
      {"Node %d detected coordinator %d failed.\n", {id(7), id(9)}, TK::detect, 7, {}, -1, -1, 9},
      // the worker's election handler
      {"Node %d received a message %s\n", {id(7), text(elect)}, TK::elect_recv, 7, Kind::ELECT, 3, 7},
      {"Node %d received a message %s\n", {id(7), text(ack)}, TK::ack_recv, 7, Kind::ACK, 9, 7},
      {"Node %d received a message %s\n", {id(7), text(victory)}, TK::victory_recv, 7, Kind::VICTORY, 9, 7},
      {"Node %d received a message %s\n",
       {id(7), text(stop)},
       TK::stop_recv,
       7,
       Kind::STOP,
       7,
       7,
       -1,
       {},
       StopChannel::elect},
      {"Node %d sent ACK to node %d.\n", {id(7), id(3)}, TK::ack_send, 7, Kind::ACK, 7, 3},
      // election runs
      {"Node %d started an election.\n", {id(7)}, TK::election_start},
      {"Node %d %s.\n", {id(7), text(stop)}, TK::stopped_early},
      {"Node %d sent elect msg to %d.\n", {id(7), id(9)}, TK::elect_send, 7, Kind::ELECT, 7, 9},
      {"Node %d %s broadcast_victory.\n", {id(7), text(stop)}, TK::stopped_late},
      {"Node %d is broadcasting a victory to %d.\n", {id(7), id(3)}, TK::victory_send, 7, Kind::VICTORY, 7, 3},
      {"Node %d fails during broadcasting.\n", {id(7)}, TK::broadcast_failed},
      {"Node %d sent role switch messgae.\n", {id(7)}, TK::takeover},
      // the coordinator's tasks
      {"Coordinator %d sent a sync message %s.\n", {id(7), text(heartbeat)}, TK::heartbeat_cycle},
      {"Coordinator %d received a message %s.\n", {id(7), text(elect)}, TK::elect_recv, 7, Kind::ELECT, 3, 7},
      {"Coordinator %d received a message %s.\n", {id(7), text(ack)}, TK::ack_recv, 7, Kind::ACK, 9, 7},
      {"Coordinator %d received a message %s.\n", {id(7), text(victory)}, TK::victory_recv, 7, Kind::VICTORY, 9, 7},
      {"Coordinator %d received a message %s.\n",
       {id(7), text(stop)},
       TK::stop_recv,
       7,
       Kind::STOP,
       7,
       7,
       -1,
       {},
       StopChannel::elect},
      // failures
      {"Node %d failed.\n", {id(7)}, TK::failed},
      {"Node %d fail_during_broadcasting.\n", {id(7)}, TK::fail_during_broadcasting},
  };

  std::set<std::string> written;
  for (const std::string& f : formats_of_calls(source("src/node.cpp"), "event(")) written.insert(f);
  for (const std::string& f : formats_of_calls(source("src/main.cpp"), "log_only(")) written.insert(f);
  EXPECT_GT(written.size(), 20u) << "the event statements were not found in the source";
  std::set<std::string> tested;
  for (const Row& r : rows) {
    tested.insert(r.format);
    const std::string line = rendered(r.format, r.args);
    SCOPED_TRACE(line);
    const trace::Decoded d = trace::decode(line);
    EXPECT_EQ(trace::kind_name(d.kind), trace::kind_name(r.kind));
    EXPECT_EQ(d.node, r.node);
    EXPECT_EQ(message_name(d.msg), message_name(r.msg));
    EXPECT_EQ(d.sender, r.sender);
    EXPECT_EQ(d.receiver, r.receiver);
    EXPECT_EQ(d.other, r.other);
    EXPECT_EQ(state_name(d.state), state_name(r.state));
    EXPECT_EQ(d.channel, r.channel);
    EXPECT_EQ(d.by_coordinator, std::string_view(r.format).starts_with("Coordinator ") && r.msg.has_value());
  }
  for (const std::string& f : written) EXPECT_TRUE(tested.contains(f)) << "a text written with no row here: " << f;
  for (const std::string& f : tested) EXPECT_TRUE(written.contains(f)) << "a row for a text no longer written: " << f;
}

}  // namespace
}  // namespace bully
