// What each node shows at each entry of a run: its state, its role and the
// coordinator it names, as the page's panel steps through them.
//
// The log writes a node's state only on a pass of its role loop; the other
// writes of it leave lines of their own, from which it is read: an election
// run's first line ("started an election") follows the write of
// "SELF_ELECTING"; its stop lines mean the run ended and the node is
// "NORMAL" again; the first line of its broadcast (to node 0, or to node 1
// from node 0) follows "BROADCATING"; a takeover ("sent role switch
// messgae") follows "NORMAL" and the coordinator role; a failure line is
// "DOWN" (see next_state for what brings a failed node back). The role is
// the model's coordinator stretches, and the name the model's name changes,
// with whether the log shows it for sure.
#pragma once

#include "model.hpp"

#include <vector>

namespace trace {

struct NodeChange {
  enum class What : std::uint8_t { state, role, names };
  std::size_t entry = 0;  // run entry
  std::int64_t node = -1;
  What what = What::state;
  std::int64_t value = 0;              // a bully::State, a bully::Role, or the node named (-1: not shown)
  bool known = true;                   // names: whether the log shows it for sure
  NameRule rule = NameRule::start_up;  // names: the step that wrote it
};

// The state of a node after one of its lines, from its state before it. A
// failed node's tasks go on: its run keeps writing, and a stop it sent
// itself ends its run, without bringing it back. But a run that passed its
// checks sets "BROADCATING" whatever the state, so the first line of a
// broadcast brings a failed node back, unless it is the broadcast during
// which the node failed: -failcoorvic fails a node as its broadcast begins,
// before its first line, and the broadcast then ends in "fails during
// broadcasting" (`broadcast_fails`: whether the node's next broadcast ends
// so).
bully::State next_state(const Decoded& d, bully::State was, bool broadcast_fails);

// Every change, in entry order (the start-up values first, at entry 0).
std::vector<NodeChange> node_changes(const RunModel& m);

// What one node shows at a moment.
struct NodeView {
  std::int64_t node = -1;
  bully::State state = bully::State::NORMAL;
  bully::Role role = bully::Role::WORKER;
  std::int64_t names = -1;
  bool known = true;
  NameRule rule = NameRule::start_up;
};

// Every node of the run (ascending ids) as the changes up to and including
// `entry` leave it.
std::vector<NodeView> views_at(const RunModel& m, const std::vector<NodeChange>& changes, std::size_t entry);

// "names 3", "names 3 (inferred from a higher victory)", "names ?".
std::string names_text(const NodeView& v);

}  // namespace trace
