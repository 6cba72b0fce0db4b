#include "report.hpp"
#include "writers.hpp"

#include <algorithm>

namespace trace {
namespace {

std::string who(std::int64_t id) {
  std::string name = "N";  // built by appending: GCC 12 misreports "N" + to_string() at -O3
  name += std::to_string(id);
  return name;
}

}  // namespace

std::string write_mermaid(const RunModel& m, const Diagram& dg) {
  std::string out = "sequenceDiagram\n";
  for (std::int64_t id : dg.lanes) out += "    participant " + who(id) + " as Node " + std::to_string(id) + "\n";
  if (!dg.note.empty() && !dg.lanes.empty()) {
    // Mermaid ends a note's text at a semicolon or a hash; the note has neither.
    out += "    Note over " + who(dg.lanes.front()) + "," + who(dg.lanes.back()) + ": " + dg.note + "\n";
  }

  // The coordinator stretches become activations of the lifeline.
  std::vector<std::pair<std::size_t, std::string>> toggles;  // entry, line
  for (const Stretch& s : m.stretches) {
    if (!std::binary_search(dg.lanes.begin(), dg.lanes.end(), s.node)) continue;
    toggles.push_back({s.begin, "    activate " + who(s.node) + "\n"});
    if (s.end != kNone) toggles.push_back({s.end, "    deactivate " + who(s.node) + "\n"});
  }
  std::stable_sort(toggles.begin(), toggles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t t = 0;

  for (const Row& r : dg.rows) {
    while (t < toggles.size() && toggles[t].first <= r.entry) out += toggles[t++].second;
    if (r.arrow >= 0) {
      const Arrow& a = m.arrows[std::size_t(r.arrow)];
      // A message whose receipt was never written ends in a cross.
      const bool lost = a.recv_entry == kNone;
      out += "    " + who(a.from) + (lost ? "-x" : "->>") + who(a.to) + ": " +
             std::string(a.kind == bully::Kind::SYNC ? "heartbeat" : bully::to_text(a.kind)) + "\n";
    } else if (r.mark != MarkKind::cycle) {
      // A note per heartbeat cycle would take a row each and bury the
      // election; the page keeps them as ticks on the lane.
      out += "    Note over " + who(r.node) + ": " + mark_label(m, r) + " at " + clock_of(m, r.entry) + "\n";
    }
  }
  while (t < toggles.size()) out += toggles[t++].second;
  return out;
}

}  // namespace trace
