// The drawing of the page's plots: axes from zero with round ticks and
// their units, bars, step lines and lines with whiskers, marker lines. Each
// plot is an SVG that stands alone (its colours and fonts are attributes,
// not the page's style), so that it can be saved as a file of its own.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace bully::explore::plot {

// An axis from 0 to `max`, with round ticks (1, 2 or 5 times a power of
// ten apart) that reach at least `max`.
struct Axis {
  double max = 1;
  std::vector<double> ticks;
  std::string unit;  // written after the tick labels' numbers ("s", "runs"); "" none
};
Axis axis(double max, std::string unit, int most_ticks = 5);

// A tick label: "0", "2.5", "40", "1.2k"; with the unit when it has one.
std::string label(double v, const std::string& unit = "");

// Where a plot draws: its size and the margins around the plotting area.
struct Box {
  int width = 0, height = 0;
  int left = 40, right = 10, top = 8, bottom = 22;
  double x(double v, const Axis& a) const;
  double y(double v, const Axis& a) const;
};

// The opening tag of a plot that stands alone, with its title for hovering.
std::string open(const std::string& id, const Box& b, const std::string& title);

// The two axes, their ticks and labels, and the names of what they measure.
std::string axes(const Box& b, const Axis& x, const Axis& y, const std::string& x_name, const std::string& y_name);

// A vertical line across the plotting area at x = `at`, labelled at its top.
std::string marker(const Box& b, const Axis& x, double at, const char* color, const std::string& text);

// Bars of equal width across the plotting area: bar i as high as heights[i].
std::string bars(const Box& b, const Axis& y, const std::vector<double>& heights, const char* color);

// A line through points (x, y), drawn as steps (a distribution) or
// straight, with a dot at each point; with whiskers from low to high at
// each x when given.
struct Series {
  std::string name;
  const char* color = "#000";
  const char* dash = "";
  std::vector<std::array<double, 2>> points;
  std::vector<std::array<double, 3>> whiskers;  // x, low, high
};
std::string steps(const Box& b, const Axis& x, const Axis& y, const Series& s);
std::string line(const Box& b, const Axis& x, const Axis& y, const Series& s);

// The i-th colour of a palette that tells up to ten lines apart.
const char* color(std::size_t i);
// A dash pattern for every ten colours, so that lines beyond stay apart.
const char* dash(std::size_t i);

// A legend in HTML: a swatch and a name per series.
std::string legend(const std::vector<Series>& series);

}  // namespace bully::explore::plot
