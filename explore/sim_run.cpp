#include "sim_run.hpp"

#include <algorithm>
#include <string_view>

namespace bully::explore {

Duration default_run_for(const Setup& s) {
  // The failures strike after the delay; every election they cause has ended
  // well within a round of time-outs per node after that.
  const Config& c = s.config;
  const Duration round = std::max(c.timeout, Duration(1ms)) + std::max(c.sync_interval, Duration(1ms));
  return c.failure_delay + (c.num_nodes + 10) * round;
}

std::uint64_t default_event_cap(const Setup& s) {
  return 50'000 * static_cast<std::uint64_t>(std::max<std::int64_t>(s.config.num_nodes, 1));
}

const char* property_name(Property p) {
  switch (p) {
    case Property::stuck: return "stuck";
    case Property::agreement: return "agreement";
    case Property::whole_log: return "whole-log";
  }
  return "?";
}

Duration stuck_bound(const Setup& s) {
  return 10 * std::max({s.config.timeout, s.config.sync_interval, s.event_cost, s.hand_over_cost, Duration(1ms)});
}

bool& mend(Mends& m, std::size_t i) {
  bool* const all[] = {&m.step_down, &m.coordinator_watch, &m.prompt_stop, &m.one_run, &m.follow_heartbeat};
  static_assert(std::size(all) == std::size(mend_names));
  return *all[i];
}

std::string mends_off(const Mends& m) {
  Mends copy = m;
  std::string out;
  for (std::size_t i = 0; i < std::size(mend_names); ++i)
    if (!mend(copy, i)) {
      if (!out.empty()) out += ',';
      out += mend_names[i];
    }
  return out;
}

std::optional<Mends> mends_without(std::string_view list) {
  Mends m;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const auto* it = std::find(std::begin(mend_names), std::end(mend_names), name);
    if (it == std::end(mend_names)) return std::nullopt;
    mend(m, static_cast<std::size_t>(it - std::begin(mend_names))) = false;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return m;
}

Duration settle_bound(const Setup& s) {
  const Duration t = std::max(s.config.timeout, Duration(1ms));
  const Duration i = std::max(s.config.sync_interval, Duration(1ms));
  return 4 * (t + i);
}

namespace {

// Follows, from change to change, whether exactly one live node holds the
// coordinator role and is the highest live node, and since when that holds.
// With no live node there is nobody to disagree.
class Agreement final : public RoleWatch {
 public:
  Agreement(Runtime& rt, const std::vector<Node*>& nodes) : rt_(rt), nodes_(nodes) { role_or_state_changed(); }

  void role_or_state_changed() override {
    const bool now = holds();
    if (now && !agreed_) since_ = rt_.now();
    agreed_ = now;
  }
  bool agreed() const { return agreed_; }
  Time since() const { return since_; }

 private:
  bool holds() const {
    NodeId highest_live = -1;
    int coordinators = 0;
    bool highest_coordinates = false;
    for (const Node* n : nodes_) {
      if (n->get_state() == State::DOWN) continue;
      highest_live = n->id;
      const bool c = n->get_role() == Role::COORDINATOR;
      coordinators += c ? 1 : 0;
      highest_coordinates = c;
    }
    return highest_live < 0 || (coordinators == 1 && highest_coordinates);
  }

  Runtime& rt_;
  const std::vector<Node*>& nodes_;
  bool agreed_ = false;
  Time since_{};
};

bool digits(std::string_view s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "YYYY/MM/DD HH:MM:SS file.cpp:line: text\n", one line.
bool well_formed(std::string_view e) {
  if (e.size() < 21 || e.back() != '\n') return false;
  if (e.find('\n') != e.size() - 1) return false;
  if (!digits(e, 0, 4) || e[4] != '/' || !digits(e, 5, 2) || e[7] != '/' || !digits(e, 8, 2) || e[10] != ' ' ||
      !digits(e, 11, 2) || e[13] != ':' || !digits(e, 14, 2) || e[16] != ':' || !digits(e, 17, 2) || e[19] != ' ')
    return false;
  const std::string_view rest = e.substr(20);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::size_t i = colon + 1;
  const std::size_t line_start = i;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  return i > line_start && rest.substr(i, 2) == ": ";
}

std::string milliseconds(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

void violate(Outcome& o, Property p, std::string words) {
  words = std::string(property_name(p)) + ": " + words;
  o.detail += (o.detail.empty() ? "" : "; ") + words;
  o.details[static_cast<std::size_t>(p)] = std::move(words);
  o.violated |= 1u << static_cast<int>(p);
}

// A seed for the schedule of its own, drawn from the run's seed.
std::uint64_t schedule_seed(std::uint64_t seed) { return splitmix64(seed); }

}  // namespace

Outcome run_once(const Setup& setup, std::uint64_t seed, const Replay* replay) {
  Outcome o;
  o.seed = seed;
  const Duration run_for = setup.run_for.count() > 0 ? setup.run_for : default_run_for(setup);
  const std::uint64_t cap = setup.event_cap > 0 ? setup.event_cap : default_event_cap(setup);

  // Entries are checked as they are written; a replay also keeps them.
  std::string bad_entry;
  Logger log([&](std::string_view entry) {
    if (bad_entry.empty() && !well_formed(entry))
      bad_entry = entry.empty() ? std::string("(empty)") : std::string(entry);
    if (replay && replay->log) write_all(replay->log->fd(), entry);
  });
  Output out;
  out.console_fd = replay ? replay->console_fd : -1;
  out.log = &log;

  Runtime rt(Simulated{schedule_seed(seed), setup.schedule == Policy::random ? Schedule::random : Schedule::fifo,
                       setup.event_cost, setup.hand_over_cost});
  Signal cut_off;
  out.observer = [&](std::string_view) {
    if (++o.events == cap) {
      o.cut_off = true;
      cut_off.notify_all();
    }
  };

  Config config = setup.config;
  config.seed = seed;
  Simulation sim(rt, out, config);
  Agreement agreement(rt, sim.nodes());
  sim.watch_roles(&agreement);
  sim.start();
  cut_off.wait_until(rt, deadline_after(rt.now(), run_for));
  const Time end = rt.now();
  o.simulated = end - Runtime::time_origin;

  // How it ended.
  NodeId highest_live = -1;
  for (const Node* n : sim.nodes())
    if (n->get_state() != State::DOWN) highest_live = std::max(highest_live, n->id);
  std::string coordinators;
  for (const Node* n : sim.nodes()) {
    if (n->get_state() == State::DOWN) continue;
    if (n->get_role() == Role::COORDINATOR) {
      ++o.live_coordinators;
      coordinators += (coordinators.empty() ? "" : ", ") + std::to_string(n->id);
    } else if (n->get_coordinator_id() != highest_live) {
      ++o.workers_elsewhere;
    }
  }
  o.coordinator_is_highest = o.live_coordinators == 1 && sim.node(highest_live).get_role() == Role::COORDINATOR;
  const Tally& tally = sim.tally();
  const Time settle_from = tally.last_failure.value_or(Runtime::time_origin);
  if (agreement.agreed()) o.settled = std::max(agreement.since(), settle_from) - settle_from;
  if (tally.coordinator_failed && tally.last_takeover && *tally.last_takeover >= *tally.coordinator_failed)
    o.failure_to_takeover = *tally.last_takeover - *tally.coordinator_failed;
  for (std::size_t k = 0; k < o.messages.size(); ++k) o.messages[k] = rt.hand_overs(k);

  // The properties.
  const Duration bound = stuck_bound(setup);
  Duration longest = rt.longest_send_wait();
  std::string where;  // the channel of a send still waiting too long, if any
  for (Node* n : sim.nodes()) {
    if (auto waiting = n->oldest_waiting_send(); waiting && end - waiting->since > longest) {
      longest = end - waiting->since;
      where = " on node " + std::to_string(n->id) + "'s " + waiting->channel + ", still waiting";
    }
  }
  if (rt.stalls() > 0)
    violate(o, Property::stuck,
            "every task waited with no timer pending, from " + milliseconds(rt.first_stall() - Runtime::time_origin));
  else if (longest > bound)
    violate(o, Property::stuck,
            "a send waited " + milliseconds(longest) + where + " (bound " + milliseconds(bound) + ")");
  // A run cut off by the event cap was stopped at no particular moment, and
  // a run with no live node has nobody to agree.
  if (!o.cut_off && highest_live >= 0 && !o.coordinator_is_highest)
    violate(o, Property::agreement,
            std::to_string(o.live_coordinators) + " live coordinators (" +
                (coordinators.empty() ? "none" : coordinators) + "), highest live node " +
                std::to_string(highest_live));
  else if (!o.cut_off && o.settled && *o.settled > settle_bound(setup))
    violate(o, Property::agreement,
            "agreed for good only " + milliseconds(*o.settled) + " after the last failure (bound " +
                milliseconds(settle_bound(setup)) + ")");
  if (!bad_entry.empty()) violate(o, Property::whole_log, "entry " + bad_entry);

  rt.stop();
  return o;
}

}  // namespace bully::explore
