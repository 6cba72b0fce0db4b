// A summary as bully-explore prints it: the line of what ran, the settings
// every row shares, the tables of how the runs ended and of their time and
// work, how sure they make us, and the violations with their replay lines.
#pragma once

#include "setup_options.hpp"
#include "summary.hpp"

#include <cstdint>
#include <string>

namespace bully::explore {

// A duration for a table cell: at most four significant digits ("6.512s",
// "12.5ms", "250us", "1m30.25s").
std::string short_duration(std::int64_t ns);

// The tables and the list of violations, as printed on standard output.
std::string table_text(const Summary& s);

// The two lines above the tables: the runs, configurations and seeds, and
// the settings every row shares.
std::string headline(const Summary& s);

// The seeds of a summary's rows: "1..1000", or that they differ.
std::string seeds_of(const Summary& s);

// How sure the runs of a row make us, in one sentence ("no run of 1000 broke
// stuck, names: with 95 % confidence, each breaks in fewer than 3/1000
// (0.3 %) of runs"; under delays, what was enumerated); "" when there is
// nothing to say.
std::string sure_sentence(const Row& r);

// The command that replays the first run of `r` that broke `v`, as printed
// under a violation: under the delays schedule, with the choices that name
// that schedule.
std::string replay_line(const Row& r, const PropertyCount& v);

// The switches short: "fc+fwv", "none" for no failure.
std::string switches_label(const Setup& s);
std::string schedule_text(Policy p);
// A mean over runs for a table cell: three significant figures, "-" for none.
std::string mean_text(std::uint64_t sum, std::uint64_t runs);

}  // namespace bully::explore
