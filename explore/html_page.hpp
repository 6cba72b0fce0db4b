// The page of a summary: one self-contained HTML file (no script, font or
// image from elsewhere) that draws every row of the table. Rows are grouped
// by node count and schedule; within a group the bars and histograms share
// one scale, so rows compare at a glance, whether there are 16 of them or
// 448. Histograms and plots have axes with units, the settle bound stands
// on the settle histogram, each group has a plot of its rows' settle times
// as distributions, each plot can be saved as an SVG file and the table as
// CSV; the command and the seeds are on the page, and so is how sure each
// row makes us. Where rows differ in their node count alone and have one
// failure, the coordinator's, a section plots how an election's cost grows
// with N. Every text that comes from the summary is escaped: a violation's
// words may hold any character.
#pragma once

#include "roads.hpp"
#include "summary.hpp"

#include <string>
#include <vector>

namespace bully::explore {

// What the page tells beside the summary.
struct PageContext {
  std::string command;      // the command that made the page
  std::vector<Road> roads;  // per row and property broken: its road, and the drawing of its run
  bool merged = false;      // a merge: its roads were not reduced nor drawn
};

// The whole page. Each row carries its counts as data-* attributes beside
// what it draws, so a reader of the page (a test) finds the very figures.
std::string html_page(const Summary& s, const PageContext& context = {});

// The table as CSV, one line per row: its configuration, counts, times (in
// seconds) and the runs that broke each property.
std::string table_csv(const Summary& s);

}  // namespace bully::explore
