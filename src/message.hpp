// The message record that nodes pass, and its constructors.
#pragma once

#include "vocabulary.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace bully {

using NodeId = std::int64_t;

// The empty payload of a heartbeat; prints as "{}".
struct Data {
  friend bool operator==(Data, Data) { return true; }
};

// A payload is a readable text, or the empty Data of a heartbeat.
using Payload = std::variant<std::string, Data>;
std::string_view payload_text(const Payload& p);

struct Message {
  NodeId sender_id = 0;
  Kind message_type = Kind::STOP;
  Payload message;
  // When the constructor built the message; nothing reads it, but it is part
  // of the record so a message is a complete value.
  std::chrono::system_clock::time_point timestamp;
};

// The runtime counts hand-overs of messages by kind.
inline std::size_t hand_over_tag(const Message& m) { return static_cast<std::size_t>(m.message_type); }

Message ELECTMessage(NodeId sender_id, NodeId new_coor_id);
Message ACKMessage(NodeId request_id, NodeId refuse_id);
Message VICTORYMessage(NodeId sender_id, NodeId winner_id);
Message SYNCMessage(NodeId sender_id, Data data);
Message STOPMessage(NodeId sender_id);

}  // namespace bully
