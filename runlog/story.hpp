// What the page of a replayed run tells beside the log: the command that
// made the run, the mends that were off, each departure from first in,
// first out in words at the entry it led to, and the entry where each
// property the run broke first broke, in the verdict's words. bully-explore
// fills it in; the log alone cannot tell any of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trace {

struct Story {
  std::string command;    // "bully-explore -nodes 3 ... -replay 7 -choices 2:1"
  std::string mends_off;  // "step-down,one-run", "" when every mend was on
  struct Mark {
    std::size_t entry = 0;  // run entry (the banner is 0)
    std::string property;   // the property that broke there; "" for a departure
    std::string words;
  };
  std::vector<Mark> departures;  // in the order the run met them
  std::vector<Mark> breaks;      // in the order of the properties
};

}  // namespace trace
