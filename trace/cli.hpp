// The command line of bully-trace.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace trace {

// Runs the program on `args` (without the program name); returns the exit
// status: 0 done, 1 bad input (one line on `err`), 2 a bad command line.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace trace
