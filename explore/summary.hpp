// What many runs of one configuration add up to: the counts, sums and exact
// distributions behind one row of the table. Adding outcomes and merging
// rows are sums, so a row does not depend on the order its runs finished
// in, on the number of threads, or on how the runs were split into shards.
#pragma once

#include "builds.hpp"
#include "seeds.hpp"
#include "sim_run.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bully::explore {

// How often a property was broken, and the lowest seed that broke it. The
// lowest seed (not the first to finish) keeps the row independent of timing
// and of how it was split.
struct PropertyCount {
  std::uint64_t runs = 0;
  std::uint64_t first_seed = 0;
  std::string detail;  // the words of the run with first_seed
  // Under the delays schedule, the first violating schedule in the
  // enumeration's order (the seed is the exploration's).
  Choices first_choices;
  // And how many schedules its enumeration ran before it (in one shard).
  std::uint64_t first_index = 0;
  friend bool operator==(const PropertyCount&, const PropertyCount&) = default;
};

// The summary format this version writes. It reads the first too, whose
// runs were judged without "names" and "normal" and kept no settle times.
inline constexpr int summary_format = 2;

struct Row {
  Setup setup;
  // The format the row was read from, which says which checks judged its
  // runs; rows of different formats are never summed.
  int format = summary_format;
  std::vector<SeedInterval> seeds;  // the seeds the row's runs had
  // Under the delays schedule: the shards of how many its schedules were
  // dealt to, those run, and whether -runs cut a shard short (then not
  // every schedule within the depth was run).
  std::uint64_t shard_count = 0;
  std::vector<std::uint64_t> shards_done;
  bool capped = false;

  std::uint64_t runs = 0;
  std::uint64_t events = 0;
  std::uint64_t cut_off = 0;
  unsigned __int128 simulated_ns = 0;
  std::array<std::uint64_t, 4> live_coordinators{};  // runs ending with 0, 1, 2, 3 or more
  std::uint64_t coordinator_is_highest = 0;
  std::uint64_t workers_elsewhere = 0;  // over all runs
  std::uint64_t runs_with_workers_elsewhere = 0;
  std::array<std::uint64_t, 5> messages{};  // by Kind
  // From the coordinator's failure to the last take-over, over the runs that
  // had one: every distinct value (nanoseconds) with its number of runs. An
  // exact histogram rather than a sketch, so percentiles are exact and a
  // merged row has the very percentiles of one that ran everything. Simulated
  // times repeat a lot, so it stays far smaller than the list of values.
  std::map<std::int64_t, std::uint64_t> takeover;
  // The longest time from the last failure until the nodes settled for good,
  // over the runs that settled (nanoseconds).
  std::int64_t settled_max_ns = 0;
  // Those times, every distinct value with its number of runs, as for the
  // take-over; unknown for a row read from a summary of the first format,
  // which kept only the longest, and for any sum with such a row.
  std::map<std::int64_t, std::uint64_t> settled;
  bool settled_known = true;
  // The messages of elections (ELECT, ACK, VICTORY) per run: for each kind,
  // every distinct count with its number of runs, so that a page can draw
  // their median and extremes; unknown for a row read from a summary that
  // lacks them, and for any sum with such a row.
  std::array<std::map<std::uint64_t, std::uint64_t>, 3> per_run;
  bool per_run_known = true;
  std::array<PropertyCount, property_count> violations{};

  void add(const Outcome& o);
  // Adds the counts of `other` (of the same configuration); leaves `seeds` alone.
  void add(const Row& other);
  std::uint64_t takeover_runs() const;
  std::uint64_t settled_runs() const;
  bool violated() const;
  // Under the delays schedule, whether every schedule within the depth ran.
  bool exhausted() const;

  friend bool operator==(const Row&, const Row&);
};

struct Summary {
  std::vector<Row> rows;
  // The builds that made the runs (builds.hpp): information, so two
  // summaries of the same runs compare equal whatever builds made them.
  Builds builds = {};
  friend bool operator==(const Summary& a, const Summary& b) { return a.rows == b.rows; }
};

bool same_configuration(const Setup& a, const Setup& b);

// Empty rows, one per configuration, each covering the seeds
// start+first .. start+first+count-1.
Summary plan_summary(const std::vector<Setup>& setups, std::uint64_t start, std::uint64_t first, std::uint64_t count);

struct MergeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Adds `from` to `into`: the rows of a configuration both hold are summed,
// in any order; a configuration only `from` holds is added as a row of its
// own after those of `into` (before and after matrices, say, side by side).
// Throws MergeError and leaves `into` alone when a configuration both hold
// has a seed in both (one seed of one configuration is one run, so a seed
// twice would count a run twice) or was read from different formats. The
// builds of both are listed.
void merge(Summary& into, const Summary& from);

// The nearest-rank percentile: the least value v such that at least p% of
// the runs have a value of at most v. The median is p = 50 (the lower one of
// an even count). Exact integers only, so the same runs give the same value
// wherever they were counted. 0 for an empty histogram.
std::int64_t percentile(const std::map<std::int64_t, std::uint64_t>& histogram, unsigned p);

// Whether the rows were all read from one format (summary_format), as a
// file is written: a merge of summaries of different formats can be shown,
// not written.
bool one_format(const Summary& s);

// 0 when no run broke a property, 1 otherwise.
int exit_status(const Summary& s);

}  // namespace bully::explore
