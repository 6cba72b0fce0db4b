/*
 * Matches the text of one log entry against the fixed sentences a run prints and returns what it
 * says as a Decoded. decode chooses by the opening words; node lines go on to decode_node_line,
 * and what a receipt quotes goes through decode_payload and then receipt. Each form must match to
 * its last character, and text that fits none comes back as Kind::unknown, with the node id kept
 * if one was read. Calls share no changing state, so entries can be decoded in any order.
 */
#include "events.hpp"

#include <limits>

namespace trace {
namespace {

// A cursor over the text; every step either consumes what it expects or
// leaves the cursor unusable, so a chain of steps reads like the format.
struct Cursor {
  std::string_view s;
  bool ok = true;

  // substr shortens the count to what is left, so text shorter than w simply compares unequal.
  bool lit(std::string_view w) {
    if (!ok || s.substr(0, w.size()) != w) return ok = false;
    s.remove_prefix(w.size());
    return true;
  }
  // Writes out only on success; the digits are taken greedily, so the literal after an id must not
  // begin with one.
  bool id(std::int64_t& out) {
    if (!ok) return false;
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && s[i] == '-') {
      neg = true;
      ++i;
    }
    std::size_t digits = i;
    std::uint64_t v = 0;
    constexpr std::uint64_t lim = std::numeric_limits<std::int64_t>::max();
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + std::uint64_t(s[i] - '0');
      if (v > lim + (neg ? 1 : 0)) return ok = false;
      ++i;
    }
    // Refuses an empty number, including a lone minus sign.
    if (i == digits) return ok = false;
    // Negating while still unsigned avoids signed overflow for the lowest id: 0 -
    // 9223372036854775808 wraps to the same bits, which convert to the minimum.
    out = neg ? std::int64_t(0 - v) : std::int64_t(v);
    s.remove_prefix(i);
    return true;
  }
  bool end() const { return ok && s.empty(); }
};

// The payload of a received message, as the handlers print it. `dot` tells
// whether one full stop followed the payload (the heartbeat watch's line).
struct Payload {
  bully::Kind msg = bully::Kind::SYNC;
  // Stays -1 for heartbeats and stops, whose text names nobody.
  std::int64_t sender = -1;
  std::int64_t addressee = -1;  // ACK: the node whose request was refused
  bool dot = false;
};

// Tries each wording with a fresh cursor and writes out only when the whole payload fits, so on
// false the caller's Payload is unchanged.
bool decode_payload(std::string_view p, Payload& out) {
  if (p == "{}" || p == "{}.") {
    out = {bully::Kind::SYNC, -1, -1, p.size() == 3};
    return true;
  }
  if (p == "Stop the goroutine" || p == "Stop the goroutine.") {
    out = {bully::Kind::STOP, -1, -1, p.back() == '.'};
    return true;
  }
  {
    Cursor c{p};
    std::int64_t a = 0;
    if (c.lit("Elect ") && c.id(a) && c.lit(" as new coordinator.")) {
      // The payload ends with its own full stop; a second one is the watch's.
      if (c.end() || (c.lit(".") && c.end())) {
        // "Elect 5 as new coordinator." gives sender 5 without dot; with ".." at the end dot is
        // true. A single stop must not set it, since it belongs to the message.
        out = {bully::Kind::ELECT, a, -1, p.size() >= 2 && p.substr(p.size() - 2) == ".."};
        return true;
      }
    }
  }
  {
    Cursor c{p};
    std::int64_t req = 0, ref = 0;
    if (c.lit("Request from node ") && c.id(req) && c.lit(" is refused by node ") && c.id(ref) && c.lit(".")) {
      if (c.end() || (c.lit(".") && c.end())) {
        // The ids swap roles here: "Request from node 2 is refused by node 5." was sent by 5, the
        // refusing node, to 2.
        out = {bully::Kind::ACK, ref, req, p.size() >= 2 && p.substr(p.size() - 2) == ".."};
        return true;
      }
    }
  }
  {
    Cursor c{p};
    std::int64_t w = 0;
    // This wording has no full stop of its own, so unlike the two above, one stop is enough to set
    // dot.
    if (c.lit("Node ") && c.id(w) && c.lit(" is the new coordinator")) {
      if (c.end()) {
        out = {bully::Kind::VICTORY, w, -1, false};
        return true;
      }
      if (c.lit(".") && c.end()) {
        out = {bully::Kind::VICTORY, w, -1, true};
        return true;
      }
    }
  }
  return false;
}

// Builds the receiving side of a message: the node whose line it is becomes the receiver, and the
// sender comes from the payload where that names one.
Decoded receipt(std::int64_t node, const Payload& p, bool by_coordinator) {
  Decoded d;
  d.node = node;
  d.receiver = node;
  d.msg = p.msg;
  d.by_coordinator = by_coordinator;
  switch (p.msg) {
    // The sender stays -1; the run model works it out later from the coordinators' cycle lines.
    case bully::Kind::SYNC: d.kind = Kind::heartbeat_recv; break;
    case bully::Kind::STOP:
      d.kind = Kind::stop_recv;
      // A stop names no sender, so the node counts as its own.
      d.sender = node;
      // The watch ends its line with a full stop, the worker handler does
      // not; the coordinator handler only ever serves the election channel.
      d.channel = (p.dot && !by_coordinator) ? StopChannel::sync : StopChannel::elect;
      break;
    case bully::Kind::ELECT:
      d.kind = Kind::elect_recv;
      d.sender = p.sender;
      break;
    case bully::Kind::ACK:
      d.kind = Kind::ack_recv;
      d.sender = p.sender;
      break;
    case bully::Kind::VICTORY:
      d.kind = Kind::victory_recv;
      d.sender = p.sender;
      break;
  }
  return d;
}

Decoded make(Kind k, std::int64_t node) {
  Decoded d;
  d.kind = k;
  d.node = node;
  return d;
}

// Builds the sending side, so node and sender are the same id. msg must be set, because the run
// model dereferences it when it pairs this line with its receipt.
Decoded message(Kind k, bully::Kind m, std::int64_t from, std::int64_t to) {
  Decoded d;
  d.kind = k;
  d.msg = m;
  d.node = from;
  d.sender = from;
  d.receiver = to;
  return d;
}

// rest is what follows "Node <id>", leading space included. Tails without a second id are compared
// first, then the forms that carry a payload or another id.
Decoded decode_node_line(std::string_view rest, std::int64_t n) {
  // Lines that are fixed once the id is known.
  struct Fixed {
    std::string_view tail;
    Kind kind;
  };
  // The tails must stay spelled as the run prints them, "messgae" included; a corrected spelling
  // would turn those lines into Kind::unknown.
  static constexpr Fixed fixed[] = {
      {" started an election.", Kind::election_start},
      {" Stop the goroutine.", Kind::stopped_early},
      {" Stop the goroutine broadcast_victory.", Kind::stopped_late},
      {" fails during broadcasting.", Kind::broadcast_failed},
      {" sent role switch messgae.", Kind::takeover},
      {" failed.", Kind::failed},
      {" fail_during_broadcasting.", Kind::fail_during_broadcasting},
      {" switch role.", Kind::role_switch},
      {" switch to role.", Kind::role_switch},  // the console wording of the same event
      {" starts to execute worker_tasks.", Kind::worker_tasks},
      {" starts to execute coordinator_tasks.", Kind::coordinator_tasks},
  };
  for (const auto& f : fixed)
    if (rest == f.tail) return make(f.kind, n);

  Cursor c{rest};
  std::int64_t to = 0;
  // No other form begins this way, so a payload that cannot be read settles the line as unknown at
  // once.
  if (c.lit(" received a message ")) {
    Payload p;
    if (decode_payload(c.s, p)) return receipt(n, p, false);
    return make(Kind::unknown, n);
  }
  // Each attempt starts from a new cursor, because a failed one stays failed and may already have
  // consumed part of the text.
  c = Cursor{rest};
  if (c.lit(" sent elect msg to ") && c.id(to) && c.lit(".") && c.end())
    return message(Kind::elect_send, bully::Kind::ELECT, n, to);
  c = Cursor{rest};
  if (c.lit(" sent ACK to node ") && c.id(to) && c.lit(".") && c.end())
    return message(Kind::ack_send, bully::Kind::ACK, n, to);
  c = Cursor{rest};
  if (c.lit(" is broadcasting a victory to ") && c.id(to) && c.lit(".") && c.end())
    return message(Kind::victory_send, bully::Kind::VICTORY, n, to);
  c = Cursor{rest};
  std::int64_t coor = 0;
  if (c.lit(" detected coordinator ") && c.id(coor) && c.lit(" failed.") && c.end()) {
    Decoded d = make(Kind::detect, n);
    d.other = coor;
    return d;
  }
  c = Cursor{rest};
  if (c.lit(" follows coordinator ") && c.id(coor) && c.lit(".") && c.end()) {
    Decoded d = make(Kind::follows, n);
    d.other = coor;
    return d;
  }
  return make(Kind::unknown, n);
}

}  // namespace

Decoded decode(std::string_view text) {
  if (text == kStartBanner) return make(Kind::start, -1);
  Cursor c{text};
  std::int64_t n = 0;
  if (c.lit("Node ") && c.id(n)) return decode_node_line(c.s, n);

  c = Cursor{text};
  if (c.lit("Coordinator ") && c.id(n)) {
    std::string_view rest = c.s;
    if (rest == " sent a sync message {}.") return make(Kind::heartbeat_cycle, n);
    // Exactly one closing full stop is taken off before the payload is read. "Coordinator 4
    // received a message Elect 2 as new coordinator.." leaves "Elect 2 as new coordinator.", which
    // decodes to sender 2.
    if (c.lit(" received a message ") && !c.s.empty() && c.s.back() == '.') {
      Payload p;
      if (decode_payload(c.s.substr(0, c.s.size() - 1), p)) return receipt(n, p, true);
    }
    return make(Kind::unknown, n);
  }

  c = Cursor{text};
  // Both openings are accepted; the comma expression restarts the cursor, which the failed first
  // attempt has made unusable.
  if ((c.lit("execute Node ") || (c = Cursor{text}, c.lit("execute: Node "))) && c.id(n) && c.lit("'s state: ")) {
    for (const bully::State st :
         {bully::State::NORMAL, bully::State::SELF_ELECTING, bully::State::BROADCASTING, bully::State::DOWN}) {
      const std::string_view name = bully::to_text(st);
      // The length check allows for the name and one full stop only, so a state whose name merely
      // begins the text cannot match.
      if (c.s.size() == name.size() + 1 && c.s.starts_with(name) && c.s.back() == '.') {
        Decoded d = make(Kind::state, n);
        d.state = st;
        return d;
      }
    }
    return make(Kind::unknown, n);
  }
  // Without an id the node is -1, which the run model does not count as a node seen.
  return make(Kind::unknown, -1);
}

// The names are not always the enumerators: stopped_early, stopped_late and broadcast_failed have
// longer or different ones. The return after the switch serves values outside the enum.
std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::start: return "start";
    case Kind::state: return "state";
    case Kind::role_switch: return "role_switch";
    case Kind::worker_tasks: return "worker_tasks";
    case Kind::coordinator_tasks: return "coordinator_tasks";
    case Kind::heartbeat_cycle: return "heartbeat_cycle";
    case Kind::heartbeat_recv: return "heartbeat_recv";
    case Kind::elect_send: return "elect_send";
    case Kind::elect_recv: return "elect_recv";
    case Kind::ack_send: return "ack_send";
    case Kind::ack_recv: return "ack_recv";
    case Kind::victory_send: return "victory_send";
    case Kind::victory_recv: return "victory_recv";
    case Kind::stop_recv: return "stop_recv";
    case Kind::election_start: return "election_start";
    case Kind::stopped_early: return "election_stopped_early";
    case Kind::stopped_late: return "election_stopped_late";
    case Kind::detect: return "detect";
    case Kind::follows: return "follows";
    case Kind::broadcast_failed: return "fails_during_broadcasting";
    case Kind::takeover: return "takeover";
    case Kind::failed: return "failed";
    case Kind::fail_during_broadcasting: return "fail_during_broadcasting";
    case Kind::unknown: return "unknown";
    case Kind::unparsed: return "unparsed";
  }
  return "unknown";
}

}  // namespace trace
