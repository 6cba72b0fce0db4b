/*
 * Turns a run's model into one timeline of per-node changes (state, role and named coordinator)
 * and replays that timeline to show how the nodes stand at a chosen entry. node_changes takes
 * roles from the stretches and names from the name changes, and gets states by feeding each node's
 * entries through next_state. views_at relies on the entry order that node_changes gives its
 * result, and names_text words the name part of one view.
 */
#include "node_states.hpp"

#include "report.hpp"

#include <algorithm>
#include <optional>

namespace trace {

bully::State next_state(const Decoded& d, bully::State was, bool broadcast_fails) {
  using bully::State;
  // A node that is down stays down through election start and stop lines; a state line that
  // carries a state, a takeover, or a broadcast not marked as failing can bring it out.
  const bool down = was == State::DOWN;
  switch (d.kind) {
    case Kind::state: return d.state ? *d.state : was;
    case Kind::election_start: return down ? was : State::SELF_ELECTING;
    case Kind::stopped_early:
    case Kind::stopped_late: return down ? was : State::NORMAL;
    case Kind::takeover: return State::NORMAL;
    case Kind::victory_send:
      // Only the line to the lowest other id opens the broadcast: node 3 enters BROADCASTING on
      // its line to 0, node 0 on its line to 1, and later lines keep the state.
      if (d.receiver != (d.node == 0 ? 1 : 0) || (down && broadcast_fails)) return was;
      return State::BROADCASTING;
    case Kind::failed:
    case Kind::fail_during_broadcasting:
    case Kind::broadcast_failed: return State::DOWN;
    case Kind::start:
    case Kind::role_switch:
    case Kind::worker_tasks:
    case Kind::coordinator_tasks:
    case Kind::heartbeat_cycle:
    case Kind::heartbeat_recv:
    case Kind::elect_send:
    case Kind::elect_recv:
    case Kind::ack_send:
    case Kind::ack_recv:
    case Kind::victory_recv:
    case Kind::stop_recv:
    case Kind::detect:
    case Kind::follows:
    case Kind::unknown:
    case Kind::unparsed: return was;
  }
  return was;
}

std::vector<NodeChange> node_changes(const RunModel& m) {
  std::vector<NodeChange> out;
  using What = NodeChange::What;
  for (const std::int64_t id : m.nodes) {
    out.push_back({0, id, What::state, static_cast<std::int64_t>(bully::State::NORMAL)});
    out.push_back({0, id, What::role, static_cast<std::int64_t>(bully::Role::WORKER)});
  }
  // These come after the WORKER defaults, so a stretch that begins at entry 0 overrides the
  // default once sorted.
  for (const Stretch& s : m.stretches) {
    out.push_back({s.begin, s.node, What::role, static_cast<std::int64_t>(bully::Role::COORDINATOR)});
    if (s.end != kNone) out.push_back({s.end, s.node, What::role, static_cast<std::int64_t>(bully::Role::WORKER)});
  }
  for (const NameChange& c : m.name_changes) out.push_back({c.entry, c.node, What::names, c.names, c.known, c.rule});
  const auto index = [&](std::int64_t id) -> std::optional<std::size_t> {
    const auto at = std::lower_bound(m.nodes.begin(), m.nodes.end(), id);
    if (at == m.nodes.end() || *at != id) return std::nullopt;
    return static_cast<std::size_t>(at - m.nodes.begin());
  };
  // Whether each entry's node ends its next broadcast failed, read backwards.
  std::vector<bool> fails(m.events.size());
  std::vector<bool> ends_failed(m.nodes.size());
  // Going backwards, ends_failed holds the outcome of the node's nearest takeover or failed
  // broadcast at or after entry i; with neither ahead it stays false.
  for (std::size_t i = m.events.size(); i-- > 0;) {
    const Decoded& d = m.events[i].d;
    const auto n = index(d.node);
    if (!n) continue;
    if (d.kind == Kind::takeover || d.kind == Kind::broadcast_failed)
      ends_failed[*n] = d.kind == Kind::broadcast_failed;
    fails[i] = ends_failed[*n];
  }
  std::vector<bully::State> last(m.nodes.size(), bully::State::NORMAL);
  for (std::size_t i = 0; i < m.events.size(); ++i) {
    const Decoded& d = m.events[i].d;
    const auto n = index(d.node);
    if (!n) continue;
    bully::State& was = last[*n];
    const bully::State now = next_state(d, was, fails[i]);
    if (now == was) continue;
    was = now;
    out.push_back({i, d.node, What::state, static_cast<std::int64_t>(now)});
  }
  // Stability matters: changes at the same entry keep their push order, and the last one wins in
  // views_at.
  std::stable_sort(out.begin(), out.end(), [](const NodeChange& a, const NodeChange& b) { return a.entry < b.entry; });
  return out;
}

std::vector<NodeView> views_at(const RunModel& m, const std::vector<NodeChange>& changes, std::size_t entry) {
  std::vector<NodeView> views;
  for (const std::int64_t id : m.nodes) views.push_back({.node = id});
  for (const NodeChange& c : changes) {
    // Changes at the entry itself still count; stopping here is right only for a list sorted by
    // entry.
    if (c.entry > entry) break;
    const auto at = std::lower_bound(m.nodes.begin(), m.nodes.end(), c.node);
    if (at == m.nodes.end() || *at != c.node) continue;
    NodeView& v = views[static_cast<std::size_t>(at - m.nodes.begin())];
    switch (c.what) {
      case NodeChange::What::state: v.state = static_cast<bully::State>(c.value); break;
      case NodeChange::What::role: v.role = static_cast<bully::Role>(c.value); break;
      case NodeChange::What::names:
        v.names = c.value;
        v.known = c.known;
        v.rule = c.rule;
        break;
    }
  }
  return views;
}

std::string names_text(const NodeView& v) {
  std::string t = "names " + (v.names < 0 ? std::string("?") : std::to_string(v.names));
  // An inferred name 4 reads "names 4 (inferred from ...)", an unknown one "names ? (not shown,
  // after ...)".
  if (!v.known)
    t += std::string(v.names < 0 ? " (not shown, after " : " (inferred from ") + std::string(rule_words(v.rule)) + ")";
  return t;
}

}  // namespace trace
