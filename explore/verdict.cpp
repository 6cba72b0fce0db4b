#include "verdict.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace bully::explore {
namespace {

std::string milliseconds(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

void violate(Verdict& v, Property p, const std::string& words) {
  v.details[static_cast<std::size_t>(p)] = std::string(property_name(p)) + ": " + words;
  v.violated |= 1u << static_cast<int>(p);
}

// Every entry of every run is checked, so the stamp "YYYY/MM/DD HH:MM:SS "
// is read eight bytes at a time: each part says which of its bytes must be
// digits and what the others must be.
constexpr std::size_t stamp_size = 20;

struct StampPart {
  std::uint64_t digits;  // 0xFF at each byte that must be a digit
  std::uint64_t fixed;   // the separators where they stand, 0 at the digits
};

// `shape` is eight bytes of the stamp, 'd' where a digit stands.
constexpr StampPart stamp_part(std::string_view shape) {
  StampPart part{0, 0};
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
    if (shape[i] == 'd')
      part.digits |= std::uint64_t{0xFF} << shift;
    else
      part.fixed |= std::uint64_t{static_cast<unsigned char>(shape[i])} << shift;
  }
  return part;
}

constexpr StampPart stamp_0_7 = stamp_part("dddd/dd/");
constexpr StampPart stamp_8_15 = stamp_part("dd dd:dd");
constexpr StampPart stamp_12_19 = stamp_part("d:dd:dd ");

// A byte is a digit when its high half is 3 and its low half, plus 6, stays
// below 16.
bool stamp_part_holds(const char* at, StampPart part) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0u, low = 0x0F0F0F0F0F0F0F0Fu;
  constexpr std::uint64_t threes = 0x3030303030303030u, sixes = 0x0606060606060606u;
  std::uint64_t x;
  std::memcpy(&x, at, sizeof x);
  return (x & ~part.digits) == part.fixed && (x & high & part.digits) == (threes & part.digits) &&
         (((x & low) + sixes) & high & part.digits) == 0;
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
  const char* const at = e.data();
  if (!stamp_part_holds(at, stamp_0_7) || !stamp_part_holds(at + 8, stamp_8_15) ||
      !stamp_part_holds(at + 12, stamp_12_19))
    return false;
  // The position and text, up to the newline that ends the entry.
  const char* const from = at + stamp_size;
  const char* const last = at + e.size() - 1;
  const auto span = static_cast<std::size_t>(last - from);
  if (std::memchr(from, '\n', span)) return false;
  const auto* colon = static_cast<const char*>(std::memchr(from, ':', span));
  if (!colon || colon == from) return false;
  // The newline at `last` ends the line number and the ": " after it.
  const char* const line = colon + 1;
  const char* end = line;
  while (*end >= '0' && *end <= '9') ++end;
  return end > line && end[0] == ':' && end[1] == ' ';
}

}  // namespace bully::explore
