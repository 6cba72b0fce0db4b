#include "names.hpp"

#include <algorithm>
#include <unordered_map>

namespace trace {
namespace {

// What the pass keeps of one node while it reads the run.
struct Tracked {
  std::int64_t names = -1;
  std::int64_t or_names = -1;  // the other reading, when the order of two writes is open
  NameRule rule = NameRule::start_up;
  bool known = true;
  std::size_t change = kNone;  // the name change that set `names`

  // The node's election runs as their lines show them: begun and not yet
  // ended. One run ends before the next begins, but the line of its end may
  // come after the next one's first line, so they are counted.
  std::int64_t runs = 0;
  // A run's last check is a little before its first broadcast line, so a
  // receipt in between is read by what the run writes next.
  bool broadcasting = false;
  std::size_t broadcast_entry = 0;  // the first broadcast line of the latest broadcast
  // The latest line of the role loop starting tasks. A promotion's own line
  // comes after it sent the role switch, so the tasks it asked for may have
  // started before it, and even been given up again.
  std::size_t role_entry = 0;
  // A higher victory its worker handler took while the run was under way.
  // The handler hands the run a stop and names the winner once the run took
  // it; if the run had passed its checks, the stop finds no taker and the
  // handler does nothing. The run's next line tells which.
  std::int64_t pending = -1;
  std::int64_t followed_meanwhile = -1;  // a "follows" line of another node before the run told

  // From its promotion (or its coordinator tasks) to its worker tasks.
  bool coordinator = false;
  // Its coordinator tasks run: a higher victory or heartbeat now makes it
  // give the role up, and the first such receipt is the one that did.
  bool tasks_started = false;
  bool gave_up = false;
  std::int64_t gave_up_to = -1;
  std::size_t gave_up_change = kNone;
  std::size_t gave_up_entry = 0;
  bool gave_up_switched = false;  // its role switch lines followed
};

class Follower {
 public:
  explicit Follower(RunModel& m) : m_(m) {}

  void run() {
    if (m_.nodes.empty()) return;
    start_up();
    for (std::size_t i = 0; i < m_.events.size(); ++i) step(i);
    finish();
  }

 private:
  RunModel& m_;
  std::unordered_map<std::int64_t, Tracked> nodes_;
  std::int64_t start_name_ = -1;
  bool start_known_ = true;

  // Every node starts naming the highest node, which start-up makes the
  // coordinator: the node that started the coordinator tasks in its first
  // pass. A log that does not show it leaves the highest id seen.
  void start_up() {
    start_name_ = m_.nodes.back();
    start_known_ = false;
    for (const CoordinatorChange& c : m_.changes)
      if (c.startup) {
        start_name_ = c.node;
        start_known_ = true;
        break;
      }
    nodes_.reserve(m_.nodes.size());
    for (std::int64_t id : m_.nodes) set(nodes_[id], id, 0, start_name_, NameRule::start_up, start_known_);
  }

  Tracked& at(std::int64_t id) {
    auto [it, fresh] = nodes_.try_emplace(id);
    if (fresh) set(it->second, id, 0, start_name_, NameRule::start_up, start_known_);
    return it->second;
  }

  void set(Tracked& t, std::int64_t node, std::size_t entry, std::int64_t names, NameRule rule, bool known) {
    t.names = names;
    t.or_names = -1;
    t.rule = rule;
    t.known = known;
    t.change = m_.name_changes.size();
    m_.name_changes.push_back({node, entry, names, rule, known});
  }

  void step(std::size_t i) {
    const Event& ev = m_.events[i];
    const Decoded& d = ev.d;
    switch (d.kind) {
      case Kind::takeover: takeover(i, d.node); break;
      case Kind::coordinator_tasks: coordinator_tasks(i, d.node); break;
      case Kind::role_switch: {
        Tracked& t = at(d.node);
        if (t.gave_up) t.gave_up_switched = true;
        break;
      }
      case Kind::worker_tasks: worker_tasks(i, d.node); break;
      case Kind::victory_recv: {
        const std::int64_t from = d.sender;
        if (from <= d.node) break;  // a lower victory names nobody
        if (d.by_coordinator)
          coordinator_receipt(i, d.node, from, NameRule::coordinator_victory, true);
        else
          worker_victory(i, d.node, from);
        break;
      }
      case Kind::heartbeat_recv: heartbeat_receipt(i, d.node, ev.arrow); break;
      case Kind::election_start: ++at(d.node).runs; break;
      case Kind::stopped_early:
      case Kind::stopped_late: run_stopped(i, d.node); break;
      case Kind::victory_send: victory_send(i, d.node); break;
      case Kind::broadcast_failed: end_run(at(d.node)); break;
      case Kind::follows: follows(i, d.node, d.other); break;
      default: break;
    }
  }

  // The promotion wrote the node's own id before this line; a higher
  // victory its handler took in between changed nothing. When the line is
  // late (see role_entry), the role is as the role loop's lines left it,
  // and a give-up since then wrote after the promotion.
  void takeover(std::size_t i, std::int64_t node) {
    Tracked& t = at(node);
    const bool late = t.broadcasting && t.role_entry > t.broadcast_entry;
    end_run(t);
    if (!late) {
      t.coordinator = true;
      t.tasks_started = false;
      t.gave_up = false;
    }
    if (!late || t.gave_up_entry < t.broadcast_entry) set(t, node, i, node, NameRule::takeover, true);
  }

  void coordinator_tasks(std::size_t i, std::int64_t node) {
    Tracked& t = at(node);
    t.role_entry = i;
    t.coordinator = true;
    t.tasks_started = true;
    t.gave_up = false;
  }

  void worker_tasks(std::size_t i, std::int64_t node) {
    Tracked& t = at(node);
    t.role_entry = i;
    // It gave the role up on a receipt whose sender the log does not
    // show (a heartbeat nobody could be named for).
    if (t.coordinator && t.tasks_started && !t.gave_up) set(t, node, i, -1, NameRule::coordinator_heartbeat, false);
    t.coordinator = false;
    t.tasks_started = false;
    t.gave_up = false;
  }

  // A worker's watch that follows a heartbeat says so in a line of its own;
  // only a coordinator's watch changes the name silently.
  void heartbeat_receipt(std::size_t i, std::int64_t node, std::int32_t arrow) {
    Tracked& t = at(node);
    if (!t.coordinator || !t.tasks_started || arrow < 0) return;
    const Arrow& a = m_.arrows[std::size_t(arrow)];
    if (a.from <= node) return;  // a lower or unknown sender changes nothing
    // Only a cycle line of the sender proves it; the other rules infer it.
    coordinator_receipt(i, node, a.from, NameRule::coordinator_heartbeat, a.rule == Attribution::next_cycle);
  }

  // A run that stopped, early or late.
  void run_stopped(std::size_t i, std::int64_t node) {
    Tracked& t = at(node);
    if (t.runs > 0) --t.runs;
    if (t.pending < 0) return;
    // The run took the stop the handler sent, and the handler named the
    // winner. A "follows" line of the watch in between may have come
    // before or after that write.
    const bool open = t.followed_meanwhile >= 0;
    set(t, node, i, t.pending, NameRule::victory_after_stop, !open);
    if (open) t.or_names = t.followed_meanwhile;
    t.pending = -1;
  }

  // The run passed its checks: a stop the handler sent found no taker.
  void victory_send(std::size_t i, std::int64_t node) {
    Tracked& t = at(node);
    if (!t.broadcasting) t.broadcast_entry = i;
    t.broadcasting = true;
    t.pending = -1;
  }

  void follows(std::size_t i, std::int64_t node, std::int64_t other) {
    Tracked& t = at(node);
    if (t.pending >= 0 && other != t.pending) t.followed_meanwhile = other;
    set(t, node, i, other, NameRule::follows, true);
  }

  // A run that announced its victory ends in a takeover or a failure.
  void end_run(Tracked& t) {
    if (t.runs > 0) --t.runs;
    t.broadcasting = false;
    t.pending = -1;
  }

  // A worker handler's higher victory.
  void worker_victory(std::size_t i, std::int64_t node, std::int64_t from) {
    Tracked& t = at(node);
    // A node whose promotion is under way, or whose run is announcing its
    // own victory, leaves a higher one alone.
    if (t.coordinator || t.broadcasting) return;
    if (t.runs > 0) {
      t.pending = from;
      t.followed_meanwhile = -1;
      return;
    }
    // No run under way, or one that has not written its first line yet and
    // takes the stop at its first check: either way the winner is named.
    set(t, node, i, from, NameRule::victory, true);
  }

  // A coordinator's receipt of a higher victory or heartbeat: the first one
  // since its tasks started gives the role up and names its sender. One of
  // another sender before the role switch means the lines' order decided
  // which came first, which the log does not prove.
  void coordinator_receipt(std::size_t i, std::int64_t node, std::int64_t from, NameRule rule, bool known) {
    Tracked& t = at(node);
    if (!t.gave_up) {
      t.gave_up = true;
      t.gave_up_to = from;
      t.gave_up_switched = false;
      set(t, node, i, from, rule, known);
      t.gave_up_change = t.change;
      t.gave_up_entry = i;
      return;
    }
    if (from == t.gave_up_to) return;
    m_.name_changes[t.gave_up_change].known = false;
    if (t.change == t.gave_up_change) t.known = false;
  }

  void finish() {
    m_.names.reserve(m_.nodes.size());
    for (std::int64_t id : m_.nodes) {
      const Tracked& t = at(id);
      EndName e;
      e.node = id;
      e.names = t.names;
      e.or_names = t.or_names;
      e.rule = t.rule;
      e.known = t.known;
      e.failed = std::binary_search(m_.failed_nodes.begin(), m_.failed_nodes.end(), id);
      if (t.pending >= 0 && t.pending != t.names) {
        // The log ends before the run showed whether it took the stop.
        e.names = t.pending;
        e.or_names = t.names;
        e.rule = NameRule::victory_after_stop;
        e.known = false;
      } else if (t.gave_up && !t.gave_up_switched && t.change == t.gave_up_change) {
        // The log ends before the role switch that would confirm it.
        e.known = false;
      }
      m_.names.push_back(e);
    }
  }
};

}  // namespace

void follow_names(RunModel& m) { Follower(m).run(); }

}  // namespace trace
