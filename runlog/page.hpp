// The page of a run: one self-contained HTML file (no script, font or image
// from elsewhere) with the run's report, its sequence diagram as inline SVG,
// and a script that steps through the run. bully-trace writes it for a log;
// bully-explore writes it for a replayed run, with the story of that run.
#pragma once

#include "diagram.hpp"
#include "model.hpp"
#include "story.hpp"

#include <string>

namespace trace {

// The page of run `m` drawn as `dg`; with a story, its marks and words too.
std::string write_html(const RunModel& m, const Diagram& dg, const Story* story = nullptr);

}  // namespace trace
