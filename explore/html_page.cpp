/*
 * Turns a summary into the text of one HTML page by joining strings. html_page writes the head,
 * the legend and the cost section, then sorts the rows into groups and has each drawn as a table.
 * For a group, scales_of first finds the largest values, and these go down through row_html to the
 * cell functions, so that equal lengths mean equal amounts across its rows. Each configuration
 * gives two table rows, its figures and then its notes, tied by the same data-row index.
 */
#include "html_page.hpp"

#include "cost_curves.hpp"
#include "html_escape.hpp"
#include "page_figures.hpp"
#include "plural.hpp"
#include "summary_table.hpp"
#include "version.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace bully::explore {
namespace {

// The order is that of the counts in Row::messages: the header cells and the data cells are both
// written by this index, so changing one order alone would put figures under the wrong heading.
constexpr const char* kKindNames[] = {"ELECT", "ACK", "VICTORY", "SYNC", "STOP"};

// The class names are shared with the markup written below: c0, c1h, c1o, c2 and c3 colour both
// the legend and the parts of the bars in ended_cell, so a renamed class must change in all three
// places.
const char* kStyle = R"CSS(
body{font:13px/1.35 system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;margin:16px;color:#1d1d1f;background:#fff}
h1{font-size:19px;margin:0 0 6px}
h2{font-size:15px;margin:18px 0 4px;border-bottom:1px solid #d8d8de;padding-bottom:2px}
h2 small{font-weight:400;color:#666}
p.head{margin:0 0 6px;color:#333;white-space:pre-wrap;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:12px}
p.command code{font-size:12px;word-break:break-all}
.legend{margin:4px 0 8px;color:#444}
.legend span{display:inline-block;margin-right:12px;white-space:nowrap}
.legend i{display:inline-block;width:12px;height:10px;vertical-align:middle;margin-right:3px}
table.rows{border-collapse:collapse;table-layout:fixed;width:1480px}
table.rows th{font-weight:600;color:#555;text-align:left;font-size:12px;padding:1px 6px;white-space:nowrap}
table.rows td{padding:1px 6px;vertical-align:middle;border-top:1px solid #f0f0f3;white-space:nowrap}
td.label{overflow:hidden;text-overflow:ellipsis;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:12px}
td.num{text-align:right;font-variant-numeric:tabular-nums}
table.rows th.m,table.rows th.num{text-align:right}
.bar{height:11px;display:flex;background:#f4f4f6}
.bar span{display:block;height:100%}
.bar.we{height:4px;margin-top:2px;background:#7b4fc4}
.c0{background:#6b6b73}.c1h{background:#2f9e55}.c1o{background:#e0a526}.c2{background:#e0662a}.c3{background:#b0001e}
td.hist svg{vertical-align:middle}
.cap{display:inline-block;margin-left:4px;font-size:11px;color:#555;font-variant-numeric:tabular-nums}
td.m{text-align:right;font-variant-numeric:tabular-nums;font-size:12px}
tr.notes td{border-top:none;padding-bottom:4px;white-space:normal;color:#444;font-size:12px}
tr.notes .sure{color:#555}
tr.notes summary{color:#b00020;font-weight:600;cursor:pointer}
tr.notes li{margin:2px 0}
tr.notes code{display:block;font-size:12px;color:#333;white-space:pre-wrap;word-break:break-all}
.road{margin:2px 0 4px 14px;border-left:3px solid #e000e0;padding-left:6px}
.road ol{margin:2px 0;padding-left:20px}
.none{color:#999}
button.save{font-size:10px;padding:0 4px;margin-left:4px;cursor:pointer}
.figures{display:flex;flex-wrap:wrap;gap:10px}
figure.figure{margin:6px 0}
figure.figure figcaption{font-size:12px;color:#333}
ul.plot-legend{list-style:none;padding:0;margin:2px 0 8px;columns:3;font-size:12px;max-width:1200px}
)CSS";

// Saves a plot as a file: the plot's own SVG, which needs nothing of the page.
const char* kScript = R"JS(
(function(){
  function save(text,file,type){
    var a=document.createElement('a');
    a.href=URL.createObjectURL(new Blob([text],{type:type}));
    a.download=file;document.body.appendChild(a);a.click();a.remove();
  }
  window.bullyPlotText=function(id){
    return '<?xml version="1.0" encoding="UTF-8"?>\n'+new XMLSerializer().serializeToString(document.getElementById(id));
  };
  document.addEventListener('click',function(e){
    var b=e.target.closest('button.save');
    if(b)save(window.bullyPlotText(b.dataset.svg),b.dataset.file,'image/svg+xml');
  });
})();
)JS";

// Gives the escaped text as a value, so it can stand inside the string concatenations below, in
// element text as well as in double-quoted attributes.
std::string escaped(std::string_view s) {
  std::string out;
  html_escape(out, s);
  return out;
}

// Gives a CSS width with three decimals: 1 of 3 is "33.333%". A whole of zero gives "0.000%"
// instead of a division by zero, which covers rows without runs and groups in which a kind of
// message never occurs.
std::string percent(double part, double whole) {
  char t[32];
  std::snprintf(t, sizeof t, "%.3f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return t;
}

// What the rows of one group share the scales of.
struct Scales {
  // The most runs of any row in the group; a row with that many gets a bar across the full cell.
  std::uint64_t runs = 0;
  std::int64_t takeover = 0;
  std::int64_t settled = 0;  // the longest settle time or bound
  // The largest mean per run for each kind, not the largest total, so rows with different numbers
  // of runs still compare.
  std::array<double, 5> messages{};
};

Scales scales_of(const Summary& s, const std::vector<std::size_t>& group) {
  Scales sc;
  for (const std::size_t i : group) {
    const Row& r = s.rows[i];
    sc.runs = std::max(sc.runs, r.runs);
    // The histogram is ordered by time, so its last key is the longest. An empty one has no last
    // key to read, hence the test.
    if (!r.takeover.empty()) sc.takeover = std::max(sc.takeover, r.takeover.rbegin()->first);
    if (!r.settled.empty()) sc.settled = std::max(sc.settled, r.settled.rbegin()->first);
    // The bound counts towards the scale too, so that its line fits on the axis even when every
    // run settled sooner: a longest time of 4s and a bound of 6s give a scale of 6s.
    if (const Promise p = promise(r.setup); p.bounded) sc.settled = std::max(sc.settled, p.settle_bound.count());
    for (std::size_t k = 0; k < 5; ++k)
      if (r.runs) sc.messages[k] = std::max(sc.messages[k], double(r.messages[k]) / double(r.runs));
  }
  return sc;
}

// Draws two bars on one scale, the runs of the fullest row in the group: the upper one is divided
// by the number of live coordinators at the end, the thin lower one counts the runs with workers
// naming another node.
std::string ended_cell(const Row& r, const Scales& sc) {
  // With 90 runs ending with one live coordinator, 80 of them with the highest node, 10 are left.
  // The min keeps this unsigned subtraction from wrapping round to a huge number if the second
  // count were ever the larger.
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
  // The outer width is the row's share of the group's fullest row: 50 runs where the most is 200
  // give 25.000%.
  std::string o =
      "<td class=\"ended\"><div class=\"bar\" style=\"width:" + percent(double(r.runs), double(sc.runs)) + "\">";
  // These widths are shares of the row's own runs, because they lie inside the bar just sized. In
  // that bar of 50 runs, a part of 10 takes 20% of 25%, which is 5% of the cell.
  for (const auto& p : parts)
    o += std::string("<span class=\"") + p.cls + "\" data-kind=\"" + p.kind + "\" data-runs=\"" +
         std::to_string(p.runs) + "\" style=\"width:" + percent(double(p.runs), double(r.runs)) + "\" title=\"" +
         p.words + ": " + std::to_string(p.runs) + " runs\"></span>";
  // This bar stands beside the first and not inside it, so it is measured against the group's most
  // directly: 10 runs of 200 are again 5% of the cell.
  o += "</div><div class=\"bar we\" data-kind=\"workers-elsewhere\" data-runs=\"" +
       std::to_string(r.runs_with_workers_elsewhere) +
       "\" style=\"width:" + percent(double(r.runs_with_workers_elsewhere), double(sc.runs)) +
       "\" title=\"runs with live workers naming " + "another node: " + std::to_string(r.runs_with_workers_elsewhere) +
       "\"></div></td>";
  return o;
}

// Shows the histogram with its median and maximum, or a short note when there is no take-over time
// to draw.
std::string takeover_cell(std::size_t i, const Row& r, const Scales& sc) {
  if (r.takeover.empty()) return "<td class=\"hist takeover\"><span class=\"none\">no failed coordinator</span></td>";
  // The id comes from the row's place in the whole summary, counted from 1, so it stays unique
  // across groups. The script finds the plot to save by its id.
  const std::string id = "takeover-" + std::to_string(i + 1);
  return "<td class=\"hist takeover\">" +
         histogram_figure(id, r.takeover, sc.takeover, 0, "from the coordinator's failure to the last take-over") +
         "<span class=\"cap\">" + short_duration(percentile(r.takeover, 50)) + " / " +
         short_duration(r.takeover.rbegin()->first) + save_button(id, id + ".svg") + "</span></td>";
}

// Has three cases: only the longest time is known, no run settled, or the full histogram can be
// drawn. The first must be tested before the second, since an empty histogram means "no run
// settled" only where the times were kept.
std::string settled_cell(std::size_t i, const Row& r, const Scales& sc) {
  // A summary of the first format kept only the longest.
  if (!r.settled_known)
    return "<td class=\"hist settled\"><span class=\"cap\">longest " + short_duration(r.settled_max_ns) +
           "</span></td>";
  if (r.settled.empty()) return "<td class=\"hist settled\"><span class=\"none\">no run settled</span></td>";
  const std::string id = "settled-" + std::to_string(i + 1);
  const Promise p = promise(r.setup);
  // A setup that promises no bound passes 0 in its place, as takeover_cell does for its plot.
  return "<td class=\"hist settled\">" +
         histogram_figure(id, r.settled, sc.settled, p.bounded ? p.settle_bound.count() : 0,
                          "from the last failure until the run settled") +
         "<span class=\"cap\">" + short_duration(percentile(r.settled, 50)) + " / " + short_duration(r.settled_max_ns) +
         save_button(id, id + ".svg") + "</span></td>";
}

// A violation's road in words and the link to the drawing of its run.
std::string road_html(const Summary& s, const Road& road) {
  std::string o = "<div class=\"road\" data-property=\"" + std::string(property_name(road.property)) + "\">";
  // Departures are listed only when a reduction was tried and also found a road. Otherwise the
  // text says which of the two was lacking, and the replay line follows in either case.
  if (road.reduced && road.reduction.found) {
    o += "The smallest road: " + std::to_string(road.reduction.departures.size()) +
         " departures from first in, first out<ol>";
    for (const ChoicePoint& d : road.reduction.departures) o += "<li>" + escaped(departure_words(d)) + "</li>";
    o += "</ol>";
  } else {
    o += road.reduced ? "It could not be reduced (its choices, replayed, no longer break it). "
                      : "Not reduced (a merge, or -reduce=false, reduces nothing). ";
  }
  o += "<code class=\"road-replay\">bully-explore " + escaped(road.replay_options(s)) + "</code>";
  if (!road.drawing.empty())
    o += "<a class=\"drawing\" href=\"" + escaped(road.drawing) + "\">the drawing of this run</a>";
  else
    o += "<span class=\"none\">To draw it, add -html FILE to the line above.</span>";
  return o + "</div>";
}

// Writes the row under the figures: how sure the result is, if there is a sentence for it, and a
// folded list of the properties broken. The row is written even when both are lacking, so each row
// of figures is followed by one of notes.
std::string notes_row(const Summary& s, std::size_t i, const PageContext& context) {
  const Row& r = s.rows[i];
  // One empty cell and a span of 9 fill the table's ten columns: label, runs, three cells of
  // results and five of messages. A new column must be added to the span as well.
  std::string o = "<tr class=\"notes\" data-row=\"" + std::to_string(i) + "\"><td></td><td colspan=\"9\">";
  if (const std::string sure = sure_sentence(r); !sure.empty())
    o += "<div class=\"sure\">How sure: " + escaped(sure) + "</div>";
  if (!r.violated()) return o + "</td></tr>\n";
  std::string heads, items;
  // The number p is both the value of the Property and its index in violations, so the enum and
  // the array must keep the same order.
  for (int p = 0; p < property_count; ++p) {
    const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
    if (v.runs == 0) continue;
    const std::string name = property_name(static_cast<Property>(p));
    // Builds the line that stays visible while the list is folded, such as "X in 3, Y in 1 of 500
    // runs"; the total is put on once, at the end.
    heads += (heads.empty() ? "" : ", ") + name + " in " + std::to_string(v.runs);
    items += "<li data-property=\"" + name + "\" data-runs=\"" + std::to_string(v.runs) + "\" data-seed=\"" +
             std::to_string(v.first_seed) + "\">" + name + " in " + std::to_string(v.runs) + " of " +
             plural(r.runs, "run", "runs") + "; first seed " + std::to_string(v.first_seed) +
             (v.detail.empty() ? "" : ": " + escaped(v.detail)) + "<code class=\"replay\">" +
             escaped(replay_line(r, v)) + "</code>";
    // Roads are matched by row index and property, so road.row has to refer to the order of s.rows
    // in this same summary. The road goes inside the item of the property it breaks.
    for (const Road& road : context.roads)
      if (road.row == i && int(road.property) == p) items += road_html(s, road);
    items += "</li>";
  }
  return o + "<details><summary>" + heads + " of " + plural(r.runs, "run", "runs") + "</summary><ul>" + items +
         "</ul></details></td></tr>\n";
}

std::string row_html(const Summary& s, std::size_t i, const Scales& sc, const PageContext& context) {
  const Row& r = s.rows[i];
  std::string o = "<tr class=\"row\" data-row=\"" + std::to_string(i) + "\" data-runs=\"" + std::to_string(r.runs) +
                  "\"><td class=\"label\" title=\"" + escaped(setup_options(r.setup)) + "\">" +
                  escaped(row_label(r.setup)) + "</td><td class=\"num\">" + std::to_string(r.runs) + "</td>";
  // The cells must come in the order of the header that group_html writes: the ending, the
  // take-over, then the settle time.
  o += ended_cell(r, sc) + takeover_cell(i, r, sc) + settled_cell(i, r, sc);
  for (std::size_t k = 0; k < 5; ++k) {
    const double m = r.runs ? double(r.messages[k]) / double(r.runs) : 0.0;
    // Both colour stops of the gradient lie at w, which gives a sharp edge and makes the
    // background a bar. A mean of 5 where the group's largest is 20 shades the first 25% of the
    // cell.
    const std::string w = percent(m, sc.messages[k]);
    o += std::string("<td class=\"m\" data-kind=\"") + kKindNames[k] +
         "\" style=\"background:linear-gradient(to right,#dfe6f6 " + w + ",transparent " + w + ")\">" +
         mean_text(r.messages[k], r.runs) + "</td>";
  }
  return o + "</tr>\n" + notes_row(s, i, context);
}

std::string group_html(const Summary& s, std::int64_t nodes, Policy schedule, const std::vector<std::size_t>& rows,
                       const PageContext& context) {
  // Found once from all rows of the group before any is drawn, as each cell needs the maxima of
  // the whole group.
  const Scales sc = scales_of(s, rows);
  // No two groups share both node count and schedule text, so the id built from this key for the
  // plot of settle times is unique on the page.
  const std::string key = std::to_string(nodes) + "-" + schedule_text(schedule);
  std::string o = "<section class=\"group\" data-nodes=\"" + std::to_string(nodes) + "\" data-schedule=\"" +
                  schedule_text(schedule) + "\">\n<h2>" + std::to_string(nodes) + (nodes == 1 ? " node" : " nodes") +
                  ", " + schedule_text(schedule) + " schedule <small>" + std::to_string(rows.size()) +
                  (rows.size() == 1 ? " configuration" : " configurations") + "</small></h2>\n";
  // Fixed widths, so the bars of every group start and end at one place.
  o += "<table class=\"rows\"><colgroup><col style=\"width:230px\"><col style=\"width:60px\"><col "
       "style=\"width:240px\"><col style=\"width:315px\"><col style=\"width:315px\">";
  // Five columns of 64px add 320 to the 1160 of the five before them, which makes the 1480px that
  // kStyle gives the table. Change the widths in both places together.
  for (std::size_t k = 0; k < 5; ++k) o += "<col style=\"width:64px\">";
  o += "</colgroup><thead><tr><th>switches, time-out</th><th class=\"num\">runs</th><th>how the runs ended (bar: " +
       std::to_string(sc.runs) +
       " runs)</th><th title=\"from the coordinator's failure to the last take-over\">to take-over (median / "
       "max)</th><th>settled (median / max; bound)</th>";
  for (const char* k : kKindNames)
    o += std::string("<th class=\"m\" title=\"messages handed over per run\">") + k + "</th>";
  o += "</tr></thead><tbody>\n";
  for (const std::size_t i : rows) o += row_html(s, i, sc, context);
  o += "</tbody></table>\n" + settle_distributions("settle-times-" + key, s, rows);
  return o + "</section>\n";
}

// The build that drew the page and, when others made the runs, theirs.
std::string build_html(const Summary& s) {
  std::string text = "Drawn by bully-explore " + version_text();
  // The makers are named only when they are known and are not just this build; a list holding this
  // build and another differs from that, so it is written out in full.
  if (!s.builds.empty() && s.builds != Builds{this_build()}) text += "; the runs were made by " + builds_text(s.builds);
  return "<p class=\"version\">" + escaped(text) + "</p>\n";
}

std::string head_html(const Summary& s, const PageContext& context) {
  std::uint64_t total = 0;
  for (const Row& r : s.rows) total += r.runs;
  std::string o = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>bully-explore: " +
                  plural(total, "run", "runs") + " in " + plural(s.rows.size(), "configuration", "configurations") +
                  "</title>\n<style>" + kStyle + "</style></head>\n<body>\n<h1>bully-explore</h1>\n";
  o += "<p class=\"head\">" + escaped(headline(s)) + "</p>\n";
  if (!context.command.empty())
    o += "<p class=\"command\">Made by <code id=\"command\">" + escaped(context.command) + "</code>";
  else
    o += "<p class=\"command\">";
  o += " Seeds: <b id=\"seeds\">" + escaped(seeds_of(s)) +
       "</b>. <a id=\"csv\" download=\"bully-explore.csv\" "
       "href=\"data:text/csv;charset=utf-8,";
  // The CSV lives in the link itself, so each byte other than a letter, digit, '-', '.' or '_' is
  // percent-encoded: a comma becomes %2C and a line end %0A. The bytes are taken as unsigned
  // because a negative char is not valid for isalnum and would print as more than two hex digits.
  for (const unsigned char ch : table_csv(s)) {
    // Room for the percent sign, two hex digits and the closing zero.
    char t[4];
    std::snprintf(t, sizeof t, "%%%02X", ch);
    o += std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' ? std::string(1, char(ch)) : std::string(t);
  }
  return o + "\">The table as CSV</a></p>\n";
}

}  // namespace

// Puts the parts together in page order. head_html leaves the body open, and the last line here
// closes it, so whatever is added to the page has to go between the two.
std::string html_page(const Summary& s, const PageContext& context) {
  std::string o = head_html(s, context);
  o += "<div class=\"legend\">How the runs ended, live coordinators at the end: "
       "<span><i class=\"c0\"></i>0</span><span><i class=\"c1h\"></i>1, the highest live node</span>"
       "<span><i class=\"c1o\"></i>1, another</span><span><i class=\"c2\"></i>2</span>"
       "<span><i class=\"c3\"></i>3 or more</span><span><i style=\"background:#7b4fc4;height:4px\"></i>runs with "
       "live workers naming another node</span><br>Histograms (simulated time, one scale per group; median / max "
       "beside): from the coordinator's failure to the last take-over, and from the last failure until the run "
       "settled, with the settle bound in red. Messages: handed over per run, by kind (the shade: the share of the "
       "group's most). Switches: fc -failcoor, fw -failworker, fcv -failcoorvic, fwv -failworkervic. Every plot "
       "saves as an SVG file (its button).</div>\n";
  o += cost_section(cost_curves(s));
  // Grouped by node count, then schedule, whatever order the summaries were
  // merged in; rows keep their order within a group.
  std::map<std::tuple<std::int64_t, std::string>, std::vector<std::size_t>> groups;
  // The node count is kept as a number in the key, so 9 nodes come before 10, which text would
  // order the other way. Only indices are stored, and the rows stay where they are in the summary.
  for (std::size_t i = 0; i < s.rows.size(); ++i)
    groups[{s.rows[i].setup.config.num_nodes, schedule_text(s.rows[i].setup.schedule)}].push_back(i);
  // The key holds the schedule as text only, so its Policy value is taken from the group's first
  // row. There always is one, since a group comes into being when a row is pushed into it.
  for (const auto& [key, rows] : groups)
    o += group_html(s, std::get<0>(key), s.rows[rows.front()].setup.schedule, rows, context);
  // The sentence depends on exit_status and not on a count made here, so the page and that status
  // cannot disagree.
  if (exit_status(s) == 0) o += "<p class=\"verdict\">No property was violated.</p>\n";
  return o + build_html(s) + "<script>" + kScript + "</script>\n</body></html>\n";
}

}  // namespace bully::explore
