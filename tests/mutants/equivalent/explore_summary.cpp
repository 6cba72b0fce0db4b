# Mutants of explore/summary.cpp that change nothing a user can see (tests/mutants/generated reads these).

# non_negative gives 0 for a value of 0 whichever way it is tested, so only its test of 0 moves.
explore/summary.cpp | ROR | std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); } | std::uint64_t non_negative(std::int64_t v) { return v <= 0 ? 0 : static_cast<std::uint64_t>(v); }
explore/summary.cpp | CRP | std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); } | std::uint64_t non_negative(std::int64_t v) { return v < 1 ? 0 : static_cast<std::uint64_t>(v); }

# A run's simulated time, live coordinators and workers elsewhere are never negative, so the value given for a negative one is never used.
explore/summary.cpp | CRP | std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); } | std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 1 : static_cast<std::uint64_t>(v); }

# Outside the delays schedule no two runs of a row share a seed (a merge refuses a seed twice), so a seed equal to the lowest so far never comes to be compared.
explore/summary.cpp | ROR | if (p.runs == 0 || (by_choices ? enumerated_before(choices, p.first_choices) : seed < p.first_seed)) { | if (p.runs == 0 || (by_choices ? enumerated_before(choices, p.first_choices) : seed <= p.first_seed)) {

# The first format wrote no messages per run and its rows never know them, and the program writes a file only of rows of one format (one_format), so a row of the first format is never written with them.
explore/summary.cpp | LCR | if (format >= 2 && r.per_run_known) o += per_run_json(r); | if (format >= 2 || r.per_run_known) o += per_run_json(r);
explore/summary.cpp | CRP | if (format >= 2 && r.per_run_known) o += per_run_json(r); | if (format >= 1 && r.per_run_known) o += per_run_json(r);

# A summary of the first format holds no "messages_per_run" (that version wrote none), so reading them finds none and leaves them unknown, as the branch for that format does.
explore/summary.cpp | CRP | if (format >= 2) | if (format >= 1)

# A mean of 64-bit counts printed with "%.0f", "%.1f" or "%.2f" takes at most 20 characters, so a buffer of 39 or 41 holds it as one of 40 does.
explore/summary.cpp | CRP | char t[40]; | char t[41];
explore/summary.cpp | CRP | char t[40]; | char t[39];

# A run breaks at most the five properties, so the bit of a sixth is never set and the extra turn counts nothing.
explore/summary.cpp | ROR | for (int p = 0; p < property_count; ++p) | for (int p = 0; p <= property_count; ++p)

# Every delays row holds at least one shard of a count of at least one (run_delays sets them from a -shard the command line checks, from_json refuses others), so a count of 0 never comes to exhausted().
explore/summary.cpp | ROR | bool Row::exhausted() const { return !capped && shard_count > 0 && shards_done.size() == shard_count; } | bool Row::exhausted() const { return !capped && shard_count >= 0 && shards_done.size() == shard_count; }

# The program never compares two rows (only the tests do, through EXPECT_EQ): equality of rows decides nothing a user sees.
explore/summary.cpp | LCR | return same_configuration(a.setup, b.setup) && a.format == b.format && a.seeds == b.seeds && a.runs == b.runs && | return same_configuration(a.setup, b.setup) || a.format == b.format && a.seeds == b.seeds && a.runs == b.runs &&
explore/summary.cpp | LCR | return same_configuration(a.setup, b.setup) && a.format == b.format && a.seeds == b.seeds && a.runs == b.runs && | return same_configuration(a.setup, b.setup) && a.format == b.format || a.seeds == b.seeds && a.runs == b.runs &&
explore/summary.cpp | LCR | return same_configuration(a.setup, b.setup) && a.format == b.format && a.seeds == b.seeds && a.runs == b.runs && | return same_configuration(a.setup, b.setup) && a.format == b.format && a.seeds == b.seeds || a.runs == b.runs &&
explore/summary.cpp | LCR | a.events == b.events && a.cut_off == b.cut_off && a.simulated_ns == b.simulated_ns && | a.events == b.events || a.cut_off == b.cut_off && a.simulated_ns == b.simulated_ns &&
explore/summary.cpp | LCR | a.events == b.events && a.cut_off == b.cut_off && a.simulated_ns == b.simulated_ns && | a.events == b.events && a.cut_off == b.cut_off || a.simulated_ns == b.simulated_ns &&
explore/summary.cpp | LCR | a.live_coordinators == b.live_coordinators && a.coordinator_is_highest == b.coordinator_is_highest && | a.live_coordinators == b.live_coordinators || a.coordinator_is_highest == b.coordinator_is_highest &&
explore/summary.cpp | LCR | a.workers_elsewhere == b.workers_elsewhere && a.runs_with_workers_elsewhere == b.runs_with_workers_elsewhere && | a.workers_elsewhere == b.workers_elsewhere || a.runs_with_workers_elsewhere == b.runs_with_workers_elsewhere &&
explore/summary.cpp | LCR | a.messages == b.messages && a.takeover == b.takeover && a.settled_max_ns == b.settled_max_ns && | a.messages == b.messages || a.takeover == b.takeover && a.settled_max_ns == b.settled_max_ns &&
explore/summary.cpp | LCR | a.messages == b.messages && a.takeover == b.takeover && a.settled_max_ns == b.settled_max_ns && | a.messages == b.messages && a.takeover == b.takeover || a.settled_max_ns == b.settled_max_ns &&
explore/summary.cpp | LCR | a.settled == b.settled && a.settled_known == b.settled_known && a.per_run == b.per_run && | a.settled == b.settled || a.settled_known == b.settled_known && a.per_run == b.per_run &&
explore/summary.cpp | LCR | a.settled == b.settled && a.settled_known == b.settled_known && a.per_run == b.per_run && | a.settled == b.settled && a.settled_known == b.settled_known || a.per_run == b.per_run &&
explore/summary.cpp | LCR | a.per_run_known == b.per_run_known && a.violations == b.violations && a.shard_count == b.shard_count && | a.per_run_known == b.per_run_known || a.violations == b.violations && a.shard_count == b.shard_count &&
explore/summary.cpp | LCR | a.per_run_known == b.per_run_known && a.violations == b.violations && a.shard_count == b.shard_count && | a.per_run_known == b.per_run_known && a.violations == b.violations || a.shard_count == b.shard_count &&

# A summary never holds one configuration twice (from_json refuses it, and an exploration makes one row per configuration), so no two rows of the second summary can match one row of the first.
explore/summary.cpp | BOOL | taken[i] = true; | taken[i] = false;
explore/summary.cpp | DEL | taken[i] = true; | ;

# percentile is asked for p50 and p99 only, whose rank (n * p + 99) / 100 is at least 1 for any run, so the lower limit of 1 or 0 changes nothing.
explore/summary.cpp | CRP | const unsigned __int128 rank = std::max<unsigned __int128>(1, (n * p + 99) / 100); | const unsigned __int128 rank = std::max<unsigned __int128>(0, (n * p + 99) / 100);

# short_duration's scale is 1 or a power of ten, never 2, so scale > 1 and scale > 2 agree.
explore/summary.cpp | CRP | if (ns % scale >= scale / 2 && scale > 1) ++r; // half up | if (ns % scale >= scale / 2 && scale > 2) ++r; // half up

# "%.3g" of 300 / runs takes at most a dozen characters, so a buffer of 63 or 65 holds it as one of 64 does.
explore/summary.cpp | CRP | char rate[64]; | char rate[65];
explore/summary.cpp | CRP | char rate[64]; | char rate[63];
