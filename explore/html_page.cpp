#include "html_page.hpp"

#include "command_line.hpp"
#include "html_escape.hpp"
#include "plural.hpp"
#include "version.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace bully::explore {
namespace {

constexpr int kBins = 30;        // bars of a histogram
constexpr int kHistWidth = 140;  // its drawing, in pixels
constexpr int kHistHeight = 26;
constexpr const char* kKindNames[] = {"ELECT", "ACK", "VICTORY", "SYNC", "STOP"};

const char* kStyle = R"CSS(
body{font:13px/1.35 system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;margin:16px;color:#1d1d1f;background:#fff}
h1{font-size:19px;margin:0 0 6px}
h2{font-size:15px;margin:18px 0 4px;border-bottom:1px solid #d8d8de;padding-bottom:2px}
h2 small{font-weight:400;color:#666}
p.head{margin:0 0 6px;color:#333;white-space:pre-wrap;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:12px}
.legend{margin:4px 0 8px;color:#444}
.legend span{display:inline-block;margin-right:12px;white-space:nowrap}
.legend i{display:inline-block;width:12px;height:10px;vertical-align:middle;margin-right:3px}
table.rows{border-collapse:collapse;table-layout:fixed;width:1290px}
table.rows th{font-weight:600;color:#555;text-align:left;font-size:12px;padding:1px 6px;white-space:nowrap}
table.rows td{padding:1px 6px;vertical-align:middle;border-top:1px solid #f0f0f3;white-space:nowrap}
td.label{overflow:hidden;text-overflow:ellipsis;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:12px}
td.num{text-align:right;font-variant-numeric:tabular-nums}
table.rows th.m,table.rows th.num{text-align:right}
.bar{height:11px;display:flex;background:#f4f4f6}
.bar span{display:block;height:100%}
.bar.we{height:4px;margin-top:2px;background:#7b4fc4}
.c0{background:#6b6b73}.c1h{background:#2f9e55}.c1o{background:#e0a526}.c2{background:#e0662a}.c3{background:#b0001e}
td.hist svg{vertical-align:middle;background:#f7f7f9}
td.hist rect{fill:#3a6fd0}
td.hist.settled rect{fill:#2f9e55}
.cap{display:inline-block;margin-left:4px;font-size:11px;color:#555;font-variant-numeric:tabular-nums}
td.m{text-align:right;font-variant-numeric:tabular-nums;font-size:12px}
tr.violations td{border-top:none;padding-bottom:4px;white-space:normal}
tr.violations summary{color:#b00020;font-weight:600;cursor:pointer}
tr.violations li{margin:2px 0}
tr.violations code{display:block;font-size:12px;color:#333;white-space:pre-wrap;word-break:break-all}
.none{color:#999}
)CSS";

std::string escaped(std::string_view s) {
  std::string out;
  html_escape(out, s);
  return out;
}

std::string percent(double part, double whole) {
  char t[32];
  std::snprintf(t, sizeof t, "%.3f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return t;
}

std::string row_label(const Setup& s) {
  std::string label = switches_label(s) + ", " + duration_text(s.config.timeout);
  if (const std::string off = mends_off(s.config.mends); !off.empty())
    label += off == mends_off(plain_rules()) ? ", plain rules" : ", without " + off;
  return label;
}

// What the rows of one group share the scales of.
struct Scales {
  std::uint64_t runs = 0;
  std::int64_t takeover = 0;
  std::int64_t settled = 0;
  std::array<double, 5> messages{};
};

Scales scales_of(const Summary& s, const std::vector<std::size_t>& group) {
  Scales sc;
  for (const std::size_t i : group) {
    const Row& r = s.rows[i];
    sc.runs = std::max(sc.runs, r.runs);
    if (!r.takeover.empty()) sc.takeover = std::max(sc.takeover, r.takeover.rbegin()->first);
    if (!r.settled.empty()) sc.settled = std::max(sc.settled, r.settled.rbegin()->first);
    for (std::size_t k = 0; k < 5; ++k)
      if (r.runs) sc.messages[k] = std::max(sc.messages[k], double(r.messages[k]) / double(r.runs));
  }
  return sc;
}

// An exact histogram drawn as kBins bars over 0..scale (the group's longest
// time), each as high as its share of the tallest bar.
std::string histogram_svg(const std::map<std::int64_t, std::uint64_t>& h, std::int64_t scale, const char* what) {
  std::array<std::uint64_t, kBins> bins{};
  std::uint64_t runs = 0;
  for (const auto& [ns, n] : h) {
    const auto bin =
        scale <= 0 ? 0
                   : static_cast<std::size_t>((static_cast<unsigned __int128>(std::max<std::int64_t>(ns, 0)) * kBins) /
                                              (static_cast<unsigned __int128>(scale) + 1));
    bins[std::min<std::size_t>(bin, kBins - 1)] += n;
    runs += n;
  }
  const std::uint64_t tallest = *std::max_element(bins.begin(), bins.end());
  const std::string caption = plural(runs, "run", "runs") + "; median " + short_duration(percentile(h, 50)) + ", p99 " +
                              short_duration(percentile(h, 99)) + ", max " + short_duration(h.rbegin()->first);
  std::string o = "<svg class=\"h\" data-runs=\"" + std::to_string(runs) + "\" width=\"" + std::to_string(kHistWidth) +
                  "\" height=\"" + std::to_string(kHistHeight) + "\" viewBox=\"0 0 " + std::to_string(kHistWidth) +
                  " " + std::to_string(kHistHeight) + "\"><title>" + escaped(std::string(what) + ": " + caption) +
                  "</title>";
  const double w = double(kHistWidth) / kBins;
  for (int b = 0; b < kBins; ++b) {
    if (bins[b] == 0) continue;
    // Never less than a pixel, so a single run shows.
    const double hgt = std::max(1.0, double(kHistHeight) * double(bins[b]) / double(tallest));
    char t[160];
    std::snprintf(t, sizeof t, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>", b * w + 0.5,
                  kHistHeight - hgt, w - 1.0, hgt);
    o += t;
  }
  return o + "</svg>";
}

std::string ended_cell(const Row& r, const Scales& sc) {
  const std::uint64_t others = r.live_coordinators[1] - std::min(r.live_coordinators[1], r.coordinator_is_highest);
  const struct {
    const char* cls;
    const char* kind;
    std::uint64_t runs;
    const char* words;
  } parts[] = {
      {"c0", "0", r.live_coordinators[0], "no live coordinator"},
      {"c1h", "1-highest", r.coordinator_is_highest, "one live coordinator, the highest live node"},
      {"c1o", "1-other", others, "one live coordinator, not the highest live node"},
      {"c2", "2", r.live_coordinators[2], "two live coordinators"},
      {"c3", "3+", r.live_coordinators[3], "three or more live coordinators"},
  };
  std::string o =
      "<td class=\"ended\"><div class=\"bar\" style=\"width:" + percent(double(r.runs), double(sc.runs)) + "\">";
  for (const auto& p : parts)
    o += std::string("<span class=\"") + p.cls + "\" data-kind=\"" + p.kind + "\" data-runs=\"" +
         std::to_string(p.runs) + "\" style=\"width:" + percent(double(p.runs), double(r.runs)) + "\" title=\"" +
         p.words + ": " + std::to_string(p.runs) + " runs\"></span>";
  o += "</div><div class=\"bar we\" data-kind=\"workers-elsewhere\" data-runs=\"" +
       std::to_string(r.runs_with_workers_elsewhere) +
       "\" style=\"width:" + percent(double(r.runs_with_workers_elsewhere), double(sc.runs)) +
       "\" title=\"runs with live workers naming " + "another node: " + std::to_string(r.runs_with_workers_elsewhere) +
       "\"></div></td>";
  return o;
}

std::string takeover_cell(const Row& r, const Scales& sc) {
  if (r.takeover.empty()) return "<td class=\"hist takeover\"><span class=\"none\">no failed coordinator</span></td>";
  return "<td class=\"hist takeover\">" + histogram_svg(r.takeover, sc.takeover, "failure to last take-over") +
         "<span class=\"cap\">" + short_duration(percentile(r.takeover, 50)) + " / " +
         short_duration(r.takeover.rbegin()->first) + "</span></td>";
}

std::string settled_cell(const Row& r, const Scales& sc) {
  // A summary of the first format kept only the longest.
  if (!r.settled_known)
    return "<td class=\"hist settled\"><span class=\"cap\">longest " + short_duration(r.settled_max_ns) +
           "</span></td>";
  if (r.settled.empty()) return "<td class=\"hist settled\"><span class=\"none\">no run settled</span></td>";
  return "<td class=\"hist settled\">" + histogram_svg(r.settled, sc.settled, "settled") + "<span class=\"cap\">" +
         short_duration(percentile(r.settled, 50)) + " / " + short_duration(r.settled_max_ns) + "</span></td>";
}

std::string violations_row(const Row& r) {
  std::string heads, items;
  for (int p = 0; p < property_count; ++p) {
    const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
    if (v.runs == 0) continue;
    const std::string name = property_name(static_cast<Property>(p));
    heads += (heads.empty() ? "" : ", ") + name + " in " + std::to_string(v.runs);
    items += "<li data-property=\"" + name + "\" data-runs=\"" + std::to_string(v.runs) + "\" data-seed=\"" +
             std::to_string(v.first_seed) + "\">" + name + " in " + std::to_string(v.runs) + " of " +
             plural(r.runs, "run", "runs") + "; first seed " + std::to_string(v.first_seed) +
             (v.detail.empty() ? "" : ": " + escaped(v.detail)) + "<code class=\"replay\">" +
             escaped(replay_line(r, v)) + "</code></li>";
  }
  return "<tr class=\"violations\"><td></td><td colspan=\"9\"><details><summary>" + heads + " of " +
         plural(r.runs, "run", "runs") + "</summary><ul>" + items + "</ul></details></td></tr>\n";
}

std::string row_html(const Summary& s, std::size_t i, const Scales& sc) {
  const Row& r = s.rows[i];
  std::string o = "<tr class=\"row\" data-row=\"" + std::to_string(i) + "\" data-runs=\"" + std::to_string(r.runs) +
                  "\"><td class=\"label\" title=\"" + escaped(setup_options(r.setup)) + "\">" +
                  escaped(row_label(r.setup)) + "</td><td class=\"num\">" + std::to_string(r.runs) + "</td>";
  o += ended_cell(r, sc) + takeover_cell(r, sc) + settled_cell(r, sc);
  for (std::size_t k = 0; k < 5; ++k) {
    const double m = r.runs ? double(r.messages[k]) / double(r.runs) : 0.0;
    const std::string w = percent(m, sc.messages[k]);
    o += std::string("<td class=\"m\" data-kind=\"") + kKindNames[k] +
         "\" style=\"background:linear-gradient(to right,#dfe6f6 " + w + ",transparent " + w + ")\">" +
         mean_text(r.messages[k], r.runs) + "</td>";
  }
  o += "</tr>\n";
  if (r.violated()) o += violations_row(r);
  return o;
}

std::string group_html(const Summary& s, std::int64_t nodes, Policy schedule, const std::vector<std::size_t>& rows) {
  const Scales sc = scales_of(s, rows);
  std::string o = "<section class=\"group\" data-nodes=\"" + std::to_string(nodes) + "\" data-schedule=\"" +
                  schedule_text(schedule) + "\">\n<h2>" + std::to_string(nodes) + (nodes == 1 ? " node" : " nodes") +
                  ", " + schedule_text(schedule) + " schedule <small>" + std::to_string(rows.size()) +
                  (rows.size() == 1 ? " configuration" : " configurations") + "</small></h2>\n";
  // Fixed widths, so the bars of every group start and end at one place.
  o += "<table class=\"rows\"><colgroup><col style=\"width:230px\"><col style=\"width:60px\"><col "
       "style=\"width:260px\"><col style=\"width:210px\"><col style=\"width:210px\">";
  for (std::size_t k = 0; k < 5; ++k) o += "<col style=\"width:64px\">";
  o += "</colgroup><thead><tr><th>switches, time-out</th><th class=\"num\">runs</th><th>how the runs ended (bar: " +
       std::to_string(sc.runs) +
       " runs)</th><th title=\"from the coordinator's failure to the last take-over\">to take-over (0&#8211;" +
       short_duration(sc.takeover) + ")</th><th>settled (0&#8211;" + short_duration(sc.settled) + ")</th>";
  for (const char* k : kKindNames)
    o += std::string("<th class=\"m\" title=\"messages handed over per run\">") + k + "</th>";
  o += "</tr></thead><tbody>\n";
  for (const std::size_t i : rows) o += row_html(s, i, sc);
  return o + "</tbody></table>\n</section>\n";
}

// The build that drew the page and, when others made the runs, theirs.
std::string build_html(const Summary& s) {
  std::string text = "Drawn by bully-explore " + version_text();
  if (!s.builds.empty() && s.builds != Builds{this_build()}) text += "; the runs were made by " + builds_text(s.builds);
  return "<p class=\"version\">" + escaped(text) + "</p>\n";
}

}  // namespace

std::string html_page(const Summary& s) {
  std::uint64_t total = 0;
  for (const Row& r : s.rows) total += r.runs;
  std::string o = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>bully-explore: " +
                  plural(total, "run", "runs") + " in " + plural(s.rows.size(), "configuration", "configurations") +
                  "</title>\n<style>" + kStyle + "</style></head>\n<body>\n<h1>bully-explore</h1>\n";
  o += "<p class=\"head\">" + escaped(headline(s)) + "</p>\n";
  o += "<div class=\"legend\">How the runs ended, live coordinators at the end: "
       "<span><i class=\"c0\"></i>0</span><span><i class=\"c1h\"></i>1, the highest live node</span>"
       "<span><i class=\"c1o\"></i>1, another</span><span><i class=\"c2\"></i>2</span>"
       "<span><i class=\"c3\"></i>3 or more</span><span><i style=\"background:#7b4fc4;height:4px\"></i>runs with "
       "live workers naming another node</span><br>Histograms (simulated time, one scale per group; median / max "
       "beside): from the coordinator's failure to the last take-over, and from the last failure until the run "
       "settled. Messages: handed over per run, by kind (the shade: the share of the group's most). Switches: fc "
       "-failcoor, fw -failworker, fcv -failcoorvic, "
       "fwv -failworkervic.</div>\n";
  // Grouped by node count, then schedule, whatever order the summaries were
  // merged in; rows keep their order within a group.
  std::map<std::tuple<std::int64_t, std::string>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    groups[{s.rows[i].setup.config.num_nodes, schedule_text(s.rows[i].setup.schedule)}].push_back(i);
  for (const auto& [key, rows] : groups)
    o += group_html(s, std::get<0>(key), s.rows[rows.front()].setup.schedule, rows);
  if (exit_status(s) == 0) o += "<p class=\"verdict\">No property was violated.</p>\n";
  return o + build_html(s) + "</body></html>\n";
}

}  // namespace bully::explore
