/*
 * Plans what a diagram of one run shows: which nodes get a lane, and which log entries become rows
 * holding an arrow or a mark. plan_diagram runs the steps in a fixed order on one Diagram: the
 * lanes are chosen and heartbeats kept or dropped, the events are then walked in log order to make
 * rows, and a note is worded last from what the first two steps left out. The lane choice reaches
 * the row step as a Plan, which decides whether a message is drawn. mark_class and mark_label
 * later turn the mark of a finished row into text.
 */
#include "diagram.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace trace {
namespace {

// Kinds that send or receive a message give nullopt, since plan_rows draws messages through the
// event's arrow instead. The switch has no default, so a compiler that warns about unhandled
// enumerators can point out a kind added later.
std::optional<MarkKind> mark_of(Kind k) {
  switch (k) {
    case Kind::failed: return MarkKind::failed;
    case Kind::fail_during_broadcasting: return MarkKind::fail_during_broadcasting;
    case Kind::broadcast_failed: return MarkKind::broadcast_failed;
    case Kind::detect: return MarkKind::detect;
    case Kind::follows: return MarkKind::follows;
    case Kind::election_start: return MarkKind::election_start;
    case Kind::stopped_early: return MarkKind::stopped_early;
    case Kind::stopped_late: return MarkKind::stopped_late;
    case Kind::takeover: return MarkKind::takeover;
    case Kind::role_switch: return MarkKind::role_switch;
    case Kind::stop_recv: return MarkKind::stop;
    case Kind::heartbeat_cycle: return MarkKind::cycle;
    case Kind::start:
    case Kind::state:
    case Kind::worker_tasks:
    case Kind::coordinator_tasks:
    case Kind::heartbeat_recv:
    case Kind::elect_send:
    case Kind::elect_recv:
    case Kind::ack_send:
    case Kind::ack_recv:
    case Kind::victory_send:
    case Kind::victory_recv:
    case Kind::unknown:
    case Kind::unparsed: return std::nullopt;
  }
  return std::nullopt;
}

struct Plan {
  std::unordered_set<std::int64_t> lanes;
  bool heartbeats = true;

  bool has(std::int64_t id) const { return lanes.count(id) > 0; }

  // The receiver needs a lane; the sender needs one too unless it is unknown, which a negative id
  // marks. With lanes 1 and 2, a message from 3 to 1 is left out, but one from -1 to 1 is kept.
  bool draws(const Arrow& a) const {
    if (a.kind == bully::Kind::SYNC && !heartbeats) return false;
    return has(a.to) && (a.from < 0 || has(a.from));
  }
};

// Messages from an unknown sender are not counted, because plan_rows turns them into marks.
std::size_t count_arrows(const RunModel& m, const Plan& p) {
  std::size_t n = 0;
  for (const Arrow& a : m.arrows)
    if (a.from >= 0 && p.draws(a)) ++n;
  return n;
}

// Every node a lane, unless the run has more nodes or arrows than the
// diagram draws: then only the nodes that took part in elections, or only
// the key nodes, and then perhaps no heartbeats.
Plan plan_lanes(const RunModel& m, const Limits& limits, Diagram& dg) {
  Plan plan;
  plan.lanes.insert(m.nodes.begin(), m.nodes.end());
  std::size_t arrows = count_arrows(m, plan);
  // Either limit alone sets off the reduction. The limits choose between whole sets of nodes and
  // never trim one: with a limit of 2 lanes, 5 nodes and 3 participants, the key nodes are taken,
  // however many they are.
  if (m.nodes.size() > limits.lanes || arrows > limits.arrows) {
    dg.reduced = true;
    plan.lanes = {m.participants.begin(), m.participants.end()};
    if (plan.lanes.size() > limits.lanes) {
      dg.key_only = true;
      plan.lanes = {m.key_nodes.begin(), m.key_nodes.end()};
    }
    // Fewer lanes mean fewer arrows, so the count is taken again, and heartbeats go only if it is
    // still too high.
    arrows = count_arrows(m, plan);
    if (arrows > limits.arrows) {
      plan.heartbeats = false;
      dg.no_heartbeats = true;
    }
  }
  dg.lanes.assign(plan.lanes.begin(), plan.lanes.end());
  // The set has no order of its own; sorting puts the lanes in ascending order of id.
  std::sort(dg.lanes.begin(), dg.lanes.end());
  return plan;
}

// A row for each message the plan draws, at the entry where it first shows,
// and for each mark on a lane; no more than the limit.
void plan_rows(const RunModel& m, const Plan& plan, const Limits& limits, Diagram& dg) {
  for (std::size_t i = 0; i < m.events.size(); ++i) {
    const Event& ev = m.events[i];
    Row r;
    r.entry = i;
    if (ev.arrow >= 0) {
      const Arrow& a = m.arrows[std::size_t(ev.arrow)];
      // The send and the receive entry of a message share one arrow, and only the entry named by
      // a.row draws it. If that is entry 4, the receipt at entry 7 is skipped.
      if (a.row != i || !plan.draws(a)) continue;
      // There is no lane for the arrow to start from, so the message becomes a mark on the
      // receiver's lane.
      if (a.from < 0) {
        r.mark = MarkKind::unknown_sender;
        r.node = a.to;
      } else {
        r.arrow = ev.arrow;
      }
    } else {
      const auto mk = mark_of(ev.d.kind);
      if (!mk || !plan.has(ev.d.node)) continue;
      // Cycle marks belong to the heartbeats and go when those are left out.
      if (*mk == MarkKind::cycle && !plan.heartbeats) continue;
      r.mark = *mk;
      r.node = ev.d.node;
    }
    // Tested only once a row is known to be drawable, so `cut` means that something was really
    // dropped: with a limit of 3, exactly three rows leave it false and a fourth sets it.
    if (dg.rows.size() == limits.rows) {
      dg.cut = true;
      break;
    }
    dg.rows.push_back(r);
    if (r.arrow >= 0) ++dg.arrows;
  }
}

// What a reduced or cut diagram leaves out, in words.
std::string reduction_note(const RunModel& m, const Limits& limits, const Diagram& dg) {
  std::string note = "This run has " + std::to_string(m.nodes.size()) + " nodes and " +
                     std::to_string(m.arrows.size()) + " messages, more than the diagram draws (" +
                     std::to_string(limits.lanes) + " lanes or " + std::to_string(limits.arrows) + " arrows). ";
  // key_only is set only together with `reduced`, so it has to be tested first.
  if (dg.key_only)
    note += "More than " + std::to_string(limits.lanes) + " nodes took part in elections, so it shows only the " +
            std::to_string(dg.lanes.size()) +
            " nodes that failed, held the coordinator role, announced a victory or had an election "
            "stopped late, and the messages among them. ";
  else if (dg.reduced)
    note += "It shows only the " + std::to_string(dg.lanes.size()) +
            " nodes that took part in elections, failed or held the coordinator role, and the messages "
            "among them. ";
  if (dg.no_heartbeats) note += "Heartbeats are left out. ";
  // Entries count from 0 in the model and from 1 in the note, so a last row at entry 41 reads as
  // log entry 42. Without any rows the note says 0.
  if (dg.cut)
    note += "Only the first " + std::to_string(limits.rows) + " rows are drawn, up to log entry " +
            std::to_string(dg.rows.empty() ? 0 : dg.rows.back().entry + 1) + ". ";
  note += "The report and the JSON cover every entry.";
  return note;
}

}  // namespace

Diagram plan_diagram(const RunModel& m, const Limits& limits) {
  Diagram dg;
  const Plan plan = plan_lanes(m, limits, dg);
  plan_rows(m, plan, limits, dg);
  // Must come last, as the note quotes the number of lanes and the last row. A diagram that was
  // neither reduced nor cut gets no note.
  if (dg.reduced || dg.cut) dg.note = reduction_note(m, limits, dg);
  return dg;
}

std::string_view mark_class(MarkKind k) {
  switch (k) {
    case MarkKind::failed: return "failed";
    case MarkKind::fail_during_broadcasting: return "fail_during_broadcasting";
    // Not the enumerator's name, and one letter away from the class fail_during_broadcasting
    // above; the two stay distinct only through that s.
    case MarkKind::broadcast_failed: return "fails_during_broadcasting";
    case MarkKind::detect: return "detect";
    case MarkKind::follows: return "follows";
    case MarkKind::election_start: return "election_start";
    case MarkKind::stopped_early: return "stopped_early";
    case MarkKind::stopped_late: return "stopped_late";
    case MarkKind::takeover: return "takeover";
    case MarkKind::role_switch: return "role_switch";
    case MarkKind::stop: return "stop";
    case MarkKind::cycle: return "cycle";
    case MarkKind::unknown_sender: return "unknown_sender";
  }
  return "";
}

// The row must come from a plan of this same model, since its entry indexes m.events. It is meant
// for rows with a mark: plan_rows does not set one on a row that holds an arrow.
std::string mark_label(const RunModel& m, const Row& r) {
  const Decoded& d = m.events[r.entry].d;
  switch (r.mark) {
    case MarkKind::failed: return "failed";
    case MarkKind::fail_during_broadcasting: return "fail_during_broadcasting";
    case MarkKind::broadcast_failed: return "fails during broadcasting";
    case MarkKind::detect: return "detected coordinator " + std::to_string(d.other) + " failed";
    case MarkKind::follows: return "follows coordinator " + std::to_string(d.other);
    case MarkKind::election_start: return "starts an election";
    case MarkKind::stopped_early: return "election stopped early";
    case MarkKind::stopped_late: return "election stopped late";
    case MarkKind::takeover: return "takes over as coordinator";
    case MarkKind::role_switch: return "switch role";
    // Every channel other than sync is labelled as the election handler.
    case MarkKind::stop: return d.channel == StopChannel::sync ? "stop (heartbeat watch)" : "stop (election handler)";
    case MarkKind::cycle: return "heartbeat cycle";
    case MarkKind::unknown_sender: return "heartbeat from an unknown sender";
  }
  return "";
}

}  // namespace trace
