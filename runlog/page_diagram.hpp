// The sequence diagram of the page, as HTML: a header of lane titles that
// stays in view, then the rows in segments of inline SVG, each stretch of
// heartbeats alone folded into one row whose rows open on a click (kept in a
// <template> until then, so a long run paints only what shows), and the
// marks of a story at the rows they point to. Every row carries its run
// entry (data-entry) for the page's stepping.
#pragma once

#include "diagram.hpp"
#include "folds.hpp"
#include "model.hpp"
#include "story.hpp"

#include <string>

namespace trace {

std::string diagram_html(const RunModel& m, const Diagram& dg, const std::vector<Fold>& folds, const Story* story);

// The glyph of a mark on its lane ("" for the ones drawn as shapes).
std::string_view mark_glyph(MarkKind k);

}  // namespace trace
