// The short report of a run, as label/value rows shared by the console
// report and the table on the page.
#pragma once

#include "model.hpp"

#include <string>
#include <vector>

namespace trace {

struct ReportRow {
  std::string label;
  std::string value;
  bool warn = false;  // worth a reader's attention (shown highlighted)
};

std::vector<ReportRow> report_rows(const RunModel& m);

// The rows as aligned text lines, as printed on standard output.
std::string report_text(const RunModel& m);

// The rule that gave a name the log does not show for sure, in the report's
// words ("a higher victory").
std::string_view rule_words(NameRule r);

// "HH:MM:SS" of a run entry.
std::string clock_of(const RunModel& m, std::size_t entry);

// "0-3, 7, 9-10": ids as compact ranges.
std::string id_ranges(const std::vector<std::int64_t>& ids);

}  // namespace trace
