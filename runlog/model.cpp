#include "model.hpp"

#include "memory.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace trace {
namespace {

// The two lines of one message are written right after the receiver took it,
// one by each side, so they stand within a second of each other. Lines of the
// same sender, receiver and kind further apart belong to different messages
// (for instance a send to a failed node, whose receipt is never written).
constexpr std::int64_t kPairWindowSeconds = 1;

struct PairKey {
  bully::Kind kind;
  std::int64_t from, to;
  bool operator==(const PairKey&) const = default;
};

struct PairKeyHash {
  std::size_t operator()(const PairKey& k) const noexcept {
    std::uint64_t h = std::uint64_t(k.from) * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t(k.to) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return std::size_t(h ^ (std::uint64_t(k.kind) << 56));
  }
};

struct Waiting {
  std::deque<std::int32_t> sends;  // arrows with a sender line and no receipt yet
  std::deque<std::int32_t> recvs;  // arrows with a receipt and no sender line yet
};

struct NodeInfo {
  std::optional<bully::Role> role;  // none until a line tells
  bool down = false;
  bool switched = false;             // a role switch has been seen
  std::size_t last_switch = 0;       // run entry of the latest role switch
  std::size_t stretch = kNone;       // open coordinator stretch
  std::int64_t last_victory_to = 0;  // broadcast in progress: last receiver
  bool broadcasting = false;
  std::size_t broadcast_begin = 0;  // run entry of the latest broadcast's first line
  std::size_t last_tasks = 0;       // run entry of the latest line starting a role's tasks
};

class Builder {
 public:
  Builder(const Log& log, std::size_t run_index) {
    m_.log = &log;
    m_.run_index = run_index;
    m_.run = log.runs.at(run_index);
  }

  RunModel build() {
    const std::size_t n = m_.run.entries();
    reserve_huge(m_.events, n);
    m_.events.resize(n);
    // Most entries of a long run are messages; reserving spares the copies
    // of a growing vector, and pages that stay unused are never touched.
    reserve_huge(m_.arrows, n);
    m_.stats.entries = n;
    for (std::size_t i = 0; i < n; ++i) step(i);
    finish();
    return std::move(m_);
  }

 private:
  RunModel m_;
  std::unordered_map<std::int64_t, NodeInfo> info_;
  std::unordered_set<std::int64_t> seen_;
  std::int64_t last_seen_ = std::numeric_limits<std::int64_t>::min();
  std::unordered_map<PairKey, Waiting, PairKeyHash> waiting_;
  std::map<std::int64_t, std::deque<std::int32_t>> hb_waiting_;  // receiver -> receipts
  std::map<std::int64_t, std::size_t> last_cycle_;               // coordinator -> entry
  std::map<std::int64_t, std::size_t> took_role_;                // coordinator -> entry
  std::vector<std::size_t> open_failovers_;

  std::int64_t time(std::size_t i) const { return m_.entry(i).time; }

  void see(std::int64_t id) {
    if (id < 0 || id == last_seen_) return;
    last_seen_ = id;
    seen_.insert(id);
  }

  std::int32_t new_arrow(bully::Kind k, std::int64_t from, std::int64_t to, std::size_t row) {
    Arrow a;
    a.kind = k;
    a.from = from;
    a.to = to;
    a.row = row;
    m_.arrows.push_back(a);
    ++m_.stats.messages[std::size_t(k)];
    return std::int32_t(m_.arrows.size() - 1);
  }

  // Joins a sender line and a receipt line of the same message.
  void pair(std::size_t i, bully::Kind k, std::int64_t from, std::int64_t to, bool is_send) {
    Waiting& w = waiting_[PairKey{k, from, to}];
    auto& other = is_send ? w.recvs : w.sends;
    const std::int64_t t = time(i);
    while (!other.empty() && time(m_.arrows[std::size_t(other.front())].row) < t - kPairWindowSeconds)
      other.pop_front();
    std::int32_t a;
    if (!other.empty()) {
      a = other.front();
      other.pop_front();
    } else {
      a = new_arrow(k, from, to, i);
      (is_send ? w.sends : w.recvs).push_back(a);
    }
    (is_send ? m_.arrows[std::size_t(a)].send_entry : m_.arrows[std::size_t(a)].recv_entry) = i;
    m_.events[i].arrow = a;
  }

  // The sender a receipt falls back on when no later cycle line claims it.
  void fallback_sender(Arrow& a) {
    std::size_t best = kNone;
    for (auto it = last_cycle_.upper_bound(a.to); it != last_cycle_.end(); ++it)
      if (best == kNone || it->second > best) {
        best = it->second;
        a.from = it->first;
      }
    if (best != kNone) {
      a.rule = Attribution::last_cycle;
      return;
    }
    for (auto it = took_role_.upper_bound(a.to); it != took_role_.end(); ++it)
      if (best == kNone || it->second > best) {
        best = it->second;
        a.from = it->first;
      }
    a.rule = best != kNone ? Attribution::known_coordinator : Attribution::none;
  }

  void heartbeat_receipt(std::size_t i, std::int64_t receiver) {
    const std::int32_t a = new_arrow(bully::Kind::SYNC, -1, receiver, i);
    Arrow& arrow = m_.arrows[std::size_t(a)];
    arrow.recv_entry = i;
    fallback_sender(arrow);
    m_.events[i].arrow = a;
    hb_waiting_[receiver].push_back(a);
  }

  // A cycle line is written once every receiver of the cycle took its
  // heartbeat, so it claims one waiting receipt per lower node: the oldest
  // one written since the coordinator last had its tasks started. It shows
  // the role only where no line of the role loop did: a sender finishes the
  // cycle it is in when its node gives the role up, and that line may come
  // after the worker tasks started.
  void heartbeat_cycle(std::size_t i, std::int64_t c) {
    if (!info_[c].role) become_coordinator(i, c, false);
    ++m_.stats.heartbeat_cycles;
    ++m_.stats.cycles_by_coordinator[c];
    const NodeInfo& ni = info_[c];
    const std::size_t cutoff = ni.switched ? ni.last_switch : 0;
    for (auto it = hb_waiting_.begin(); it != hb_waiting_.end() && it->first < c;) {
      auto& q = it->second;
      while (!q.empty() && m_.arrows[std::size_t(q.front())].row < cutoff) q.pop_front();
      if (!q.empty()) {
        Arrow& a = m_.arrows[std::size_t(q.front())];
        a.from = c;
        a.rule = Attribution::next_cycle;
        q.pop_front();
      }
      it = q.empty() ? hb_waiting_.erase(it) : std::next(it);
    }
    last_cycle_[c] = i;
  }

  void become_coordinator(std::size_t i, std::int64_t node, bool takeover) {
    NodeInfo& ni = info_[node];
    if (ni.role == bully::Role::COORDINATOR) return;
    ni.role = bully::Role::COORDINATOR;
    // Start-up makes the highest node coordinator before any task runs,
    // so a node that becomes coordinator in its first pass has held the
    // role since the banner.
    const bool startup = !ni.switched && !takeover;
    const std::size_t begin = startup ? 0 : i;
    Stretch s;
    s.node = node;
    s.begin = begin;
    if (ni.down) s.down_at = i;
    ni.stretch = m_.stretches.size();
    m_.stretches.push_back(s);
    m_.changes.push_back({node, begin, startup});
    took_role_[node] = i;
    if (!startup) {
      for (std::size_t f : open_failovers_) {
        Failover& fo = m_.failovers[f];
        if (fo.coordinator == node) continue;
        fo.successor = node;
        fo.takeover_entry = i;
      }
      std::erase_if(open_failovers_, [&](std::size_t f) { return m_.failovers[f].successor >= 0; });
    }
  }

  void stop_coordinating(std::size_t i, std::int64_t node) {
    NodeInfo& ni = info_[node];
    if (ni.role == bully::Role::COORDINATOR && ni.stretch != kNone) m_.stretches[ni.stretch].end = i;
    ni.stretch = kNone;
    took_role_.erase(node);
    ni.role = bully::Role::WORKER;
  }

  void node_down(std::size_t i, std::int64_t node, bool is_failure) {
    NodeInfo& ni = info_[node];
    const bool was_down = ni.down;
    ni.down = true;
    if (!was_down) m_.down_since[node] = i;
    if (ni.role == bully::Role::COORDINATOR && ni.stretch != kNone) {
      Stretch& s = m_.stretches[ni.stretch];
      if (s.down_at == kNone) s.down_at = i;
      if (is_failure && !was_down) {
        open_failovers_.push_back(m_.failovers.size());
        m_.failovers.push_back({node, i, -1, kNone});
      }
    }
  }

  void step(std::size_t i) {
    const Entry& e = m_.entry(i);
    Event& ev = m_.events[i];
    if (!e.well_formed) {
      ev.d.kind = Kind::unparsed;
      ++m_.stats.unparsed;
      return;
    }
    ev.d = decode(e.text);
    const Decoded& d = ev.d;
    see(d.node);
    switch (d.kind) {
      case Kind::start: break;
      case Kind::unknown: ++m_.stats.unknown; break;
      case Kind::unparsed: break;
      case Kind::state: state_line(i, d.node, d.state); break;
      case Kind::role_switch: role_switch(i, d.node); break;
      case Kind::worker_tasks: worker_tasks(i, d.node); break;
      case Kind::coordinator_tasks: coordinator_tasks(i, d.node); break;
      case Kind::heartbeat_cycle: heartbeat_cycle(i, d.node); break;
      case Kind::heartbeat_recv: heartbeat_receipt(i, d.node); break;
      case Kind::elect_send:
      case Kind::ack_send:
      case Kind::victory_send: send_line(i, d); break;
      case Kind::elect_recv:
      case Kind::ack_recv:
      case Kind::victory_recv:
        see(d.sender);
        pair(i, *d.msg, d.sender, d.receiver, false);
        break;
      case Kind::stop_recv: stop_taken(); break;
      case Kind::election_start: ++m_.stats.elections_started; break;
      case Kind::stopped_early:
        ++m_.stats.stopped_early;
        stop_taken();
        break;
      case Kind::stopped_late:
        ++m_.stats.stopped_late;
        stop_taken();
        break;
      case Kind::detect:
        ++m_.stats.detections;
        see(d.other);
        break;
      case Kind::follows: see(d.other); break;
      case Kind::broadcast_failed: broadcast_failed(i, d.node); break;
      case Kind::takeover: takeover(i, d.node); break;
      case Kind::failed:
        ++m_.stats.failed;
        node_down(i, d.node, true);
        break;
      case Kind::fail_during_broadcasting:
        ++m_.stats.fail_during_broadcasting;
        node_down(i, d.node, true);
        break;
    }
  }

  // A stop message taken inside a node: by a run, or after a role switch.
  void stop_taken() { ++m_.stats.messages[std::size_t(bully::Kind::STOP)]; }

  void state_line(std::size_t i, std::int64_t node, std::optional<bully::State> state) {
    NodeInfo& ni = info_[node];
    if (state == bully::State::DOWN) {
      node_down(i, node, false);
    } else if (ni.down) {
      // A step that was under way when the node failed can
      // write a live state over "DOWN"; the node is back.
      ni.down = false;
      m_.down_since.erase(node);
    }
  }

  void role_switch(std::size_t i, std::int64_t node) {
    NodeInfo& ni = info_[node];
    ni.switched = true;
    ni.last_switch = i;
    stop_taken();
  }

  void worker_tasks(std::size_t i, std::int64_t node) {
    NodeInfo& ni = info_[node];
    ni.last_tasks = i;
    if (ni.role == bully::Role::COORDINATOR) stop_coordinating(i, node);
    ni.role = bully::Role::WORKER;
  }

  void coordinator_tasks(std::size_t i, std::int64_t node) {
    info_[node].last_tasks = i;
    become_coordinator(i, node, false);
  }

  void send_line(std::size_t i, const Decoded& d) {
    see(d.receiver);
    pair(i, *d.msg, d.sender, d.receiver, true);
    if (d.kind == Kind::victory_send) broadcast_line(i, d.node, d.receiver);
  }

  void broadcast_failed(std::size_t i, std::int64_t node) {
    ++m_.stats.fails_during_broadcasting;
    NodeInfo& ni = info_[node];
    if (ni.broadcasting) ++m_.stats.broadcasts_failed;
    ni.broadcasting = false;
    node_down(i, node, true);
  }

  void takeover(std::size_t i, std::int64_t node) {
    NodeInfo& ni = info_[node];
    // The line comes after the role switch was sent, so the role loop
    // may have started the coordinator tasks, and even the worker tasks
    // again, before it: then those lines told the role.
    const bool late = ni.broadcasting && ni.last_tasks > ni.broadcast_begin;
    if (ni.broadcasting) ++m_.stats.broadcasts_took_over;
    ni.broadcasting = false;
    if (!late) become_coordinator(i, node, true);
  }

  // A broadcast sends to every other node in ascending order; a receiver
  // id that does not go up begins the node's next broadcast.
  void broadcast_line(std::size_t i, std::int64_t node, std::int64_t to) {
    NodeInfo& ni = info_[node];
    if (!ni.broadcasting || to <= ni.last_victory_to) {
      ni.broadcasting = true;
      ni.broadcast_begin = i;
      ++m_.stats.broadcasts;
    }
    ni.last_victory_to = to;
  }

  void finish() {
    count_messages();
    m_.nodes.assign(seen_.begin(), seen_.end());
    std::sort(m_.nodes.begin(), m_.nodes.end());
    end_states();
    list_participants();
    list_key_nodes();
  }

  // Heartbeats by how their sender was found; other messages that show
  // only one of their two lines.
  void count_messages() {
    Stats& st = m_.stats;
    for (const Arrow& a : m_.arrows) {
      if (a.kind == bully::Kind::SYNC) {
        ++st.heartbeats_by_rule[std::size_t(a.rule)];
        if (a.rule == Attribution::none)
          ++st.unattributed;
        else
          see(a.from);
        continue;
      }
      if (a.recv_entry == kNone) ++st.receipt_not_logged;
      if (a.send_entry == kNone) {
        if (a.kind == bully::Kind::VICTORY)
          ++st.victory_answers;
        else
          ++st.sender_not_logged;
      }
    }
  }

  // The nodes failed at the end, and those that hold the coordinator role.
  void end_states() {
    for (const auto& [id, ni] : info_) {
      if (ni.down) m_.failed_nodes.push_back(id);
      if (ni.role == bully::Role::COORDINATOR) m_.holders.push_back({id, ni.down});
    }
    std::sort(m_.failed_nodes.begin(), m_.failed_nodes.end());
    std::sort(m_.holders.begin(), m_.holders.end(),
              [](const EndHolder& a, const EndHolder& b) { return a.node < b.node; });
  }

  void list_participants() {
    std::unordered_set<std::int64_t> part;
    for (const Event& ev : m_.events) {
      switch (ev.d.kind) {
        case Kind::election_start:
        case Kind::stopped_early:
        case Kind::stopped_late:
        case Kind::detect:
        case Kind::broadcast_failed:
        case Kind::takeover:
        case Kind::failed:
        case Kind::fail_during_broadcasting: part.insert(ev.d.node); break;
        case Kind::elect_send:
        case Kind::elect_recv:
        case Kind::ack_send:
        case Kind::ack_recv:
        case Kind::victory_send:
        case Kind::victory_recv:
          part.insert(ev.d.sender);
          part.insert(ev.d.receiver);
          break;
        case Kind::start:
        case Kind::state:
        case Kind::role_switch:
        case Kind::worker_tasks:
        case Kind::coordinator_tasks:
        case Kind::heartbeat_cycle:
        case Kind::heartbeat_recv:
        case Kind::stop_recv:
        case Kind::follows:
        case Kind::unknown:
        case Kind::unparsed: break;
      }
    }
    for (const Stretch& s : m_.stretches) part.insert(s.node);
    for (std::int64_t id : part)
      if (id >= 0) m_.participants.push_back(id);
    std::sort(m_.participants.begin(), m_.participants.end());
  }

  // In a large failover every node detects and elects; the ones that
  // shape the outcome are far fewer.
  void list_key_nodes() {
    std::unordered_set<std::int64_t> key(m_.failed_nodes.begin(), m_.failed_nodes.end());
    for (const Stretch& s : m_.stretches) key.insert(s.node);
    for (const Event& ev : m_.events)
      if (ev.d.kind == Kind::victory_send || ev.d.kind == Kind::stopped_late || ev.d.kind == Kind::takeover ||
          ev.d.kind == Kind::broadcast_failed)
        key.insert(ev.d.node);
    for (std::int64_t id : key)
      if (id >= 0) m_.key_nodes.push_back(id);
    std::sort(m_.key_nodes.begin(), m_.key_nodes.end());
  }
};

}  // namespace

RunModel model_without_names(const Log& log, std::size_t run_index) { return Builder(log, run_index).build(); }

std::vector<std::int64_t> nodes_seen(const Log& log, std::size_t run_index) {
  const Run& r = log.runs.at(run_index);
  std::unordered_set<std::int64_t> ids;
  for (std::size_t i = r.first; i < r.end; ++i) {
    const Entry& e = log.entries[i];
    if (!e.well_formed) continue;
    const Decoded d = decode(e.text);
    for (std::int64_t id : {d.node, d.sender, d.receiver, d.other})
      if (id >= 0) ids.insert(id);
  }
  std::vector<std::int64_t> out(ids.begin(), ids.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::string_view name_rule_name(NameRule r) {
  switch (r) {
    case NameRule::start_up: return "start_up";
    case NameRule::takeover: return "takeover";
    case NameRule::follows: return "follows";
    case NameRule::victory: return "victory";
    case NameRule::victory_after_stop: return "victory_after_stop";
    case NameRule::coordinator_victory: return "coordinator_victory";
    case NameRule::coordinator_heartbeat: return "coordinator_heartbeat";
  }
  return "start_up";
}

std::string_view attribution_name(Attribution a) {
  switch (a) {
    case Attribution::named: return "named";
    case Attribution::next_cycle: return "next_cycle";
    case Attribution::last_cycle: return "last_cycle";
    case Attribution::known_coordinator: return "known_coordinator";
    case Attribution::none: return "none";
  }
  return "none";
}

}  // namespace trace
