// What one log entry of a simulation run says, decoded from its text alone.
// Messages and states are the program's own words (src/vocabulary.hpp); the
// kinds of line are the trace tool's.
#pragma once

#include "vocabulary.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace trace {

enum class Kind : std::uint8_t {
  start,                     // the start banner of a run
  state,                     // "execute Node %d's state: %s."
  role_switch,               // "Node %d switch role."
  worker_tasks,              // "Node %d starts to execute worker_tasks."
  coordinator_tasks,         // "Node %d starts to execute coordinator_tasks."
  heartbeat_cycle,           // "Coordinator %d sent a sync message {}."
  heartbeat_recv,            // a heartbeat taken; the sender is not named
  elect_send,                // "Node %d sent elect msg to %d."
  elect_recv,                // receipt of "Elect %d as new coordinator."
  ack_send,                  // "Node %d sent ACK to node %d."
  ack_recv,                  // receipt of "Request from node %d is refused by node %d."
  victory_send,              // "Node %d is broadcasting a victory to %d."
  victory_recv,              // receipt of "Node %d is the new coordinator"
  stop_recv,                 // a stop message taken by a watch or a handler
  election_start,            // "Node %d started an election."
  stopped_early,             // "Node %d Stop the goroutine."
  stopped_late,              // "Node %d Stop the goroutine broadcast_victory."
  detect,                    // "Node %d detected coordinator %d failed."
  follows,                   // "Node %d follows coordinator %d."
  broadcast_failed,          // "Node %d fails during broadcasting."
  takeover,                  // "Node %d sent role switch messgae."
  failed,                    // "Node %d failed."
  fail_during_broadcasting,  // "Node %d fail_during_broadcasting."
  unknown,                   // a well-formed entry whose text is none of the above
  unparsed,                  // not an entry at all: torn or foreign line
};

// Which channel a stop message was taken from, as far as the text tells.
enum class StopChannel : std::uint8_t { none, sync, elect };

struct Decoded {
  Kind kind = Kind::unknown;
  std::optional<bully::Kind> msg;     // the message the line is about, if any
  std::int64_t node = -1;             // whose line it is
  std::int64_t sender = -1;           // messages: who sent it, when the text says
  std::int64_t receiver = -1;         // messages: who took it
  std::int64_t other = -1;            // detect: the coordinator declared failed; follows: the one now named
  std::optional<bully::State> state;  // Kind::state: the state reported
  StopChannel channel = StopChannel::none;
  bool by_coordinator = false;  // the receipt was written by a coordinator handler
};

// Decodes the message text of an entry (after "file:line: ").
Decoded decode(std::string_view text);

inline constexpr std::string_view kStartBanner = "===============START===============";

std::string_view kind_name(Kind k);

}  // namespace trace
