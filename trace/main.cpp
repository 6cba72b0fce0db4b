#include "cli.hpp"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
  // A reader that goes away (`bully-trace | head`) ends nothing early, as in
  // the program: the files are written whatever becomes of the report.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  return trace::run_cli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
