#include "message.hpp"

#include "runtime.hpp"

#include <charconv>

namespace bully {

std::string_view payload_text(const Payload& p) {
  if (const auto* text = std::get_if<std::string>(&p)) return *text;
  return "{}";
}

namespace {

// Payloads are built on every election message, so they are assembled by hand
// rather than through a formatting library.
void append_id(std::string& out, NodeId id) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, id);
  (void)ec;
  out.append(buf, end);
}

// Stamped by the runtime's calendar clock, so a simulated run is the same
// in every field each time.
std::chrono::system_clock::time_point stamp_now() {
  using namespace std::chrono;
  const WallTime w = wall_now();
  constexpr std::int64_t last_second = system_clock::duration::max().count() / system_clock::period::den - 1;
  if (w.sec > last_second) return system_clock::time_point::max();
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(w.sec) + nanoseconds(w.nsec)));
}

Message make(NodeId sender, Kind kind, Payload payload) {
  return Message{sender, kind, std::move(payload), stamp_now()};
}

}  // namespace

Message ELECTMessage(NodeId sender_id, NodeId new_coor_id) {
  std::string text = "Elect ";  // "Elect %d as new coordinator."
  append_id(text, new_coor_id);
  text += " as new coordinator.";
  return make(sender_id, Kind::ELECT, std::move(text));
}

Message ACKMessage(NodeId request_id, NodeId refuse_id) {
  std::string text = "Request from node ";  // "Request from node %d is refused by node %d."
  append_id(text, request_id);
  text += " is refused by node ";
  append_id(text, refuse_id);
  text += '.';
  return make(refuse_id, Kind::ACK, std::move(text));
}

Message VICTORYMessage(NodeId sender_id, NodeId winner_id) {
  std::string text = "Node ";  // "Node %d is the new coordinator" (no full stop)
  append_id(text, winner_id);
  text += " is the new coordinator";
  return make(sender_id, Kind::VICTORY, std::move(text));
}

Message SYNCMessage(NodeId sender_id, Data data) { return make(sender_id, Kind::SYNC, data); }

Message STOPMessage(NodeId sender_id) { return make(sender_id, Kind::STOP, std::string("Stop the goroutine")); }

}  // namespace bully
