/*
 * Walks the diagram's rows once, growing one open run and closing it at the first entry that is
 * not a heartbeat or is in keep. A closed run becomes a fold only if it holds enough cycle lines.
 * Folds therefore come out in row order and never overlap.
 */
#include "folds.hpp"

#include <algorithm>

namespace trace {

std::vector<Fold> plan_folds(const RunModel& m, const Diagram& dg, const std::vector<std::size_t>& keep,
                             std::size_t least_cycles) {
  const auto quiet = [&](std::size_t entry) {
    const Kind k = m.events[entry].d.kind;
    return (k == Kind::heartbeat_recv || k == Kind::heartbeat_cycle) &&
           !std::binary_search(keep.begin(), keep.end(), entry);
  };
  std::vector<Fold> folds;
  Fold run;
  const auto close = [&](std::size_t end) {
    run.end_row = end;
    if (run.end_row > run.first_row && run.cycles >= least_cycles) folds.push_back(run);
    run = Fold{};
  };
  bool open = false;
  for (std::size_t r = 0; r < dg.rows.size(); ++r) {
    const std::size_t entry = dg.rows[r].entry;
    // Entries without a row count too: rows at entries 10 and 13 join only if 11 and 12 are quiet.
    const std::size_t from = open ? dg.rows[r - 1].entry + 1 : entry;
    bool joins = true;
    for (std::size_t e = from; e <= entry && joins; ++e) joins = quiet(e);
    if (open && !joins) {
      close(r);
      open = false;
    }
    // A quiet row after a broken gap starts a new run itself.
    if (!open && !quiet(entry)) continue;
    if (!open) {
      run.first_row = r;
      open = true;
    }
    for (std::size_t e = open && r > run.first_row ? dg.rows[r - 1].entry + 1 : entry; e <= entry; ++e) {
      const Decoded& d = m.events[e].d;
      if (d.kind != Kind::heartbeat_cycle) continue;
      ++run.cycles;
      if (!std::binary_search(run.senders.begin(), run.senders.end(), d.node))
        run.senders.insert(std::upper_bound(run.senders.begin(), run.senders.end(), d.node), d.node);
    }
  }
  if (open) close(dg.rows.size());
  return folds;
}

}  // namespace trace
