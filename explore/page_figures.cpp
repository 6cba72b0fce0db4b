/*
 * Turns the rows of a summary into SVG plots with their HTML around them, returned as strings.
 * Times arrive in nanoseconds and are turned into seconds before an axis or a point uses them. The
 * cost section depends on its order: panels are filled from the curves, the derived bounds are
 * added, and only then is a panel scaled and drawn, so that the bounds count for the scale. The
 * histogram and the settle plot take their time axis from the times and the settle bounds
 * together. A plot and its save button are tied by the id they share.
 */
#include "page_figures.hpp"

#include "duration_text.hpp"
#include "html_escape.hpp"
#include "plots.hpp"
#include "plural.hpp"
#include "summary_table.hpp"

#include <algorithm>
#include <set>

namespace bully::explore {
namespace {

// The bins divide the whole axis, not the range of the data: on an axis that ends at 15 s each one
// covers 0.5 s.
constexpr int kBins = 30;

std::string escaped(const std::string& s) {
  std::string out;
  html_escape(out, s);
  return out;
}

double seconds(std::int64_t ns) { return double(ns) / 1e9; }

// Escapes the caption but pastes `svg` as it is, so that must be finished markup with its own text
// already escaped. The id inside it has to equal `id`, which the button carries.
std::string figure(const std::string& id, const std::string& caption, const std::string& svg) {
  return "<figure class=\"figure\"><figcaption>" + escaped(caption) + " " + save_button(id, id + ".svg") +
         "</figcaption>" + svg + "</figure>";
}

// One panel of the cost section: a value against the node count, a line
// per curve, and the bounds of one election when given.
struct Panel {
  // `unit` also tells the two sorts of panel apart: "s" is a time panel, and an empty unit is a
  // count of messages. The y axis name and the caption are chosen by it.
  std::string id, title, unit;
  std::vector<plot::Series> series;
};

std::string panel_svg(const Panel& p) {
  double most_n = 1, most_y = 0;
  for (const plot::Series& s : p.series) {
    for (const auto& [n, y] : s.points) {
      most_n = std::max(most_n, n);
      most_y = std::max(most_y, y);
    }
    // The whisker tops count for the scale as well, since they can lie above the medians and would
    // otherwise run out of the plot.
    for (const auto& [n, low, high] : s.whiskers) most_y = std::max(most_y, high);
  }
  const plot::Box box{300, 190, 40, 10, 8, 24};
  const plot::Axis x = plot::axis(most_n, "", 6), y = plot::axis(most_y, p.unit, 5);
  std::string o = plot::open(p.id, box, p.title + " against the node count") +
                  plot::axes(box, x, y, "nodes", p.unit == "s" ? "time" : "per run");
  for (const plot::Series& s : p.series) o += plot::line(box, x, y, s);
  return o + "</svg>";
}

// The derived counts of one election under the plain rules (docs/explore.md):
// the highest live node detecting alone, and the lowest.
std::array<double, 3> best_case(double n) { return {1, 0, n - 1}; }
// For n = 5 this gives 10 ELECT, 6 ACK and 4 VICTORY. The ACKs are n - 1 fewer than the ELECTs,
// because those sent to the failed coordinator get no answer.
std::array<double, 3> worst_case(double n) { return {n * (n - 1) / 2, (n - 1) * (n - 2) / 2, n - 1}; }

// Panels 0 to 2 hold message counts, 3 and 4 hold times, and the code below and add_bounds rely on
// these positions. The index k must also mean the same kind in `kinds`, in a row's per_run and in
// the arrays of best_case and worst_case.
std::vector<Panel> cost_panels(const std::vector<CostCurve>& curves) {
  const char* kinds[] = {"ELECT", "ACK", "VICTORY"};
  std::vector<Panel> panels;
  for (std::size_t k = 0; k < 3; ++k)
    panels.push_back({"cost-" + std::string(kinds[k]), std::string(kinds[k]), "", {}});
  panels.push_back({"cost-takeover", "from the failure to the last take-over", "s", {}});
  panels.push_back({"cost-settled", "from the failure until settled", "s", {}});
  for (std::size_t c = 0; c < curves.size(); ++c) {
    // Each panel gets a series for the curve before its rows are looked at, even if no row fills
    // it. So `back()` in `add` is this curve's series, and a curve has the same place and colour
    // in each panel.
    for (Panel& p : panels) p.series.push_back({curves[c].name, plot::color(c), plot::dash(c), {}, {}});
    for (const Row* r : curves[c].rows) {
      const double n = double(r->setup.config.num_nodes);
      const auto add = [&](Panel& p, const Spread& sp) {
        p.series.back().points.push_back({n, sp.median});
        p.series.back().whiskers.push_back({n, sp.least, sp.most});
      };
      for (std::size_t k = 0; k < 3 && r->per_run_known; ++k) add(panels[k], spread(r->per_run[k]));
      // A row without times adds no point, rather than one at zero.
      if (!r->takeover.empty()) add(panels[3], spread(r->takeover));
      if (r->settled_known && !r->settled.empty()) add(panels[4], spread(r->settled));
    }
  }
  // The time panels were filled in nanoseconds. They are scaled once, after the last row, and the
  // node count in element 0 stays as it is.
  for (std::size_t i = 3; i < panels.size(); ++i)
    for (plot::Series& s : panels[i].series) {
      for (auto& p : s.points) p[1] /= 1e9;
      for (auto& w : s.whiskers) w[1] /= 1e9, w[2] /= 1e9;
    }
  return panels;
}

// The bounds of one election on the message panels, over the node counts drawn.
void add_bounds(std::vector<Panel>& panels, const std::vector<CostCurve>& curves) {
  // A set, so a node count that several curves share is drawn once and the points come in rising
  // order, as the joined line needs.
  std::set<std::int64_t> counts;
  for (const CostCurve& c : curves)
    for (const Row* r : c.rows) counts.insert(r->setup.config.num_nodes);
  for (std::size_t k = 0; k < 3; ++k) {
    plot::Series best{"one election: the highest live node detects alone", "#999", "2 3", {}, {}};
    plot::Series worst{"one election: the lowest detects alone", "#555", "2 3", {}, {}};
    for (const std::int64_t n : counts) {
      best.points.push_back({double(n), best_case(double(n))[k]});
      worst.points.push_back({double(n), worst_case(double(n))[k]});
    }
    panels[k].series.push_back(best);
    panels[k].series.push_back(worst);
  }
}

}  // namespace

std::string save_button(const std::string& id, const std::string& file) {
  return "<button class=\"save\" type=\"button\" data-svg=\"" + escaped(id) + "\" data-file=\"" + escaped(file) +
         "\" title=\"save this plot as an SVG file\">SVG</button>";
}

std::string row_label(const Setup& s) {
  std::string label = switches_label(s) + ", " + duration_text(s.config.timeout);
  // The switched-off mends are compared as text with those of the plain rules; an exact match gets
  // the short name, any other non-empty list is spelled out.
  if (const std::string off = mends_off(s.config.mends); !off.empty())
    label += off == mends_off(plain_rules()) ? ", plain rules" : ", without " + off;
  return label;
}

std::string histogram_figure(const std::string& id, const std::map<std::int64_t, std::uint64_t>& h,
                             std::int64_t scale_ns, std::int64_t bound_ns, const std::string& what) {
  // The bound may lie beyond the group's scale, and taking the larger of the two keeps its marker
  // at its true place.
  const plot::Axis x = plot::axis(seconds(std::max(scale_ns, bound_ns)), "s", 5);
  std::vector<double> bins(kBins, 0);
  std::uint64_t runs = 0;
  for (const auto& [ns, n] : h) {
    // With a scale of 12 s the axis ends at 15 s, so 7.2 s falls at 14.4 and goes into bin 14. A
    // time equal to the axis end would give bin 30, which the clamp on the next line puts into the
    // last bin.
    const auto bin = static_cast<std::size_t>(seconds(std::max<std::int64_t>(ns, 0)) / x.max * kBins);
    bins[std::min<std::size_t>(bin, kBins - 1)] += double(n);
    runs += n;
  }
  const plot::Axis y = plot::axis(*std::max_element(bins.begin(), bins.end()), "", 3);
  const plot::Box box{215, 86, 34, 8, 6, 24};
  // `h` must not be empty: its last key is read as the maximum.
  const std::string caption = plural(runs, "run", "runs") + "; median " + short_duration(percentile(h, 50)) + ", p99 " +
                              short_duration(percentile(h, 99)) + ", max " + short_duration(h.rbegin()->first);
  std::string o = plot::open(id, box, what + ": " + caption);
  // Relies on plot::open writing " xmlns" after the id; if it were not found, insert would throw.
  o.insert(o.find(" xmlns"), " data-runs=\"" + std::to_string(runs) + "\"");
  o += plot::axes(box, x, y, "", "runs") + plot::bars(box, y, bins, "#3a6fd0");
  if (bound_ns > 0) o += plot::marker(box, x, seconds(bound_ns), "#c4001d", "bound " + short_duration(bound_ns));
  return o + "</svg>";
}

std::string settle_distributions(const std::string& id, const Summary& s, const std::vector<std::size_t>& rows) {
  std::int64_t most = 0;
  std::set<std::int64_t> bounds;
  std::vector<plot::Series> series;
  for (const std::size_t i : rows) {
    const Row& r = s.rows[i];
    // Skipping rows without runs also keeps the division by r.runs below from dividing by zero.
    if (!r.settled_known || r.runs == 0) continue;
    const Promise p = promise(r.setup);
    if (p.bounded) bounds.insert(p.settle_bound.count());
    // Colours go by the number of lines drawn so far, so a skipped row uses none up.
    plot::Series line{row_label(r.setup), plot::color(series.size()), plot::dash(series.size()), {}, {}};
    std::uint64_t seen = 0;
    for (const auto& [ns, n] : r.settled) {
      seen += n;
      // The share is of all the row's runs, not only of those with a settle time: with 97 of 100
      // settled the line ends at 0.97 instead of reaching 1.
      line.points.push_back({seconds(ns), double(seen) / double(r.runs)});
      most = std::max(most, ns);
    }
    series.push_back(std::move(line));
  }
  if (series.empty()) return "";
  for (const std::int64_t b : bounds) most = std::max(most, b);
  const plot::Box box{560, 220, 44, 12, 10, 26};
  const plot::Axis x = plot::axis(seconds(most), "s", 8), y = plot::axis(1, "", 6);
  std::string svg = plot::open(id, box, "the share of runs settled by each time after the last failure") +
                    plot::axes(box, x, y, "after the last failure", "share of runs settled");
  // Markers go in before the lines because SVG paints later elements over earlier ones.
  for (const std::int64_t b : bounds) svg += plot::marker(box, x, seconds(b), "#c4001d", "bound " + short_duration(b));
  for (const plot::Series& line : series) svg += plot::steps(box, x, y, line);
  svg += "</svg>";
  return "<div class=\"distribution\">" +
         figure(id, "Settle times, as the share of each row's runs settled by then", svg) + plot::legend(series) +
         "</div>\n";
}

std::string cost_section(const std::vector<CostCurve>& curves) {
  if (curves.empty()) return "";
  std::vector<Panel> panels = cost_panels(curves);
  add_bounds(panels, curves);
  std::string o =
      "<section id=\"cost\"><h2>How an election's cost grows with N</h2><p class=\"about\">Runs with one failure, "
      "the coordinator's (-failcoor): the messages of an election handed over per run, and the times, against "
      "the node count; a dot is the median of the runs, the whisker their least and most. The grey dotted lines "
      "are the counts of one election under the plain rules, derived in docs/explore.md: at best the highest "
      "live node detects the failure alone, at worst the lowest does. Here every worker times out in the same "
      "moment, which is neither.</p><div class=\"figures\">";
  for (const Panel& p : panels)
    o += figure(p.id, p.unit == "s" ? "Time " + p.title : p.title + " messages per run", panel_svg(p));
  // One legend serves the whole section. Panel 0 has the curves in the colours used throughout,
  // and the two bounds after them.
  std::vector<plot::Series> named(panels[0].series.begin(), panels[0].series.end());
  return o + "</div>" + plot::legend(named) + "</section>\n";
}

}  // namespace bully::explore
