/*
 * Writes a setup back as command-line options: the node count in every case, the rest only where
 * it differs from its default, so a replay relies on the same defaults. replay_line wraps these
 * options with the program's name and the seed.
 */
#include "setup_options.hpp"

#include "duration_text.hpp"

namespace bully::explore {

std::string setup_options(const Setup& s) {
  const Setup d;
  const Config& c = s.config;
  std::string o = "-nodes " + std::to_string(c.num_nodes);
  if (c.sync_interval != d.config.sync_interval) o += " -sync " + duration_text(c.sync_interval);
  if (c.timeout != d.config.timeout) o += " -timeout " + duration_text(c.timeout);
  if (c.failure_delay != d.config.failure_delay) o += " -delay " + duration_text(c.failure_delay);
  if (c.fail_coordinator) o += " -failcoor";
  if (c.fail_worker) o += " -failworker";
  if (c.fail_coor_during_broadcasting) o += " -failcoorvic";
  if (c.fail_worker_during_broadcasting) o += " -failworkervic";
  if (s.schedule != d.schedule) o += std::string(" -schedule ") + policy_name(s.schedule);
  if (s.depth != 0) o += " -depth " + std::to_string(s.depth);
  if (c.crashes != 0) o += " -crashes " + std::to_string(c.crashes);
  // A zero run length is left out, and run_once then works out default_run_for again from the same
  // setup.
  if (s.run_for.count() != 0) o += " -for " + duration_text(s.run_for);
  if (s.event_cost.count() != 0) o += " -event-cost " + duration_text(s.event_cost);
  if (s.hand_over_cost.count() != 0) o += " -hand-over-cost " + duration_text(s.hand_over_cost);
  if (s.event_cap != 0) o += " -max-events " + std::to_string(s.event_cap);
  if (const std::string off = mends_off(c.mends); !off.empty()) o += " -without " + off;
  // pct_steps is not written, being derived from the setup, nor is the config's seed, which
  // run_once replaces with the run's own.
  return o;
}

std::string replay_line(const Setup& setup, std::uint64_t seed) {
  return "bully-explore " + setup_options(setup) + " -replay " + std::to_string(seed);
}

}  // namespace bully::explore
