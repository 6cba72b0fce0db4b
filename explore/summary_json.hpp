// A summary as a JSON file (-json), and read back (-merge): one object of
// the tool's name, the format, the builds and one member per configuration.
#pragma once

#include "summary.hpp"

#include <string>
#include <string_view>

namespace bully::explore {

// In the format of its rows: a summary of the first format (read, merged)
// is written in that format again, so it is never summed with runs of this
// version's. Its rows must share one format (one_format): a merge of
// summaries of different formats can be shown, not written.
std::string to_json(const Summary& s);
// Throws json::Error (malformed text) or MergeError (a summary that does not
// add up: counts that disagree with its runs, a configuration twice).
Summary from_json(std::string_view text);

}  // namespace bully::explore
