// What the sequence diagram of a run draws: its lanes and its rows, after
// the large-run limits have been applied. The page and the Mermaid text
// draw the same plan.
#pragma once

#include "model.hpp"

#include <string>
#include <vector>

namespace trace {

struct Limits {
  std::size_t lanes = 64;      // above this, only the nodes that matter get a lane
  std::size_t arrows = 20000;  // above this, the same; then heartbeats are left out
  std::size_t rows = 40000;    // the diagram never draws more rows than this
};

enum class MarkKind : std::uint8_t {
  failed,                    // "failed"
  fail_during_broadcasting,  // "fail_during_broadcasting"
  broadcast_failed,          // "fails during broadcasting"
  detect,
  follows,  // a worker's watch names the sender of a heartbeat
  election_start,
  stopped_early,
  stopped_late,
  takeover,        // sent its role switch messages: now coordinator
  role_switch,     // the role loop took its switch message
  stop,            // a stop message taken by a watch or a handler
  cycle,           // a heartbeat cycle line
  unknown_sender,  // a heartbeat receipt nobody could be named for
};

struct Row {
  std::size_t entry = 0;    // run entry
  std::int32_t arrow = -1;  // an arrow row, or a mark row when -1
  MarkKind mark = MarkKind::failed;
  std::int64_t node = -1;  // mark rows: the lane
};

struct Diagram {
  std::vector<std::int64_t> lanes;  // ascending ids
  std::vector<Row> rows;            // in log order
  std::size_t arrows = 0;           // arrow rows
  bool reduced = false;             // lanes limited to the nodes that took part
  bool key_only = false;            // and further to the nodes that shaped the outcome
  bool no_heartbeats = false;       // heartbeat arrows and cycles left out
  bool cut = false;                 // rows stopped at the row limit
  std::string note;                 // what was left out, for the reader
};

Diagram plan_diagram(const RunModel& m, const Limits& limits = {});

std::string_view mark_class(MarkKind k);  // CSS class / short kind name
std::string mark_label(const RunModel& m, const Row& r);

}  // namespace trace
