/*
 * Groups a summary's rows into curves and boils histograms down to three numbers. cost_curves
 * passes over rows that one_failure rejects, then gathers the rest under a key, the row's setup
 * with its node count blanked out, so that rows with equal keys share a curve. A curve left with a
 * single row is dropped. The curves hold pointers into the summary's rows, so the summary must
 * outlive them and its rows must not move meanwhile.
 */
#include "cost_curves.hpp"

#include "duration_text.hpp"
#include "summary_table.hpp"

#include <algorithm>

namespace bully::explore {
namespace {

bool one_failure(const Setup& s) {
  const Config& c = s.config;
  return c.fail_coordinator && !c.fail_worker && !c.fail_coor_during_broadcasting &&
         !c.fail_worker_during_broadcasting && c.crashes == 0;
}

// A setup with its node count and what is derived from it left out: the
// simulated time and the event cap, when they are the defaults of its count.
Setup without_count(Setup s) {
  if (s.run_for == default_run_for(s)) s.run_for = Duration{0};
  if (s.event_cap == default_event_cap(s)) s.event_cap = 0;
  // Cleared last, since the defaults compared above are worked out from the setup while it still
  // has its own count.
  s.config.num_nodes = 0;
  return s;
}

std::string mends_name(const Setup& s) {
  const std::string off = mends_off(s.config.mends);
  if (off.empty()) return "mends on";
  return off == mends_off(plain_rules()) ? "plain rules" : "without " + off;
}

template <class Map>
Spread spread_of(const Map& h) {
  Spread sp;
  std::uint64_t runs = 0;
  for (const auto& [v, n] : h) runs += n;
  if (runs == 0) return sp;
  sp.least = double(h.begin()->first);
  sp.most = double(h.rbegin()->first);
  std::uint64_t seen = 0;
  for (const auto& [v, n] : h) {
    seen += n;
    // The first value at which half the runs are reached, doubled to stay in integers. Of {3: 1,
    // 5: 2, 9: 1} the running counts are 1, 3, 4 of 4, so the median is 5; of {3: 2, 9: 2} it is
    // 3, never a mean of the two.
    if (2 * seen >= runs) {
      sp.median = double(v);
      break;
    }
  }
  return sp;
}

}  // namespace

Spread spread(const std::map<std::uint64_t, std::uint64_t>& h) { return spread_of(h); }
Spread spread(const std::map<std::int64_t, std::uint64_t>& h) { return spread_of(h); }

std::vector<CostCurve> cost_curves(const Summary& s) {
  std::vector<CostCurve> curves;
  std::vector<Setup> keys;
  for (const Row& r : s.rows) {
    if (!one_failure(r.setup)) continue;
    const Setup key = without_count(r.setup);
    const auto at = std::find_if(keys.begin(), keys.end(), [&](const Setup& k) { return same_configuration(k, key); });
    if (at == keys.end()) {
      keys.push_back(key);
      curves.push_back({mends_name(r.setup), {&r}, key});
    } else {
      curves[std::size_t(at - keys.begin())].rows.push_back(&r);
    }
  }
  std::vector<CostCurve> drawn;
  for (std::size_t i = 0; i < curves.size(); ++i) {
    if (curves[i].rows.size() < 2) continue;
    std::sort(curves[i].rows.begin(), curves[i].rows.end(),
              [](const Row* a, const Row* b) { return a->setup.config.num_nodes < b->setup.config.num_nodes; });
    drawn.push_back(std::move(curves[i]));
  }
  // Curves that share a name differ in something else: say what.
  for (CostCurve& c : drawn) {
    if (std::count_if(drawn.begin(), drawn.end(), [&](const CostCurve& d) { return d.name == c.name; }) < 2) continue;
    c.name += ", " + schedule_text(c.key.schedule) + ", timeout " + duration_text(c.key.config.timeout);
  }
  return drawn;
}

}  // namespace bully::explore
