/*
 * Builds SVG markup as strings, piece by piece. A caller makes its axes with axis(), starts with
 * open(), appends axes and data, and adds the closing svg tag itself. The pieces of one plot must
 * be given the same Box and Axis values, because Box::x and Box::y alone decide where a value
 * lands, and nothing is remembered between calls. Names, titles and labels are escaped here, while
 * colours and dash patterns go into the attributes unchanged.
 */
#include "plots.hpp"

#include "html_escape.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bully::explore::plot {
namespace {

constexpr const char* kFont = "font-family=\"system-ui,Helvetica,Arial,sans-serif\" font-size=\"10\"";

std::string escaped(const std::string& s) {
  std::string out;
  html_escape(out, s);
  return out;
}

// Coordinates are written to a tenth of a pixel.
std::string fixed(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f", v);
  return t;
}

}  // namespace

// Finds the smallest round step that needs no more than `most_ticks` ticks. For 12 and 5 ticks the
// rough step is 12 / 4 = 3, which rounds up to 5, and the ticks are 0, 5, 10 and 15.
Axis axis(double max, std::string unit, int most_ticks) {
  Axis a;
  a.unit = std::move(unit);
  // Written as a negation so that NaN is caught along with zero and negative values; the axis then
  // runs to 1, and the logarithm below gets a positive number.
  if (!(max > 0)) max = 1;
  const double rough = max / std::max(most_ticks - 1, 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= rough) {
      step = m * power;
      break;
    }
  // The small tolerance absorbs the rounding of repeated addition, so a tick meant to fall on
  // `max` is neither lost nor followed by a needless one.
  for (double t = 0; t < max + step * 1e-9; t += step) a.ticks.push_back(t);
  if (a.ticks.back() < max - step * 1e-9) a.ticks.push_back(a.ticks.back() + step);
  // The axis ends at its last tick, which may lie beyond the `max` asked for. Positions must be
  // worked out from this value.
  a.max = a.ticks.back();
  return a;
}

// From 10000 on the number is given in thousands with one decimal, so 12345 becomes "12.3k" while
// 1200 stays "1200". Below that, rounding to three decimals hides sums such as 0.6000000000000001.
std::string label(double v, const std::string& unit) {
  char t[32];
  if (std::fabs(v) >= 10000)
    std::snprintf(t, sizeof t, "%gk", std::round(v / 100) / 10);
  else
    std::snprintf(t, sizeof t, "%g", std::round(v * 1000) / 1000);
  return unit.empty() ? std::string(t) : std::string(t) + " " + unit;
}

double Box::x(double v, const Axis& a) const { return left + (width - left - right) * v / a.max; }
// SVG counts y downwards, hence the subtraction: with height 190, top 8 and bottom 24, zero lies
// at 166 and the axis end at 8. `a.max` must not be zero, which axis() makes sure of.
double Box::y(double v, const Axis& a) const { return height - bottom - (height - top - bottom) * v / a.max; }

// The svg element is left open for the caller to fill and close. The namespace is what lets the
// markup be read as an SVG file outside the page.
std::string open(const std::string& id, const Box& b, const std::string& title) {
  const std::string w = std::to_string(b.width), h = std::to_string(b.height);
  return "<svg class=\"plot\" id=\"" + escaped(id) + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w +
         "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\" " + kFont + "><title>" + escaped(title) +
         "</title><rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#fbfbfc\"/>";
}

std::string axes(const Box& b, const Axis& x, const Axis& y, const std::string& x_name, const std::string& y_name) {
  const double x0 = b.left, x1 = b.width - b.right, y0 = b.height - b.bottom, y1 = b.top;
  std::string o = "<g class=\"axes\" stroke=\"#888\" fill=\"#444\">";
  o += "<line x1=\"" + fixed(x0) + "\" x2=\"" + fixed(x1) + "\" y1=\"" + fixed(y0) + "\" y2=\"" + fixed(y0) + "\"/>";
  o += "<line x1=\"" + fixed(x0) + "\" x2=\"" + fixed(x0) + "\" y1=\"" + fixed(y0) + "\" y2=\"" + fixed(y1) + "\"/>";
  for (const double t : x.ticks) {
    const std::string px = fixed(b.x(t, x));
    // The group's stroke would be inherited by the text and thicken its letters, so each text
    // turns it off.
    o += "<line class=\"tick\" x1=\"" + px + "\" x2=\"" + px + "\" y1=\"" + fixed(y0) + "\" y2=\"" + fixed(y0 + 3) +
         "\"/><text stroke=\"none\" x=\"" + px + "\" y=\"" + fixed(y0 + 12) + "\" text-anchor=\"middle\">" +
         escaped(label(t)) + "</text>";
  }
  for (const double t : y.ticks) {
    const std::string py = fixed(b.y(t, y));
    o += "<line class=\"tick\" x1=\"" + fixed(x0 - 3) + "\" x2=\"" + fixed(x0) + "\" y1=\"" + py + "\" y2=\"" + py +
         "\"/><text stroke=\"none\" x=\"" + fixed(x0 - 5) + "\" y=\"" + fixed(b.y(t, y) + 3) +
         "\" text-anchor=\"end\">" + escaped(label(t)) + "</text>";
  }
  // The unit stands once beside the axis name, and the tick labels carry bare numbers. The x name
  // sits 21 below the axis, so the bottom margin has to leave room for it.
  const std::string x_unit = x.unit.empty() ? x_name : x_name + " (" + x.unit + ")";
  const std::string y_unit = y.unit.empty() ? y_name : y_name + " (" + y.unit + ")";
  o += "<text class=\"x-name\" stroke=\"none\" x=\"" + fixed(x1) + "\" y=\"" + fixed(y0 + 21) +
       "\" text-anchor=\"end\">" + escaped(x_unit) + "</text>";
  o += "<text class=\"y-name\" stroke=\"none\" x=\"" + fixed(x0 + 4) + "\" y=\"" + fixed(y1 + 8) + "\">" +
       escaped(y_unit) + "</text>";
  return o + "</g>";
}

std::string marker(const Box& b, const Axis& x, double at, const char* color, const std::string& text) {
  // A place beyond the axis is drawn at its right end instead of outside the plot. The text ends
  // just left of the line and sits lower than the y axis name.
  const std::string px = fixed(b.x(std::min(at, x.max), x));
  return std::string("<g class=\"marker\"><line x1=\"") + px + "\" x2=\"" + px + "\" y1=\"" + fixed(b.top) +
         "\" y2=\"" + fixed(b.height - b.bottom) + "\" stroke=\"" + color +
         "\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"/><text x=\"" + fixed(b.x(std::min(at, x.max), x) - 3) +
         "\" y=\"" + fixed(b.top + 18) + "\" text-anchor=\"end\" fill=\"" + color + "\">" + escaped(text) +
         "</text></g>";
}

std::string bars(const Box& b, const Axis& y, const std::vector<double>& heights, const char* color) {
  std::string o = std::string("<g class=\"bars\" fill=\"") + color + "\">";
  // The width of one slot. A bar is a pixel narrower, which leaves a gap between neighbours.
  const double w = (b.width - b.left - b.right) * (heights.empty() ? 1.0 : 1.0 / double(heights.size()));
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // Empty bins must be skipped here, or the minimum height below would draw them as if they held
    // something.
    if (heights[i] <= 0) continue;
    // Never less than a pixel, so that a single run shows.
    const double top = std::min(b.y(heights[i], y), b.height - b.bottom - 1.0);
    o += "<rect x=\"" + fixed(b.left + w * double(i) + 0.5) + "\" y=\"" + fixed(top) + "\" width=\"" +
         fixed(std::max(w - 1.0, 0.5)) + "\" height=\"" + fixed(b.height - b.bottom - top) + "\"/>";
  }
  return o + "</g>";
}

// Expects points in rising x. Shares of 0.25 at 2 s and 1 at 5 s draw a rise from the base line at
// 2 s, a level stretch to 5 s and a second rise there.
std::string steps(const Box& b, const Axis& x, const Axis& y, const Series& s) {
  std::string d;
  double last_y = 0;
  for (const auto& [px, py] : s.points) {
    if (d.empty()) {
      d += 'M';
      d += fixed(b.x(px, x));
      d += ',';
      d += fixed(b.y(0, y));
    }
    d += 'H';
    d += fixed(b.x(px, x));
    d += 'V';
    d += fixed(b.y(py, y));
    last_y = py;
  }
  if (d.empty()) return "";
  // The last value holds from then on, so the line is carried to the end of the axis.
  d += 'H';
  d += fixed(b.x(x.max, x));
  // An empty dash pattern leaves the attribute out, giving a solid line. The test reads the first
  // character, so `dash` must point to a string and not be null.
  return "<path class=\"series\" d=\"" + d + "\" fill=\"none\" stroke=\"" + s.color + "\" stroke-width=\"1.5\"" +
         (*s.dash ? std::string(" stroke-dasharray=\"") + s.dash + "\"" : "") + " data-name=\"" + escaped(s.name) +
         "\" data-end=\"" + fixed(last_y) + "\"/>";
}

std::string line(const Box& b, const Axis& x, const Axis& y, const Series& s) {
  std::string o =
      "<g class=\"series\" data-name=\"" + escaped(s.name) + "\" stroke=\"" + s.color + "\" fill=\"" + s.color + "\">";
  // Whiskers come first so that the dots and the joining line are painted over them.
  for (const auto& [px, low, high] : s.whiskers) {
    const std::string wx = fixed(b.x(px, x));
    o += "<line class=\"whisker\" x1=\"" + wx + "\" x2=\"" + wx + "\" y1=\"" + fixed(b.y(low, y)) + "\" y2=\"" +
         fixed(b.y(high, y)) + "\" stroke-width=\"1\"/>";
    for (const double v : {low, high})
      o += "<line x1=\"" + fixed(b.x(px, x) - 3) + "\" x2=\"" + fixed(b.x(px, x) + 3) + "\" y1=\"" + fixed(b.y(v, y)) +
           "\" y2=\"" + fixed(b.y(v, y)) + "\" stroke-width=\"1\"/>";
  }
  // The dots are joined in the order given, so the points should already run from left to right.
  std::string points;
  for (const auto& [px, py] : s.points) {
    if (!points.empty()) points += ' ';
    points += fixed(b.x(px, x));
    points += ',';
    points += fixed(b.y(py, y));
    o += "<circle r=\"2.5\" cx=\"" + fixed(b.x(px, x)) + "\" cy=\"" + fixed(b.y(py, y)) + "\"/>";
  }
  o += "<polyline points=\"" + points + "\" fill=\"none\" stroke-width=\"1.5\"" +
       (*s.dash ? std::string(" stroke-dasharray=\"") + s.dash + "\"" : "") + "/>";
  return o + "</g>";
}

const char* color(std::size_t i) {
  static constexpr const char* palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                            "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
  return palette[i % std::size(palette)];
}

const char* dash(std::size_t i) {
  static constexpr const char* patterns[] = {"", "6 3", "2 2", "8 3 2 3"};
  return patterns[(i / 10) % std::size(patterns)];
}

// Each swatch repeats the colour and dash of its series, so the list given must be the one that
// was drawn.
std::string legend(const std::vector<Series>& series) {
  std::string o = "<ul class=\"plot-legend\">";
  for (const Series& s : series)
    o += std::string("<li><svg width=\"22\" height=\"8\"><line x1=\"0\" x2=\"22\" y1=\"4\" y2=\"4\" stroke=\"") +
         s.color + "\" stroke-width=\"2\"" + (*s.dash ? std::string(" stroke-dasharray=\"") + s.dash + "\"" : "") +
         "/></svg> " + escaped(s.name) + "</li>";
  return o + "</ul>";
}

}  // namespace bully::explore::plot
