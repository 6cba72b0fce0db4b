// What one log entry of a simulation run says, decoded from its text alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace trace {

enum class Kind : std::uint8_t {
  Start,                   // the start banner of a run
  State,                   // "execute Node %d's state: %s."
  RoleSwitch,              // "Node %d switch role."
  WorkerTasks,             // "Node %d starts to execute worker_tasks."
  CoordinatorTasks,        // "Node %d starts to execute coordinator_tasks."
  HeartbeatCycle,          // "Coordinator %d sent a sync message {}."
  HeartbeatRecv,           // a heartbeat taken; the sender is not named
  ElectSend,               // "Node %d sent elect msg to %d."
  ElectRecv,               // receipt of "Elect %d as new coordinator."
  AckSend,                 // "Node %d sent ACK to node %d."
  AckRecv,                 // receipt of "Request from node %d is refused by node %d."
  VictorySend,             // "Node %d is broadcasting a victory to %d."
  VictoryRecv,             // receipt of "Node %d is the new coordinator"
  StopRecv,                // a stop message taken by a watch or a handler
  ElectionStart,           // "Node %d started an election."
  StoppedEarly,            // "Node %d Stop the goroutine."
  StoppedLate,             // "Node %d Stop the goroutine broadcast_victory."
  Detect,                  // "Node %d detected coordinator %d failed."
  BroadcastFailed,         // "Node %d fails during broadcasting."
  Takeover,                // "Node %d sent role switch messgae."
  Failed,                  // "Node %d failed."
  FailDuringBroadcasting,  // "Node %d fail_during_broadcasting."
  Unknown,                 // a well-formed entry whose text is none of the above
  Unparsed,                // not an entry at all: torn or foreign line
};

enum class MsgKind : std::uint8_t { None, Elect, Ack, Victory, Sync, Stop };

// Which channel a stop message was taken from, as far as the text tells.
enum class StopChannel : std::uint8_t { None, Sync, Elect };

enum class NodeState : std::uint8_t { None, Normal, SelfElecting, Broadcating, Down };

struct Decoded {
  Kind kind = Kind::Unknown;
  MsgKind msg = MsgKind::None;
  std::int64_t node = -1;      // whose line it is
  std::int64_t sender = -1;    // messages: who sent it, when the text says
  std::int64_t receiver = -1;  // messages: who took it
  std::int64_t other = -1;     // Detect: the coordinator declared failed
  NodeState state = NodeState::None;
  StopChannel channel = StopChannel::None;
  bool by_coordinator = false;  // the receipt was written by a coordinator handler
};

// Decodes the message text of an entry (after "file:line: ").
Decoded decode(std::string_view text);

inline constexpr std::string_view kStartBanner = "===============START===============";

std::string_view kind_name(Kind k);
std::string_view msg_name(MsgKind m);
std::string_view state_name(NodeState s);

}  // namespace trace
