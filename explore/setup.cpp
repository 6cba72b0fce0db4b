#include "setup.hpp"

#include <algorithm>

namespace bully::explore {

Duration plus(Duration a, Duration b) {
  Duration::rep sum;
  return __builtin_add_overflow(a.count(), b.count(), &sum) ? Duration::max() : Duration(sum);
}

Duration times(std::int64_t n, Duration d) {
  Duration::rep product;
  return __builtin_mul_overflow(n, d.count(), &product) ? Duration::max() : Duration(product);
}

Promise promise(const Setup& s) {
  const Config& c = s.config;
  const std::int64_t others = std::max<std::int64_t>(c.num_nodes - 1, 0);
  Promise p;
  // Every hand-over charges its sender; every line, its writer. A broadcast
  // writes a line for each victory handed over; a heartbeat cycle one line
  // after all its hand-overs.
  p.broadcast = times(others, plus(s.hand_over_cost, s.event_cost));
  p.cycle = plus(times(others, s.hand_over_cost), s.event_cost);
  const Duration t = std::max(c.timeout, Duration(1ms));
  const Duration i = std::max(c.sync_interval, Duration(1ms));
  // The time-out is the one wait that decides whether a node heard from
  // another: a message that can come later than the wait is over cannot be
  // told from a failure. A worker hears its heartbeats an interval and a
  // whole cycle apart (a cycle's hand-overs and its line, then the interval
  // before the next), so where the two do not fit in the time-out it declares
  // a live coordinator failed, and elections start with no failure at all.
  p.normal_judged = c.timeout > plus(c.sync_interval, p.cycle);
  p.bounded = p.broadcast < c.timeout && p.normal_judged;
  // A time-out to notice a failure, one for the run stopped by a higher node
  // that then fails, one for the highest live node's own run, and a heartbeat
  // interval to heal a split and name the one coordinator; each with the
  // broadcast or the cycle that goes with it, and the same again to spare.
  p.settle_bound = times(4, plus(plus(t, i), plus(p.cycle, p.broadcast)));
  return p;
}

const char* policy_name(Policy p) {
  switch (p) {
    case Policy::fifo: return "fifo";
    case Policy::random: return "random";
    case Policy::delays: return "delays";
    case Policy::pct: return "pct";
  }
  return "?";
}

Duration crash_window(const Setup& s) {
  return times(2, plus(std::max(s.config.timeout, Duration(1ms)), std::max(s.config.sync_interval, Duration(1ms))));
}

Duration default_run_for(const Setup& s, const Promise& p) {
  // The failures strike after the delay; every election they cause has ended
  // well within a round of time-outs per node after that.
  const Config& c = s.config;
  const Duration round = plus(plus(std::max(c.timeout, Duration(1ms)), std::max(c.sync_interval, Duration(1ms))),
                              plus(p.cycle, p.broadcast));
  const Duration length = plus(plus(c.failure_delay, c.crashes > 0 ? crash_window(s) : Duration(0)),
                               plus(times(c.num_nodes, round), times(10, round)));
  // At most half the clock's range (146 years), so that the run's end stays
  // a moment the simulated clock reaches.
  return std::min(length, Duration::max() / 2);
}

Duration default_run_for(const Setup& s) { return default_run_for(s, promise(s)); }

std::uint64_t default_event_cap(const Setup& s) {
  return 50'000 * static_cast<std::uint64_t>(std::max<std::int64_t>(s.config.num_nodes, 1));
}

}  // namespace bully::explore
