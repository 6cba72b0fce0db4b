#include "sim_run.hpp"

#include "under_way.hpp"

#include <algorithm>

namespace bully::explore {
namespace {

// Follows, change by change, each clause a settled run must show, and since
// when it has held. With no live node there is nobody to disagree.
class Settling final : public NodeWatch {
 public:
  Settling(Runtime& rt, const std::vector<Node*>& nodes, Recording* record) : rt_(rt), nodes_(nodes) {
    if (record) {
      agreement.flips = &record->flips[0];
      names.flips = &record->flips[1];
      normal.flips = &record->flips[2];
    }
    node_changed();
  }

  void node_changed() override {
    NodeId highest = -1;
    for (const Node* n : nodes_)
      if (n->get_state() != State::DOWN) highest = n->id;
    int coordinators = 0;
    bool highest_coordinates = false, names = true, normal = true;
    for (const Node* n : nodes_) {
      const State state = n->get_state();
      if (state == State::DOWN) continue;
      const bool c = n->get_role() == Role::COORDINATOR;
      coordinators += c ? 1 : 0;
      highest_coordinates = highest_coordinates || (c && n->id == highest);
      names = names && n->get_coordinator_id() == highest;
      normal = normal && state == State::NORMAL;
    }
    const Time now = rt_.now();
    agreement.note(highest < 0 || (coordinators == 1 && highest_coordinates), now);
    this->names.note(names, now);
    this->normal.note(normal, now);
  }

  struct Clause {
    bool holds = false;
    Time since{};
    std::vector<Recording::Flip>* flips = nullptr;
    void note(bool now, Time t) {
      if (now && !holds) since = t;
      if (flips && (flips->empty() || now != holds)) flips->push_back({t - Runtime::time_origin, now});
      holds = now;
    }
    std::optional<Duration> held_since() const {
      if (!holds) return std::nullopt;
      return since - Runtime::time_origin;
    }
  };
  Clause agreement, names, normal;

 private:
  Runtime& rt_;
  const std::vector<Node*>& nodes_;
};

// A seed for the schedule of its own, drawn from the run's seed.
std::uint64_t schedule_seed(std::uint64_t seed) { return splitmix64(seed); }

// Where a run's log entries go: each is checked as it is written, and the
// first that is not well formed kept; a replay also writes them out and
// keeps them.
std::function<void(std::string_view)> checked_entries(const Replay* replay, Recording* record, std::string& bad_entry,
                                                      const std::uint64_t& events) {
  return [replay, record, &bad_entry, &events](std::string_view entry) {
    if (bad_entry.empty() && !well_formed(entry)) {
      bad_entry = entry.empty() ? std::string("(empty)") : std::string(entry);
      if (record) record->bad_event = events;
    }
    if (replay && replay->log) write_all(replay->log->fd(), entry);
    if (record) record->log += entry;
  };
}

using Mode = RunChoices::Mode;

// Who picks a run's turns: the runtime itself (fifo, random), or a guide;
// and under the random schedule, a keeper of the trail of turns it took.
struct Turns {
  Guide guide;
  TrailKeeper trail;
  Chooser* chooser = nullptr;
  Schedule schedule = Schedule::fifo;
  bool guided = false;
};

// pct: the priorities and the drops come from the seed, on a stream of
// their own.
void draw_priorities(Guide& guide, const Setup& setup, std::uint64_t seed) {
  guide.picking = Picking::priority;
  std::uint64_t state = schedule_seed(seed) ^ 0x7063742d70637421ULL;
  guide.priority_seed = splitmix64(state);
  Generator g(splitmix64(state));
  const std::uint64_t length = std::max<std::uint64_t>(setup.pct_steps, 1);
  for (std::uint32_t i = 1; i < setup.depth; ++i) guide.change_points.push_back(1 + g.below(length));
  std::sort(guide.change_points.begin(), guide.change_points.end());
}

void pick_turns(Turns& turns, const Setup& setup, std::uint64_t seed, const RunChoices* choices,
                const std::uint64_t* events) {
  const Mode mode = choices ? choices->mode : Mode::own;
  turns.guided =
      setup.schedule == Policy::delays || setup.schedule == Policy::pct || mode == Mode::follow || mode == Mode::forced;
  turns.schedule = setup.schedule == Policy::random ? Schedule::random : Schedule::fifo;
  Guide& guide = turns.guide;
  if (turns.guided) {
    turns.chooser = &guide;
    turns.schedule = Schedule::guided;
    guide.keep_points = choices && choices->keep_points;
    guide.words = choices && choices->words;
    guide.events = events;
    if (choices) guide.forced = choices->forced;
    if (mode == Mode::follow) {
      guide.picking = Picking::follow;
      guide.trail = choices->trail;
    } else if (setup.schedule == Policy::pct && mode == Mode::own) {
      draw_priorities(guide, setup, seed);
    }
  } else if (mode == Mode::trail && setup.schedule == Policy::random) {
    turns.chooser = &turns.trail;
  }
}

// From the start (elections run before any failure where the time-out is
// short) until the settle bound after the last failure, or after the moment
// the failures strike in a run without one: where a guided run's delays and
// priority drops may fall.
void open_window(Guide& guide, const Simulation& sim, const Runtime& rt, const Setup& setup, const Promise& promised) {
  guide.window = &sim.tally();
  guide.opens = rt.now();
  guide.quiet_until = deadline_after(rt.now(), setup.config.failure_delay);
  guide.settle = promised.settle_bound;
}

// What the checks read of a run that ended at `end`.
Facts facts_at_end(const Outcome& o, Time end, Simulation& sim, const Runtime& rt, const Settling& settling,
                   const std::string& bad_entry) {
  Facts f;
  f.cut_off = o.cut_off;
  f.end = o.simulated;
  const Tally& tally = sim.tally();
  if (tally.last_failure) f.last_failure = *tally.last_failure - Runtime::time_origin;
  for (const Node* n : sim.nodes()) f.nodes.push_back({n->id, n->get_state(), n->get_role(), n->get_coordinator_id()});
  f.agreement_since = settling.agreement.held_since();
  f.names_since = settling.names.held_since();
  f.normal_since = settling.normal.held_since();
  f.stalls = rt.stalls();
  f.first_stall = rt.first_stall() - Runtime::time_origin;
  f.longest_send_wait = rt.longest_send_wait();
  for (Node* n : sim.nodes()) {
    if (auto waiting = n->oldest_waiting_send(); waiting && end - waiting->since > f.longest_send_wait) {
      f.longest_send_wait = end - waiting->since;
      f.longest_send_where = " on node " + std::to_string(n->id) + "'s " + waiting->channel + ", still waiting";
    }
  }
  f.bad_entry = bad_entry;
  return f;
}

// How a run ended: its live coordinators, the workers that name another
// node, the take-over and the messages handed over.
void note_ending(Outcome& o, const Facts& f, Simulation& sim, const Runtime& rt) {
  NodeId highest_live = -1;
  for (const Facts::NodeAtEnd& n : f.nodes)
    if (n.state != State::DOWN) highest_live = std::max(highest_live, n.id);
  for (const Facts::NodeAtEnd& n : f.nodes) {
    if (n.state == State::DOWN) continue;
    if (n.role == Role::COORDINATOR)
      ++o.live_coordinators;
    else if (n.coordinator_id != highest_live)
      ++o.workers_elsewhere;
  }
  o.coordinator_is_highest = o.live_coordinators == 1 && sim.node(highest_live).get_role() == Role::COORDINATOR;
  const Tally& tally = sim.tally();
  if (tally.coordinator_failed && tally.last_takeover && *tally.last_takeover >= *tally.coordinator_failed)
    o.failure_to_takeover = *tally.last_takeover - *tally.coordinator_failed;
  for (std::size_t k = 0; k < o.messages.size(); ++k) o.messages[k] = rt.hand_overs(k);
}

void note_verdict(Outcome& o, const Verdict& v) {
  o.violated = v.violated;
  o.details = v.details;
  o.settled = v.settled;
  for (const std::string& d : v.details)
    if (!d.empty()) o.detail += (o.detail.empty() ? "" : "; ") + d;
}

// What the run met and made of its choices, for the caller that asked.
void keep_choices(RunChoices& choices, Turns& turns, const Simulation& sim) {
  const Guide& guide = turns.guide;
  choices.points = guide.points();
  choices.made = guide.made();
  choices.strayed = guide.strayed();
  choices.unused = guide.unused();
  choices.points_met = guide.points_met();
  choices.lost = !guide.followed_whole_trail();
  choices.steps_in_window = guide.steps_in_window();
  if (choices.mode == Mode::trail) choices.trail = std::move(turns.trail.trail);
  choices.crashes.clear();
  for (const Crash& k : sim.crashes()) choices.crashes.push_back({k.at - Runtime::time_origin, k.victim, k.before});
}

}  // namespace

Outcome run_once(const Setup& setup, std::uint64_t seed, const Replay* replay, const Probe* probe,
                 RunChoices* choices) {
  Outcome o;
  o.seed = seed;
  const Promise promised = promise(setup);
  const Duration run_for = setup.run_for.count() > 0 ? setup.run_for : default_run_for(setup, promised);
  const std::uint64_t cap = setup.event_cap > 0 ? setup.event_cap : default_event_cap(setup);

  std::string bad_entry;
  Recording* const record = replay ? replay->record : nullptr;
  Logger log(checked_entries(replay, record, bad_entry, o.events));
  Output out;
  out.console_fd = replay ? replay->console_fd : -1;
  out.log = &log;

  if (!choices && replay) choices = replay->choices;
  Turns turns;
  pick_turns(turns, setup, seed, choices, &o.events);
  Runtime rt(Simulated{schedule_seed(seed), turns.schedule, setup.event_cost, setup.hand_over_cost, turns.chooser});
  Signal cut_off;
  // How far the run has come, for a progress line; every 256 events is often
  // enough for a person and costs nothing a run would notice.
  const struct UnderWay {
    UnderWay() { under_way::started(); }
    ~UnderWay() { under_way::ended(); }
  } under_way_now;
  out.observer = [&](std::string_view) {
    if (record) record->event_times.push_back(rt.now() - Runtime::time_origin);
    if (++o.events == cap) {
      o.cut_off = true;
      cut_off.notify_all();
    }
    if (o.events % 256 == 0) under_way::reached(rt.now() - Runtime::time_origin);
  };

  Config config = setup.config;
  config.seed = seed;
  config.crashes_within = crash_window(setup);
  Simulation sim(rt, out, config);
  Settling settling(rt, sim.nodes(), record);
  sim.watch_nodes(&settling);
  if (turns.guided && (setup.schedule == Policy::delays || turns.guide.picking == Picking::priority))
    open_window(turns.guide, sim, rt, setup, promised);
  if (turns.guided && setup.schedule == Policy::delays) sim.draw_victims_from(&turns.guide);
  if (probe && probe->at_start) probe->at_start(sim, log);
  sim.start();
  block_on(cut_off.wait_until(rt, deadline_after(rt.now(), run_for)));
  const Time end = rt.now();
  o.simulated = end - Runtime::time_origin;

  const Facts f = facts_at_end(o, end, sim, rt, settling, bad_entry);
  if (record) record->facts = f;
  note_ending(o, f, sim, rt);
  note_verdict(o, judge(setup, promised, f));
  if (choices) keep_choices(*choices, turns, sim);
  rt.stop();
  return o;
}

}  // namespace bully::explore

namespace bully::explore {

std::uint64_t pct_steps(const Setup& setup) {
  Setup fifo = setup;
  fifo.schedule = Policy::delays;  // with no delay: first in, first out, counting its steps
  RunChoices c;
  c.keep_points = false;
  run_once(fifo, 0, nullptr, nullptr, &c);
  return c.steps_in_window;
}

}  // namespace bully::explore
