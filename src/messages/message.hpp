// The message record that nodes pass, and its constructors. A message is a
// plain value that owns no memory: its text is kept in the record itself, so
// a task that holds one when its runtime drops it (see Runtime::stop) leaves
// nothing behind.
#pragma once

#include "vocabulary.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <variant>

namespace bully {

using NodeId = std::int64_t;

// The empty payload of a heartbeat; prints as "{}".
struct Data {
  friend bool operator==(Data, Data) { return true; }
};

// The text of a payload, up to `capacity` bytes: the longest the nodes write
// ("Request from node %d is refused by node %d." with two ids of 20
// characters) fits. Appending past the end keeps what fits.
class PayloadText {
 public:
  static constexpr std::size_t capacity = 79;
  PayloadText() noexcept : size_(0) {}
  PayloadText(const PayloadText& other) noexcept : size_(other.size_) { std::memcpy(text_, other.text_, size_); }
  PayloadText& operator=(const PayloadText& other) noexcept {
    size_ = other.size_;
    std::memmove(text_, other.text_, size_);
    return *this;
  }
  explicit PayloadText(std::string_view s) noexcept : PayloadText() { append(s); }

  PayloadText& append(std::string_view s) noexcept {
    const std::size_t n = std::min(s.size(), capacity - size_);
    std::memcpy(text_ + size_, s.data(), n);
    size_ = static_cast<unsigned char>(size_ + n);
    return *this;
  }
  PayloadText& append(std::int64_t id) noexcept;
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[capacity];
  unsigned char size_;
};

// A payload is a readable text, or the empty Data of a heartbeat.
using Payload = std::variant<PayloadText, Data>;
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
