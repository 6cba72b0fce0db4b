/*
 * Writes a summary as CSV text: one line of heads, then a line for each row in the summary's
 * order. Each row is turned into a list of text cells, and the same joining step makes a line of
 * the heads and of the cells. Heads and cells are matched by position alone, so a column added,
 * moved or dropped in one list needs the same change in the other. Several cells stay empty where
 * a figure does not exist, which keeps them apart from a measured zero.
 */
#include "html_page.hpp"
#include "summary_table.hpp"

#include <cstdio>
#include <vector>

namespace bully::explore {
namespace {

// Quotes a cell only when it has to: step-down,one-run must be quoted to stay one cell. A quote
// inside is doubled, so that a reader does not take it for the end.
std::string field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Nanoseconds as exact seconds: "12", "0.5", "1.000000001".
std::string seconds(std::int64_t ns) {
  std::string out = std::to_string(ns / 1'000'000'000);
  if (std::int64_t rest = ns % 1'000'000'000; rest != 0) {
    char t[16];
    // The padding to nine digits keeps the fraction's leading zeros: a rest of 1 gives 000000001.
    // It is not zero, so the trimming below stops at a digit before the text runs empty: 500000000
    // becomes 5.
    std::snprintf(t, sizeof t, "%09lld", static_cast<long long>(rest < 0 ? -rest : rest));
    std::string f = t;
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// One line of fields, comma-separated.
std::string joined(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) {
    // The comma depends on the line having text, so the first field must not be empty; the node
    // count and its head never are. Later fields may be empty.
    if (!line.empty()) line += ',';
    line += f;
  }
  line += '\n';
  return line;
}

// Six significant digits: 1 over 3 gives 0.333333.
std::string mean(std::uint64_t sum, std::uint64_t runs) {
  if (runs == 0) return "";
  char t[32];
  std::snprintf(t, sizeof t, "%.6g", double(sum) / double(runs));
  return t;
}

// The fields of one row, in the order of the heads.
std::vector<std::string> fields(const Row& r) {
  const Config& c = r.setup.config;
  const Promise p = promise(r.setup);
  const std::uint64_t took = r.takeover_runs();
  const bool settled = r.settled_known && !r.settled.empty();
  std::vector<std::string> f = {std::to_string(c.num_nodes),      switches_label(r.setup),
                                schedule_text(r.setup.schedule),  seconds(c.timeout.count()),
                                seconds(c.sync_interval.count()), field(mends_off(c.mends)),
                                field(setup_options(r.setup)),    std::to_string(r.runs)};
  // Must give four counts, for ended_0 to ended_3_or_more; another length would shift the later
  // cells under wrong heads.
  for (const std::uint64_t n : r.live_coordinators) f.push_back(std::to_string(n));
  f.push_back(std::to_string(r.coordinator_is_highest));
  f.push_back(std::to_string(r.runs_with_workers_elsewhere));
  f.push_back(mean(r.workers_elsewhere, r.runs));
  f.push_back(std::to_string(took));
  f.push_back(took ? seconds(percentile(r.takeover, 50)) : "");
  f.push_back(took ? seconds(percentile(r.takeover, 99)) : "");
  f.push_back(took ? seconds(r.takeover.rbegin()->first) : "");
  // Unknown leaves this cell empty; known with no settled run gives 0 here and an empty median
  // next.
  f.push_back(r.settled_known ? std::to_string(r.settled_runs()) : "");
  f.push_back(settled ? seconds(percentile(r.settled, 50)) : "");
  f.push_back(seconds(r.settled_max_ns));
  f.push_back(p.bounded ? seconds(p.settle_bound.count()) : "");
  f.push_back(mean(r.events, r.runs));
  for (const std::uint64_t m : r.messages) f.push_back(mean(m, r.runs));
  f.push_back(std::to_string(r.cut_off));
  // One count for each property, in the order in which table_csv appends their heads.
  for (const PropertyCount& v : r.violations) f.push_back(std::to_string(v.runs));
  return f;
}

}  // namespace

std::string table_csv(const Summary& s) {
  std::vector<std::string> heads = {"nodes",
                                    "switches",
                                    "schedule",
                                    "timeout_s",
                                    "sync_s",
                                    "without",
                                    "options",
                                    "runs",
                                    "ended_0",
                                    "ended_1",
                                    "ended_2",
                                    "ended_3_or_more",
                                    "ended_1_highest",
                                    "runs_with_workers_elsewhere",
                                    "workers_elsewhere_per_run",
                                    "takeover_runs",
                                    "takeover_median_s",
                                    "takeover_p99_s",
                                    "takeover_max_s",
                                    "settled_runs",
                                    "settled_median_s",
                                    "settled_max_s",
                                    "settle_bound_s",
                                    "events_per_run",
                                    "ELECT_per_run",
                                    "ACK_per_run",
                                    "VICTORY_per_run",
                                    "SYNC_per_run",
                                    "STOP_per_run",
                                    "cut_off"};
  for (int p = 0; p < property_count; ++p)
    heads.push_back(std::string(property_name(static_cast<Property>(p))) + "_runs");
  std::string out = joined(heads);
  for (const Row& r : s.rows) out += joined(fields(r));
  return out;
}

}  // namespace bully::explore
