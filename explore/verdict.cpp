#include "verdict.hpp"

#include <algorithm>

namespace bully::explore {
namespace {

std::string milliseconds(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

void violate(Verdict& v, Property p, const std::string& words) {
  v.details[static_cast<std::size_t>(p)] = std::string(property_name(p)) + ": " + words;
  v.violated |= 1u << static_cast<int>(p);
}

bool digits(std::string_view s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A clause that held at the end: whether it came to hold late, measured from
// the last failure (it may have held since before it).
std::optional<Duration> late(Duration since, Duration from, const Promise& p) {
  const Duration took = std::max(since, from) - from;
  if (p.bounded && took > p.settle_bound) return took;
  return std::nullopt;
}

std::string too_late(const std::string& what, Duration took, const Promise& p) {
  return what + " for good only " + milliseconds(took) + " after the last failure (bound " +
         milliseconds(p.settle_bound) + ")";
}

}  // namespace

const char* property_name(Property p) {
  switch (p) {
    case Property::stuck: return "stuck";
    case Property::agreement: return "agreement";
    case Property::names: return "names";
    case Property::normal: return "normal";
    case Property::whole_log: return "whole-log";
  }
  return "?";
}

Duration stuck_bound(const Setup& s, const Promise& p) {
  return times(10, std::max({s.config.timeout, s.config.sync_interval, p.cycle, p.broadcast, s.event_cost,
                             s.hand_over_cost, Duration(1ms)}));
}

namespace {

// stuck: every task waited with no timer pending, or a send waited past
// the bound.
void judge_stuck(Verdict& v, const Setup& setup, const Promise& p, const Facts& f, NodeId highest) {
  const Duration bound = stuck_bound(setup, p);
  // Once every task waits with no timer pending, nothing changes any more:
  // a freeze, unless every node had failed, and then there is nothing left
  // to do (a lone coordinator that failed, with no watch of its own).
  if (f.stalls > 0 && highest >= 0)
    violate(v, Property::stuck, "every task waited with no timer pending, from " + milliseconds(f.first_stall));
  else if (f.longest_send_wait > bound)
    violate(v, Property::stuck,
            "a send waited " + milliseconds(f.longest_send_wait) + f.longest_send_where + " (bound " +
                milliseconds(bound) + ")");
}

// agreement, names and normal (where judged): how a run with a live node,
// not cut off, ended, and when each clause came to hold.
void judge_ending(Verdict& v, const Promise& p, const Facts& f, NodeId highest) {
  std::string coordinators, elsewhere, not_normal;
  int live_coordinators = 0;
  bool highest_coordinates = false;
  for (const Facts::NodeAtEnd& n : f.nodes) {
    if (n.state == State::DOWN) continue;
    if (n.role == Role::COORDINATOR) {
      ++live_coordinators;
      highest_coordinates = highest_coordinates || n.id == highest;
      coordinators += (coordinators.empty() ? "" : ", ") + std::to_string(n.id);
    }
    if (n.coordinator_id != highest)
      elsewhere +=
          (elsewhere.empty() ? "" : ", ") + std::to_string(n.id) + " (names " + std::to_string(n.coordinator_id) + ")";
    if (n.state != State::NORMAL)
      not_normal +=
          (not_normal.empty() ? "" : ", ") + std::to_string(n.id) + " (" + std::string(to_text(n.state)) + ")";
  }
  const std::string node = "node " + std::to_string(highest);
  const Duration from = f.last_failure.value_or(Duration{0});
  Duration settled{0};
  bool all_hold = true;
  // One clause: it must hold at the end, and (in a bounded configuration)
  // have come to hold within the bound.
  const auto clause = [&](Property prop, bool holds_at_end, const std::optional<Duration>& since,
                          const std::string& at_end, const std::string& what) {
    if (!holds_at_end || !since) {
      violate(v, prop, at_end);
      all_hold = false;
      return;
    }
    settled = std::max(settled, std::max(*since, from) - from);
    if (const auto took = late(*since, from, p)) violate(v, prop, too_late(what, *took, p));
  };
  clause(Property::agreement, live_coordinators == 1 && highest_coordinates, f.agreement_since,
         std::to_string(live_coordinators) + " live coordinators (" + (coordinators.empty() ? "none" : coordinators) +
             "), highest live node " + std::to_string(highest),
         "agreed");
  clause(Property::names, elsewhere.empty(), f.names_since,
         "live nodes naming another node than " + node + ": " + elsewhere, "every live node named " + node);
  if (p.normal_judged)
    clause(Property::normal, not_normal.empty(), f.normal_since, "live nodes not NORMAL at the end: " + not_normal,
           "every live node was NORMAL");
  if (all_hold) v.settled = settled;
}

}  // namespace

Verdict judge(const Setup& setup, const Promise& p, const Facts& f) {
  Verdict v;

  NodeId highest = -1;
  for (const Facts::NodeAtEnd& n : f.nodes)
    if (n.state != State::DOWN) highest = std::max(highest, n.id);

  judge_stuck(v, setup, p, f, highest);
  if (!f.bad_entry.empty()) violate(v, Property::whole_log, "entry " + f.bad_entry);

  // How the run ended.
  if (f.cut_off || highest < 0) return v;
  judge_ending(v, p, f, highest);
  return v;
}

bool well_formed(std::string_view e) {
  if (e.size() < 21 || e.back() != '\n') return false;
  if (e.find('\n') != e.size() - 1) return false;
  if (!digits(e, 0, 4) || e[4] != '/' || !digits(e, 5, 2) || e[7] != '/' || !digits(e, 8, 2) || e[10] != ' ' ||
      !digits(e, 11, 2) || e[13] != ':' || !digits(e, 14, 2) || e[16] != ':' || !digits(e, 17, 2) || e[19] != ' ')
    return false;
  const std::string_view rest = e.substr(20);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::size_t i = colon + 1;
  const std::size_t line_start = i;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  return i > line_start && rest.substr(i, 2) == ": ";
}

}  // namespace bully::explore
