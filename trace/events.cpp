/*
 * Decodes the text of one log entry into a Decoded record and gives the names of its enumerators.
 * decode picks a family of lines by its opening words and reads the node id; decode_node_line
 * handles what follows "Node N", and receipts of either role go through decode_payload and
 * receipt. A form counts only if the whole text fits it, and text that fits none gives
 * Kind::Unknown instead of an error. Nothing is kept between calls, so entries can be decoded in
 * any order.
 */
#include "events.hpp"

#include <limits>

namespace trace {
namespace {

// A cursor over the text; every step either consumes what it expects or
// leaves the cursor unusable, so a chain of steps reads like the format.
struct Cursor {
  std::string_view s;
  // Once false this stays false, so each alternative form needs a fresh Cursor over the same text.
  bool ok = true;

  bool lit(std::string_view w) {
    // substr clamps to what is left, so a text shorter than `w` simply compares unequal. A failed
    // step does not advance `s`.
    if (!ok || s.substr(0, w.size()) != w) return ok = false;
    s.remove_prefix(w.size());
    return true;
  }
  // Reads an optional minus sign and decimal digits, stopping at the first other character: from
  // "12." it takes 12 and leaves the full stop for the next step. `out` is written only on
  // success.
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
    // No digit was read, as in an empty text or a lone "-".
    if (i == digits) return ok = false;
    // The negation is done unsigned because the magnitude of the lowest int64 value, 2^63, does
    // not fit a positive int64.
    out = neg ? std::int64_t(0 - v) : std::int64_t(v);
    s.remove_prefix(i);
    return true;
  }
  bool end() const { return ok && s.empty(); }
};

// The payload of a received message, as the handlers print it. `dot` tells
// whether one full stop followed the payload (the heartbeat watch's line).
struct Payload {
  MsgKind msg = MsgKind::None;
  // The node the payload's text names as its origin. Heartbeats and stops name nobody, so it stays
  // -1 for them.
  std::int64_t sender = -1;
  std::int64_t addressee = -1;  // ACK: the node whose request was refused
  bool dot = false;
};

// Tries each payload form in turn and writes `out` only when one fits to its last character;
// otherwise it returns false and leaves `out` alone.
bool decode_payload(std::string_view p, Payload& out) {
  if (p == "{}" || p == "{}.") {
    out = {MsgKind::Sync, -1, -1, p.size() == 3};
    return true;
  }
  if (p == "Stop the goroutine" || p == "Stop the goroutine.") {
    out = {MsgKind::Stop, -1, -1, p.back() == '.'};
    return true;
  }
  {
    Cursor c{p};
    std::int64_t a = 0;
    if (c.lit("Elect ") && c.id(a) && c.lit(" as new coordinator.")) {
      // The payload ends with its own full stop; a second one is the watch's.
      if (c.end() || (c.lit(".") && c.end())) {
        // "Elect 3 as new coordinator." gives dot false, and the same text with ".." at its end
        // gives dot true.
        out = {MsgKind::Elect, a, -1, p.size() >= 2 && p.substr(p.size() - 2) == ".."};
        return true;
      }
    }
  }
  {
    Cursor c{p};
    std::int64_t req = 0, ref = 0;
    if (c.lit("Request from node ") && c.id(req) && c.lit(" is refused by node ") && c.id(ref) && c.lit(".")) {
      if (c.end() || (c.lit(".") && c.end())) {
        // The text names the requester first, but the sender of an ACK is the node that refuses:
        // "Request from node 1 is refused by node 3." gives sender 3 and addressee 1.
        out = {MsgKind::Ack, ref, req, p.size() >= 2 && p.substr(p.size() - 2) == ".."};
        return true;
      }
    }
  }
  {
    Cursor c{p};
    std::int64_t w = 0;
    if (c.lit("Node ") && c.id(w) && c.lit(" is the new coordinator")) {
      if (c.end()) {
        out = {MsgKind::Victory, w, -1, false};
        return true;
      }
      // Unlike the election and refusal texts, this payload has no full stop of its own, so a
      // single one already sets dot.
      if (c.lit(".") && c.end()) {
        out = {MsgKind::Victory, w, -1, true};
        return true;
      }
    }
  }
  return false;
}

// Builds the record for a message taken by `node`, which is therefore both the line's owner and
// the receiver. The addressee of an ACK is not carried over.
Decoded receipt(std::int64_t node, const Payload& p, bool by_coordinator) {
  Decoded d;
  d.node = node;
  d.receiver = node;
  d.msg = p.msg;
  d.by_coordinator = by_coordinator;
  switch (p.msg) {
    case MsgKind::Sync: d.kind = Kind::HeartbeatRecv; break;
    case MsgKind::Stop:
      d.kind = Kind::StopRecv;
      // The text of a stop names no sender, so it is recorded as coming from the node itself.
      d.sender = node;
      // The watch ends its line with a full stop, the worker handler does
      // not; the coordinator handler only ever serves the election channel.
      d.channel = (p.dot && !by_coordinator) ? StopChannel::Sync : StopChannel::Elect;
      break;
    case MsgKind::Elect:
      d.kind = Kind::ElectRecv;
      d.sender = p.sender;
      break;
    case MsgKind::Ack:
      d.kind = Kind::AckRecv;
      d.sender = p.sender;
      break;
    case MsgKind::Victory:
      d.kind = Kind::VictoryRecv;
      d.sender = p.sender;
      break;
    // decode_payload never succeeds with None; the case only completes the switch.
    case MsgKind::None: d.kind = Kind::Unknown; break;
  }
  return d;
}

Decoded make(Kind k, std::int64_t node) {
  Decoded d;
  d.kind = k;
  d.node = node;
  return d;
}

// For lines written by the sending side: the line's owner is the sender, where in receipt it is
// the receiver.
Decoded message(Kind k, MsgKind m, std::int64_t from, std::int64_t to) {
  Decoded d;
  d.kind = k;
  d.msg = m;
  d.node = from;
  d.sender = from;
  d.receiver = to;
  return d;
}

// `rest` is what follows the id, with its leading space: "Node 4 failed." arrives as " failed."
// with n = 4.
Decoded decode_node_line(std::string_view rest, std::int64_t n) {
  // Lines that are fixed once the id is known.
  struct Fixed {
    std::string_view tail;
    Kind kind;
  };
  // The tails must match the log byte for byte, including spellings such as "messgae"; correcting
  // one here would turn its lines into Unknown. They are compared whole, so their order does not
  // matter and a tail that begins like a longer one cannot take its place.
  static constexpr Fixed fixed[] = {
      {" started an election.", Kind::ElectionStart},
      {" Stop the goroutine.", Kind::StoppedEarly},
      {" Stop the goroutine broadcast_victory.", Kind::StoppedLate},
      {" fails during broadcasting.", Kind::BroadcastFailed},
      {" sent role switch messgae.", Kind::Takeover},
      {" failed.", Kind::Failed},
      {" fail_during_broadcasting.", Kind::FailDuringBroadcasting},
      {" switch role.", Kind::RoleSwitch},
      {" switch to role.", Kind::RoleSwitch},  // the console wording of the same event
      {" starts to execute worker_tasks.", Kind::WorkerTasks},
      {" starts to execute coordinator_tasks.", Kind::CoordinatorTasks},
  };
  for (const auto& f : fixed)
    if (rest == f.tail) return make(f.kind, n);

  Cursor c{rest};
  std::int64_t to = 0;
  if (c.lit(" received a message ")) {
    Payload p;
    if (decode_payload(c.s, p)) return receipt(n, p, false);
    // The opening words settle that this is a receipt, so an unreadable payload ends the search
    // here, with the node id kept.
    return make(Kind::Unknown, n);
  }
  c = Cursor{rest};
  if (c.lit(" sent elect msg to ") && c.id(to) && c.lit(".") && c.end())
    return message(Kind::ElectSend, MsgKind::Elect, n, to);
  c = Cursor{rest};
  if (c.lit(" sent ACK to node ") && c.id(to) && c.lit(".") && c.end())
    return message(Kind::AckSend, MsgKind::Ack, n, to);
  c = Cursor{rest};
  if (c.lit(" is broadcasting a victory to ") && c.id(to) && c.lit(".") && c.end())
    return message(Kind::VictorySend, MsgKind::Victory, n, to);
  c = Cursor{rest};
  std::int64_t coor = 0;
  if (c.lit(" detected coordinator ") && c.id(coor) && c.lit(" failed.") && c.end()) {
    Decoded d = make(Kind::Detect, n);
    // The line belongs to the node that noticed: "Node 2 detected coordinator 4 failed." gives
    // node 2 and other 4.
    d.other = coor;
    return d;
  }
  return make(Kind::Unknown, n);
}

}  // namespace

Decoded decode(std::string_view text) {
  if (text == kStartBanner) return make(Kind::Start, -1);
  Cursor c{text};
  std::int64_t n = 0;
  // If no id can be read, the text falls through the other forms and ends as Unknown with node -1.
  if (c.lit("Node ") && c.id(n)) return decode_node_line(c.s, n);

  c = Cursor{text};
  if (c.lit("Coordinator ") && c.id(n)) {
    std::string_view rest = c.s;
    if (rest == " sent a sync message {}.") return make(Kind::HeartbeatCycle, n);
    // A coordinator's receipt puts one more full stop after the payload. It is cut off before
    // decoding, so "Stop the goroutine." is decoded as "Stop the goroutine"; a line without it is
    // Unknown.
    if (c.lit(" received a message ") && !c.s.empty() && c.s.back() == '.') {
      Payload p;
      if (decode_payload(c.s.substr(0, c.s.size() - 1), p)) return receipt(n, p, true);
    }
    return make(Kind::Unknown, n);
  }

  c = Cursor{text};
  // The line has two spellings, with and without a colon. The failed first attempt leaves the
  // cursor unusable, so the comma expression renews it before trying the second.
  if ((c.lit("execute Node ") || (c = Cursor{text}, c.lit("execute: Node "))) && c.id(n) && c.lit("'s state: ")) {
    // Each text includes the closing full stop, so equality also proves that nothing follows the
    // state.
    static constexpr std::pair<std::string_view, NodeState> states[] = {
        {"NORMAL.", NodeState::Normal},
        {"SELF_ELECTING.", NodeState::SelfElecting},
        {"BROADCATING.", NodeState::Broadcating},
        {"DOWN.", NodeState::Down},
    };
    for (const auto& [t, st] : states) {
      if (c.s == t) {
        Decoded d = make(Kind::State, n);
        d.state = st;
        return d;
      }
    }
    return make(Kind::Unknown, n);
  }
  return make(Kind::Unknown, -1);
}

std::string_view kind_name(Kind k) {
  // Without a default label, a compiler that warns about unhandled enumerators can point out a
  // Kind added without a name. The return after the switch serves only values outside the
  // enumeration.
  switch (k) {
    case Kind::Start: return "start";
    case Kind::State: return "state";
    case Kind::RoleSwitch: return "role_switch";
    case Kind::WorkerTasks: return "worker_tasks";
    case Kind::CoordinatorTasks: return "coordinator_tasks";
    case Kind::HeartbeatCycle: return "heartbeat_cycle";
    case Kind::HeartbeatRecv: return "heartbeat_recv";
    case Kind::ElectSend: return "elect_send";
    case Kind::ElectRecv: return "elect_recv";
    case Kind::AckSend: return "ack_send";
    case Kind::AckRecv: return "ack_recv";
    case Kind::VictorySend: return "victory_send";
    case Kind::VictoryRecv: return "victory_recv";
    case Kind::StopRecv: return "stop_recv";
    case Kind::ElectionStart: return "election_start";
    case Kind::StoppedEarly: return "election_stopped_early";
    case Kind::StoppedLate: return "election_stopped_late";
    case Kind::Detect: return "detect";
    case Kind::BroadcastFailed: return "fails_during_broadcasting";
    case Kind::Takeover: return "takeover";
    case Kind::Failed: return "failed";
    case Kind::FailDuringBroadcasting: return "fail_during_broadcasting";
    case Kind::Unknown: return "unknown";
    case Kind::Unparsed: return "unparsed";
  }
  return "unknown";
}

// None gives an empty string, as it does in state_name, so a caller can print the result without a
// test.
std::string_view msg_name(MsgKind m) {
  switch (m) {
    case MsgKind::Elect: return "ELECT";
    case MsgKind::Ack: return "ACK";
    case MsgKind::Victory: return "VICTORY";
    case MsgKind::Sync: return "SYNC";
    case MsgKind::Stop: return "STOP";
    case MsgKind::None: break;
  }
  return "";
}

std::string_view state_name(NodeState s) {
  switch (s) {
    case NodeState::Normal: return "NORMAL";
    case NodeState::SelfElecting: return "SELF_ELECTING";
    // Spelled as in the log, and as decode's table of states expects it.
    case NodeState::Broadcating: return "BROADCATING";
    case NodeState::Down: return "DOWN";
    case NodeState::None: break;
  }
  return "";
}

}  // namespace trace
