// One run of the log analysed whole: its model (model.hpp), then whom each
// node names as its coordinator followed through it (names.hpp), which reads
// the rest of the model. What draws or reports a run starts here.
#pragma once

#include "model.hpp"

namespace trace {

RunModel analyse(const Log& log, std::size_t run_index);

}  // namespace trace
