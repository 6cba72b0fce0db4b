// The words nodes use: message kinds, node states and roles, and the exact
// texts they print as (State::BROADCASTING prints "BROADCATING", spelled as
// users know it). Header only,
// so that bully-trace reads logs with the same words the program writes.
#pragma once

#include <string_view>

namespace bully {

enum class Kind { ELECT, ACK, VICTORY, SYNC, STOP };
enum class State { NORMAL, SELF_ELECTING, BROADCASTING, DOWN };
enum class Role { WORKER, COORDINATOR };

constexpr std::string_view to_text(Kind k) {
  switch (k) {
    case Kind::ELECT: return "ELECT";
    case Kind::ACK: return "ACK";
    case Kind::VICTORY: return "VICTORY";
    case Kind::SYNC: return "SYNC";
    case Kind::STOP: return "STOP";
  }
  return "?";
}

constexpr std::string_view to_text(State s) {
  switch (s) {
    case State::NORMAL: return "NORMAL";
    case State::SELF_ELECTING: return "SELF_ELECTING";
    case State::BROADCASTING: return "BROADCATING";
    case State::DOWN: return "DOWN";
  }
  return "?";
}

constexpr std::string_view to_text(Role r) {
  switch (r) {
    case Role::WORKER: return "WORKER";
    case Role::COORDINATOR: return "COORDINATOR";
  }
  return "?";
}

}  // namespace bully
