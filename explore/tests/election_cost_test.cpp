// How an election's cost grows with N, against the counts docs/explore.md
// derives for one election under the plain rules: at best the highest live
// node detects the coordinator's failure alone (ELECT 1, ACK 0, VICTORY
// N-1), at worst the lowest does and every election reaches every higher
// node (ELECT N(N-1)/2, ACK (N-1)(N-2)/2, VICTORY N-1).
//
// A run of the simulation is neither: every worker takes its last heartbeat
// in one cycle and times out in the same moment. A schedule is built here
// in which the lowest node detects alone, and replayed through the
// explorer's -choices: it meets the worst case exactly. No schedule can
// make the highest detect alone (node 0 has no lower node whose ELECT could
// come first), so of the best case only its bound is held: every run of
// -failcoor, whatever its schedule, costs at least that.
#include "sim_run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace bully::explore {
namespace {

// GoogleTest's fixtures have a member named Setup.
using SimSetup = Setup;

std::array<std::uint64_t, 3> best_case(std::uint64_t n) { return {1, 0, n - 1}; }
std::array<std::uint64_t, 3> worst_case(std::uint64_t n) { return {n * (n - 1) / 2, (n - 1) * (n - 2) / 2, n - 1}; }

// From the coordinator's failure to the moment a node takes over: a watch
// whose node is not "NORMAL" first (it finds nothing to do), then every
// other task but the election runs, then the runs (each then reaches every
// higher handler, all idle), and last the watches of "NORMAL" nodes (one of
// which, the lowest, detects). Elsewhere first in, first out. The choices
// it makes are kept as -choices takes them.
class OneDetector final : public Chooser {
 public:
  // The runtime is made with its chooser, and the simulation on the runtime.
  void follow(const Runtime& rt, const Simulation& sim) {
    rt_ = &rt;
    sim_ = &sim;
  }
  Choices made;

  std::size_t pick(std::span<Task* const> ready) override {
    std::size_t j = 0;
    if (in_failover())
      for (std::size_t i = 1; i < ready.size(); ++i)
        if (rank(*ready[i]) < rank(*ready[j])) j = i;
    if (ready.size() >= 2) {
      if (j != 0) made.push_back({point_, static_cast<std::uint32_t>(j)});
      ++point_;
    }
    return j;
  }

 private:
  bool in_failover() const {
    const Tally& t = sim_->tally();
    return t.coordinator_failed && (!t.last_takeover || *t.last_takeover == rt_->now());
  }
  int rank(const Task& t) const {
    const bool watch = std::strstr(t.name.text, "heartbeat watch") != nullptr;
    if (!watch) return std::strstr(t.name.text, "election run") != nullptr ? 2 : 1;
    return sim_->nodes()[static_cast<std::size_t>(t.name.node)]->get_state() == State::NORMAL ? 3 : 0;
  }
  const Runtime* rt_ = nullptr;
  const Simulation* sim_ = nullptr;
  std::uint64_t point_ = 0;
};

Setup failcoor(std::int64_t nodes) {
  Setup s;
  s.config.num_nodes = nodes;
  s.config.fail_coordinator = true;
  s.run_for = 60s;
  return s;
}

// The choices of the schedule in which the lowest node detects alone.
Choices one_detector(const Setup& s) {
  const Output out;
  OneDetector chooser;
  Runtime rt(Simulated{1, Schedule::guided, Duration{0}, Duration{0}, &chooser});
  Config config = s.config;
  config.seed = 1;
  Simulation sim(rt, out, config);
  chooser.follow(rt, sim);
  sim.start();
  Signal never;
  block_on(never.wait_until(rt, deadline_after(rt.now(), s.run_for)));
  rt.stop();
  return chooser.made;
}

TEST(ElectionCost, the_lowest_node_detecting_alone_meets_the_worst_case_exactly) {
  for (std::int64_t n = 3; n <= 12; ++n) {
    SCOPED_TRACE(n);
    const SimSetup s = failcoor(n);
    RunChoices replay;
    replay.mode = RunChoices::Mode::forced;
    replay.forced = one_detector(s);
    const Outcome o = run_once(s, 1, nullptr, nullptr, &replay);
    EXPECT_FALSE(replay.strayed);
    EXPECT_EQ(o.violated, 0u) << o.detail;
    const auto worst = worst_case(static_cast<std::uint64_t>(n));
    EXPECT_EQ((std::array{o.messages[0], o.messages[1], o.messages[2]}), worst) << choices_text(replay.forced);
  }
}

TEST(ElectionCost, no_run_costs_less_than_the_best_case) {
  for (std::int64_t n = 3; n <= 12; ++n) {
    for (const bool plain : {false, true}) {
      SimSetup s = failcoor(n);
      if (plain) s.config.mends = plain_rules();
      for (const Policy schedule : {Policy::fifo, Policy::random}) {
        s.schedule = schedule;
        for (std::uint64_t seed = 1; seed <= (schedule == Policy::fifo ? 1u : 20u); ++seed) {
          const Outcome o = run_once(s, seed);
          const auto best = best_case(static_cast<std::uint64_t>(n));
          EXPECT_GE(o.messages[0], best[0]) << n << " nodes, seed " << seed;
          EXPECT_GE(o.messages[2], best[2]) << n << " nodes, seed " << seed;
        }
      }
    }
  }
}

}  // namespace
}  // namespace bully::explore
