// The three outputs of a run. Each returns the whole file's text; the page
// is the reading library's (runlog/page.hpp), which bully-explore draws too.
#pragma once

#include "diagram.hpp"
#include "html_escape.hpp"
#include "model.hpp"
#include "page.hpp"

#include <string>

namespace trace {

// JSON Lines: one object per log entry of the run.
std::string write_json(const RunModel& m);

// A Mermaid sequenceDiagram of the same plan as the page.
std::string write_mermaid(const RunModel& m, const Diagram& dg);

// Escapes text for HTML content and attribute values.
using bully::html_escape;

}  // namespace trace
