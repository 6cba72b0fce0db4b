/*
 * Folds single run outcomes into per-configuration rows, and rows and whole summaries into each
 * other, so that runs split over threads or shards end in the same totals. An outcome enters
 * through one Row::add, a finished row through the other, and both hand broken properties to
 * count_violation, which picks the earliest example to keep. merge pairs rows by
 * same_configuration, settles seeds and shards itself, and uses Row::add for the counts alone. The
 * remaining functions only read the finished rows.
 */
#include "summary.hpp"

#include "setup_options.hpp"

#include <algorithm>
#include <limits>

namespace bully::explore {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Clamps before the cast, since a negative count turned unsigned would add a huge number to a sum:
// -1 gives 0.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Serves both one run (runs = 1) and a merged row's count, where the other arguments describe that
// row's own earliest violation. Under the delays schedule the runs share a seed, so by_choices
// ranks them by their schedules instead.
void count_violation(PropertyCount& p, std::uint64_t runs, std::uint64_t seed, const std::string& detail,
                     const Choices& choices, std::uint64_t order, bool by_choices) {
  // A property nobody broke carries first_seed 0, which would otherwise displace a real seed such
  // as 7.
  if (runs == 0) return;
  // A count of 0 means the first_ fields hold only defaults, so the newcomer is taken whatever its
  // seed. This must be tested before p.runs grows below.
  if (p.runs == 0 || (by_choices ? enumerated_before(choices, p.first_choices) : seed < p.first_seed)) {
    p.first_seed = seed;
    p.detail = detail;
    p.first_choices = choices;
    p.first_index = order;
  }
  p.runs += runs;
}

// The union of two interval lists; throws MergeError when they share a seed.
std::vector<SeedInterval> seed_union(const std::vector<SeedInterval>& a, const std::vector<SeedInterval>& b) {
  std::vector<SeedInterval> all(a);
  all.insert(all.end(), b.begin(), b.end());
  // Once sorted by start, an interval can only clash with or touch the last one put out.
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<SeedInterval> out;
  for (const SeedInterval& s : all) {
    // Ranges include both ends, so 1..5 and 5..9 share seed 5 and are refused.
    if (!out.empty() && s.first <= out.back().last)
      throw MergeError("seed " + std::to_string(s.first) + " is in both summaries");
    // Touching ranges are joined, 1..5 and 6..9 becoming 1..9, so that equal sets of seeds compare
    // equal however they were split; the summary reader also refuses ranges left touching.
    if (!out.empty() && out.back().last != kMaxU64 && out.back().last + 1 == s.first)
      out.back().last = s.last;
    else
      out.push_back(s);
  }
  return out;
}

}  // namespace

// Counts one run. It leaves seeds, shards_done and capped alone, so the caller must set those.
void Row::add(const Outcome& o) {
  ++runs;
  events += o.events;
  cut_off += o.cut_off ? 1 : 0;
  simulated_ns += non_negative(o.simulated.count());
  // The last slot gathers 3 and above: a run ending with 5 live coordinators adds to slot 3.
  ++live_coordinators[std::min<std::uint64_t>(non_negative(o.live_coordinators), 3)];
  coordinator_is_highest += o.coordinator_is_highest ? 1 : 0;
  workers_elsewhere += non_negative(o.workers_elsewhere);
  runs_with_workers_elsewhere += o.workers_elsewhere > 0 ? 1 : 0;
  for (std::size_t k = 0; k < messages.size(); ++k) messages[k] += o.messages[k];
  // per_run has three slots against five in messages, so this covers ELECT, ACK and VICTORY only.
  for (std::size_t k = 0; k < per_run.size(); ++k) ++per_run[k][o.messages[k]];
  if (o.failure_to_takeover) ++takeover[o.failure_to_takeover->count()];
  if (o.settled) {
    settled_max_ns = std::max(settled_max_ns, o.settled->count());
    ++settled[o.settled->count()];
  }
  for (int p = 0; p < property_count; ++p)
    if (o.violates(static_cast<Property>(p)))
      count_violation(violations[static_cast<std::size_t>(p)], 1, o.seed, o.details[static_cast<std::size_t>(p)],
                      o.choices, o.order, setup.schedule == Policy::delays);
}

void Row::add(const Row& other) {
  runs += other.runs;
  events += other.events;
  cut_off += other.cut_off;
  simulated_ns += other.simulated_ns;
  for (std::size_t i = 0; i < live_coordinators.size(); ++i) live_coordinators[i] += other.live_coordinators[i];
  coordinator_is_highest += other.coordinator_is_highest;
  workers_elsewhere += other.workers_elsewhere;
  runs_with_workers_elsewhere += other.runs_with_workers_elsewhere;
  for (std::size_t k = 0; k < messages.size(); ++k) messages[k] += other.messages[k];
  for (const auto& [ns, n] : other.takeover) takeover[ns] += n;
  settled_max_ns = std::max(settled_max_ns, other.settled_max_ns);
  for (const auto& [ns, n] : other.settled) settled[ns] += n;
  // A histogram covering only part of the runs would give wrong percentiles, so one unknown side
  // makes the sum unknown and empties it. settled_max_ns stays valid, as both sides have it.
  settled_known = settled_known && other.settled_known;
  if (!settled_known) settled.clear();
  for (std::size_t k = 0; k < per_run.size(); ++k)
    for (const auto& [count, n] : other.per_run[k]) per_run[k][count] += n;
  per_run_known = per_run_known && other.per_run_known;
  if (!per_run_known) per_run = {};
  for (std::size_t p = 0; p < violations.size(); ++p) {
    const PropertyCount& v = other.violations[p];
    count_violation(violations[p], v.runs, v.first_seed, v.detail, v.first_choices, v.first_index,
                    setup.schedule == Policy::delays);
  }
  capped = capped || other.capped;
}

// Comparing sizes is enough because merge refuses a shard found on both sides. The test for
// shard_count > 0 keeps a row without shards, where 0 equals 0, from passing as exhausted.
bool Row::exhausted() const { return !capped && shard_count > 0 && shards_done.size() == shard_count; }

std::uint64_t Row::settled_runs() const {
  std::uint64_t n = 0;
  for (const auto& [ns, runs] : settled) n += runs;
  return n;
}

std::uint64_t Row::takeover_runs() const {
  std::uint64_t n = 0;
  for (const auto& [ns, runs] : takeover) n += runs;
  return n;
}

bool Row::violated() const {
  return std::any_of(violations.begin(), violations.end(), [](const PropertyCount& p) { return p.runs > 0; });
}

bool operator==(const Row& a, const Row& b) {
  return same_configuration(a.setup, b.setup) && a.format == b.format && a.seeds == b.seeds && a.runs == b.runs &&
         a.events == b.events && a.cut_off == b.cut_off && a.simulated_ns == b.simulated_ns &&
         a.live_coordinators == b.live_coordinators && a.coordinator_is_highest == b.coordinator_is_highest &&
         a.workers_elsewhere == b.workers_elsewhere && a.runs_with_workers_elsewhere == b.runs_with_workers_elsewhere &&
         a.messages == b.messages && a.takeover == b.takeover && a.settled_max_ns == b.settled_max_ns &&
         a.settled == b.settled && a.settled_known == b.settled_known && a.per_run == b.per_run &&
         a.per_run_known == b.per_run_known && a.violations == b.violations && a.shard_count == b.shard_count &&
         a.shards_done == b.shards_done && a.capped == b.capped;
}

// Decides which rows merge may sum. A setting that changes runs but is not compared here would let
// different experiments be added together.
bool same_configuration(const Setup& a, const Setup& b) {
  const Config& x = a.config;
  const Config& y = b.config;
  return x.num_nodes == y.num_nodes && x.sync_interval == y.sync_interval && x.timeout == y.timeout &&
         x.failure_delay == y.failure_delay && x.fail_coordinator == y.fail_coordinator &&
         x.fail_worker == y.fail_worker && x.fail_coor_during_broadcasting == y.fail_coor_during_broadcasting &&
         x.fail_worker_during_broadcasting == y.fail_worker_during_broadcasting &&
         mends_off(x.mends) == mends_off(y.mends) && a.schedule == b.schedule && a.run_for == b.run_for &&
         a.event_cost == b.event_cost && a.hand_over_cost == b.hand_over_cost && a.event_cap == b.event_cap &&
         a.depth == b.depth && x.crashes == y.crashes;
}

Summary plan_summary(const std::vector<Setup>& setups, std::uint64_t start, std::uint64_t first, std::uint64_t count) {
  Summary s;
  for (const Setup& setup : setups) {
    Row r;
    r.setup = setup;
    r.seeds = seed_block(start + first, count);
    s.rows.push_back(std::move(r));
  }
  return s;
}

// Works in two passes: the first makes every check that throws MergeError and prepares the seeds,
// the second changes the rows. Moving a check into the second pass could leave `into` half merged.
void merge(Summary& into, const Summary& from) {
  // Matched by configuration, so the order of the rows in a file does not
  // matter; a configuration found in `into` only stays as it is, one found in
  // `from` only becomes a row of its own at the end.
  const std::size_t had = into.rows.size();
  // The value had, one past the old rows, stands for no match. It is fixed before rows are
  // appended, so new rows are never matched.
  std::vector<std::size_t> match(from.rows.size(), had);
  std::vector<std::vector<SeedInterval>> seeds(from.rows.size());
  // Each old row is matched at most once, since the seeds prepared for a second match would
  // overwrite those of the first.
  std::vector<bool> taken(had);
  for (std::size_t f = 0; f < from.rows.size(); ++f) {
    const Row& row = from.rows[f];
    std::size_t i = 0;
    while (i < had && (taken[i] || !same_configuration(into.rows[i].setup, row.setup))) ++i;
    if (i == had) continue;
    // Its runs were judged by other checks, so the two are not one row.
    if (into.rows[i].format != row.format)
      throw MergeError("summaries of formats " + std::to_string(into.rows[i].format) + " and " +
                       std::to_string(row.format) + " both hold " + setup_options(row.setup));
    taken[i] = true;
    match[f] = i;
    if (from.rows[f].setup.schedule == Policy::delays) {
      // Shards of one enumeration: the same seed, other shards.
      const Row& a = into.rows[i];
      const Row& b = from.rows[f];
      if (a.seeds != b.seeds || a.shard_count != b.shard_count)
        throw MergeError("the summaries hold different enumerations of " + setup_options(b.setup));
      for (const std::uint64_t k : b.shards_done)
        if (std::find(a.shards_done.begin(), a.shards_done.end(), k) != a.shards_done.end())
          throw MergeError("shard " + std::to_string(k) + " is in both summaries");
      seeds[f] = a.seeds;
    } else {
      seeds[f] = seed_union(into.rows[i].seeds, from.rows[f].seeds);
    }
  }
  for (std::size_t f = 0; f < from.rows.size(); ++f) {
    if (match[f] == had) {
      into.rows.push_back(from.rows[f]);
      continue;
    }
    Row& r = into.rows[match[f]];
    r.add(from.rows[f]);
    // Row::add does not touch seeds, so the union from the first pass is put in here.
    r.seeds = std::move(seeds[f]);
    r.shards_done.insert(r.shards_done.end(), from.rows[f].shards_done.begin(), from.rows[f].shards_done.end());
    // Rows compare shards_done element by element, so sorting makes equality independent of merge
    // order.
    std::sort(r.shards_done.begin(), r.shards_done.end());
  }
  add_builds(into.builds, from.builds);
}

std::int64_t percentile(const std::map<std::int64_t, std::uint64_t>& histogram, unsigned p) {
  // 128 bits keep the sum of the counts, and n * p below, from overflowing.
  unsigned __int128 n = 0;
  for (const auto& [v, c] : histogram) n += c;
  if (n == 0) return 0;
  // Rounds n * p / 100 up: with 4 runs, {10: 1, 20: 3}, p = 25 gives rank 1 and value 10, p = 50
  // gives rank 2 and value 20. The floor of 1 makes p = 0 yield the least value.
  const unsigned __int128 rank = std::max<unsigned __int128>(1, (n * p + 99) / 100);
  unsigned __int128 seen = 0;
  for (const auto& [v, c] : histogram)
    if ((seen += c) >= rank) return v;
  // Reached only for p above 100, where the rank can exceed n; the largest value is returned.
  return histogram.rbegin()->first;
}

// True for a summary without rows: the lambda then never runs, so front() is not called on an
// empty vector.
bool one_format(const Summary& s) {
  return std::all_of(s.rows.begin(), s.rows.end(), [&](const Row& r) { return r.format == s.rows.front().format; });
}

int exit_status(const Summary& s) {
  return std::any_of(s.rows.begin(), s.rows.end(), [](const Row& r) { return r.violated(); }) ? 1 : 0;
}

}  // namespace bully::explore
