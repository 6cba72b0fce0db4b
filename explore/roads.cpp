/*
 * Collects the first violation of each property broken in each row and, when asked, shrinks it
 * through reduce. A road keeps only a row index, not the row, so replay_options, choices and
 * roads_text must be given the summary that find_roads read, with its rows in the same order, to
 * look up the setup and seed again.
 */
#include "roads.hpp"

#include "plural.hpp"
#include "setup_options.hpp"

namespace bully::explore {

std::string Road::replay_options(const Summary& s) const {
  // A reduction that was asked for but not found falls through to the row's first violating run,
  // so there are replay options either way.
  if (reduced && reduction.found) return reduction.replay;
  const Row& r = s.rows[row];
  std::string o = setup_options(r.setup) + " -replay " + std::to_string(r.violations[std::size_t(property)].first_seed);
  if (const Choices c = choices(s); !c.empty()) o += " -choices " + choices_text(c);
  return o;
}

Choices Road::choices(const Summary& s) const {
  if (reduced && reduction.found) return reduction.choices;
  const Row& r = s.rows[row];
  // Only the delays policy replays from a list of choices; for the others the empty list makes
  // replay_options leave out -choices, and the seed alone names the run.
  return r.setup.schedule == Policy::delays ? r.violations[std::size_t(property)].first_choices : Choices{};
}

std::vector<Road> find_roads(const Summary& s, bool reduce_them, const GuidedRunFn& guided) {
  std::vector<Road> roads;
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const Row& r = s.rows[i];
    for (int p = 0; p < property_count; ++p) {
      const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
      if (v.runs == 0) continue;
      Road road{i, static_cast<Property>(p), reduce_them, {}, {}};
      if (reduce_them) road.reduction = reduce(r.setup, v.first_seed, v.first_choices, road.property, guided);
      roads.push_back(std::move(road));
    }
  }
  return roads;
}

std::string roads_text(const Summary& s, const std::vector<Road>& roads) {
  std::string out;
  for (const Road& road : roads) {
    if (!road.reduced) continue;
    const Row& r = s.rows[road.row];
    const PropertyCount& v = r.violations[static_cast<std::size_t>(road.property)];
    const Reduction& red = road.reduction;
    out += "  " + std::string(property_name(road.property)) + ", " + setup_options(r.setup) + ", " +
           (r.setup.schedule == Policy::delays ? "schedule " + choices_text(v.first_choices)
                                               : "seed " + std::to_string(v.first_seed)) +
           ": ";
    if (!red.found) {
      out += "could not be reduced (its choices, replayed, no longer break it)\n";
      continue;
    }
    out += plural(red.departures.size(), "departure", "departures") + " from first in, first out (" +
           plural(red.replays, "replay", "replays") + ")\n";
    for (const ChoicePoint& d : red.departures) out += "    " + departure_words(d) + "\n";
    out += "    replay: bully-explore " + red.replay + "\n";
  }
  // The heading is added only once some road has text, so the result stays empty when no reduction
  // was asked for.
  return out.empty() ? out : "\nThe smallest roads (each first violation, reduced):\n" + out;
}

}  // namespace bully::explore
