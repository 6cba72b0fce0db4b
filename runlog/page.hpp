// The page of a run: one self-contained HTML file (no script, font or image
// from elsewhere) with the run's report, its sequence diagram as inline SVG,
// and a script that steps through the run. bully-trace writes it for a log;
// bully-explore writes it for a replayed run, with the story of that run.
#pragma once

#include "diagram.hpp"
#include "model.hpp"

#include <string>

namespace trace {

std::string write_html(const RunModel& m, const Diagram& dg);

}  // namespace trace
