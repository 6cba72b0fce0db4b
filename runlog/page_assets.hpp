// The style and the script of a run's page, inline in every page it writes.
#pragma once

namespace trace {

extern const char* const kPageStyle;
// Reads the run's data (the element #run-data, JSON) and steps through the
// diagram: next and previous row, jumps to the next election, failure or
// role change, the panel of what each node shows at the cursor, the folds
// that open on a click, the filters and the highlighted node.
extern const char* const kPageScript;

}  // namespace trace
