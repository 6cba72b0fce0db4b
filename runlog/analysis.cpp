#include "analysis.hpp"

#include "names.hpp"

namespace trace {

RunModel analyse(const Log& log, std::size_t run_index) {
  RunModel m = model_without_names(log, run_index);
  // Last: it reads the heartbeat senders, the roles and the failures.
  follow_names(m);
  return m;
}

}  // namespace trace
