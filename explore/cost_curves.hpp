// How an election's cost grows with N: of a summary, the rows whose runs
// have one failure, the coordinator's (-failcoor alone, no crashes), so that
// a run's messages are those of the failover; rows that differ in the node
// count alone form one curve (the mends on, the plain rules, ...). A curve
// of two node counts or more is drawn on the page.
#pragma once

#include "summary.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace bully::explore {

struct CostCurve {
  std::string name;              // "mends on", "plain rules", "without one-run", and what else differs
  std::vector<const Row*> rows;  // ascending node counts
  Setup key;                     // what its rows share: all but the node count
};

std::vector<CostCurve> cost_curves(const Summary& s);

// The nearest-rank median, least and most of a histogram (count -> runs);
// zeros when empty.
struct Spread {
  double median = 0, least = 0, most = 0;
};
Spread spread(const std::map<std::uint64_t, std::uint64_t>& h);
Spread spread(const std::map<std::int64_t, std::uint64_t>& h);

}  // namespace bully::explore
