/*
 * Turns a finished run's recording into the story for its page. story_of goes through the
 * properties the outcome violates, asks first_break for the moment each one broke, and has
 * entry_at turn that moment into a log entry. The clause histories must be in time order, since
 * the searches stop at the first flip that fits.
 */
#include "replay_story.hpp"

#include "reduction.hpp"

#include <algorithm>

namespace bully::explore {
namespace {

// Whether a clause held at moment `t`, after the changes up to it.
bool holds_at(const std::vector<Recording::Flip>& flips, Duration t) {
  bool holds = false;
  for (const Recording::Flip& f : flips) {
    if (f.at > t) break;
    holds = f.holds;
  }
  return holds;
}

std::optional<Duration> clause_break(const Promise& p, const Facts& f, const std::vector<Recording::Flip>& flips) {
  if (!p.bounded) {
    // Judged only by how the run ended: from when it stopped holding for good.
    if (flips.empty() || flips.back().holds) return std::nullopt;
    // A flip is recorded only on a change, so a last flip to false marks where the final stretch
    // of not holding began.
    return flips.back().at;
  }
  const Duration judged = f.last_failure.value_or(Duration{0}) + p.settle_bound;
  // The run ended before the bound fell due, so only its ending can be judged, as in the unbounded
  // case.
  if (judged > f.end) return flips.empty() || flips.back().holds ? std::nullopt : std::optional(flips.back().at);
  if (!holds_at(flips, judged)) return judged;
  // The clause held at the bound, so the first later flip to false is the break, even if it held
  // again afterwards.
  for (const Recording::Flip& fl : flips)
    if (fl.at > judged && !fl.holds) return fl.at;
  return std::nullopt;
}

}  // namespace

std::optional<Duration> first_break(const Setup& setup, const Facts& f, Property property,
                                    const std::vector<Recording::Flip>& flips) {
  const Promise p = promise(setup);
  switch (property) {
    case Property::stuck:
      if (f.stalls > 0) return f.first_stall;
      return f.longest_send_wait > stuck_bound(setup, p) ? std::optional(f.end) : std::nullopt;
    case Property::whole_log: return std::nullopt;  // an entry, not a moment: see story_of
    case Property::agreement:
    case Property::names:
    case Property::normal: return clause_break(p, f, flips);
  }
  return std::nullopt;
}

std::size_t entry_at(const Recording& r, Duration moment) {
  // With events at 0, 5, 5 and 9 ms, a moment of 5 ms finds index 1, the first of the equals, and
  // gives entry 2; 6 ms gives entry 4.
  const auto it = std::lower_bound(r.event_times.begin(), r.event_times.end(), moment);
  return static_cast<std::size_t>(it - r.event_times.begin()) + 1;
}

trace::Story story_of(const Setup& setup, const std::string& command, const Outcome& o, const Recording& record,
                      const RunChoices* choices) {
  trace::Story s;
  s.command = command;
  s.mends_off = mends_off(setup.config.mends);
  if (choices)
    for (const ChoicePoint& p : choices->points)
      if (p.taken != 0 && !p.draw) s.departures.push_back({p.events + 1, "", departure_words(p)});
  for (int i = 0; i < property_count; ++i) {
    const Property p = static_cast<Property>(i);
    if (!o.violates(p)) continue;
    std::size_t entry = 0;
    if (p == Property::whole_log) {
      entry = record.bad_event ? *record.bad_event + 1 : record.event_times.size();
    } else {
      // These indexes must match the order in which Settling fills flips; stuck also gets 2, but
      // first_break reads no flips for it.
      const std::size_t clause = p == Property::agreement ? 0 : p == Property::names ? 1 : 2;
      const auto at = first_break(setup, record.facts, p, record.flips[clause]);
      entry = at ? entry_at(record, *at) : record.event_times.size();
    }
    // The verdict's words begin with the property's name, which the mark says.
    std::string words = o.details[static_cast<std::size_t>(i)];
    if (const std::string head = std::string(property_name(p)) + ": "; words.rfind(head, 0) == 0)
      words.erase(0, head.size());
    s.breaks.push_back({entry, property_name(p), words});
  }
  return s;
}

}  // namespace bully::explore
