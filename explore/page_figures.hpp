// The figures of a summary's page: a row's histograms, a group's settle
// times as distributions, and how an election's cost grows with N. Each is
// an SVG of its own (plots.hpp) with a button that saves it.
#pragma once

#include "cost_curves.hpp"
#include "summary.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bully::explore {

// A histogram of times over 0..scale_ns (the group's), with axes; `bound_ns`
// draws the settle bound on it (0: none).
std::string histogram_figure(const std::string& id, const std::map<std::int64_t, std::uint64_t>& h,
                             std::int64_t scale_ns, std::int64_t bound_ns, const std::string& what);

// The settle times of the rows of a group, each as the share of its runs
// settled by then, on one plot with the rows' bounds.
std::string settle_distributions(const std::string& id, const Summary& s, const std::vector<std::size_t>& rows);

// The section that plots the messages per run by kind and the times to
// take over and to settle against the node count, median and extremes, one
// line per curve; "" when there is no curve.
std::string cost_section(const std::vector<CostCurve>& curves);

// The label of a row, as the page names it.
std::string row_label(const Setup& s);

// The button that saves the plot `id` as an SVG file named `file`.
std::string save_button(const std::string& id, const std::string& file);

}  // namespace bully::explore
