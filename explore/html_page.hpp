// The page of a summary: one self-contained HTML file (no script, font or
// image from elsewhere) that draws every row of the table. Rows are grouped
// by node count and schedule; within a group the bars share one scale, so
// rows compare at a glance, whether there are 16 of them or 448. Every text
// that comes from the summary is escaped: a violation's words may hold any
// character.
#pragma once

#include "summary.hpp"

#include <string>

namespace bully::explore {

// The whole page. Each row carries its counts as data-* attributes beside
// what it draws, so a reader of the page (a test) finds the very figures.
std::string html_page(const Summary& s);

}  // namespace bully::explore
