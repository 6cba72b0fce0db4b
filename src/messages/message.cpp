#include "message.hpp"

#include "clock.hpp"

#include <charconv>

namespace bully {

std::string_view payload_text(const Payload& p) {
  if (const auto* text = std::get_if<PayloadText>(&p)) return text->view();
  return "{}";
}

// Payloads are built on every election message, so they are assembled by hand
// rather than through a formatting library.
PayloadText& PayloadText::append(std::int64_t id) noexcept {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, id);
  (void)ec;
  return append(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

namespace {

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
  PayloadText text("Elect ");  // "Elect %d as new coordinator."
  text.append(new_coor_id).append(" as new coordinator.");
  return make(sender_id, Kind::ELECT, text);
}

Message ACKMessage(NodeId request_id, NodeId refuse_id) {
  PayloadText text("Request from node ");  // "Request from node %d is refused by node %d."
  text.append(request_id).append(" is refused by node ").append(refuse_id).append(".");
  return make(refuse_id, Kind::ACK, text);
}

Message VICTORYMessage(NodeId sender_id, NodeId winner_id) {
  PayloadText text("Node ");  // "Node %d is the new coordinator" (no full stop)
  text.append(winner_id).append(" is the new coordinator");
  return make(sender_id, Kind::VICTORY, text);
}

Message SYNCMessage(NodeId sender_id, Data data) { return make(sender_id, Kind::SYNC, data); }

Message STOPMessage(NodeId sender_id) { return make(sender_id, Kind::STOP, PayloadText("Stop the goroutine")); }

}  // namespace bully
