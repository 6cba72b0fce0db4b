#include "logger.hpp"
#include "options.hpp"
#include "run.hpp"

#include <unistd.h>
#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace bully;
  // A reader that goes away (`bully | head`) must not end the run.
  std::signal(SIGPIPE, SIG_IGN);

  std::string error;
  logger = Logger::open("logs.txt", error);
  if (!logger) {
    write_all(STDERR_FILENO, local_stamp() + " open logs.txt: " + error + "\n");
    return 1;
  }
  log_only(*logger, "===============START===============");

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string program = argc > 0 ? argv[0] : "bully";
  const ParsedOptions parsed = parse_options(args);
  switch (parsed.error) {
    case OptionError::none: break;
    case OptionError::help: write_all(STDERR_FILENO, usage_text(program)); return 0;
    case OptionError::not_defined:
    case OptionError::bad_syntax:
    case OptionError::needs_argument:
    case OptionError::invalid_value:
    case OptionError::invalid_boolean: write_all(STDERR_FILENO, parsed.message + "\n" + usage_text(program)); return 2;
  }
  // Refused before anything is built: a count that cannot fit would end in
  // the out-of-memory killer, or drive the machine into swapping.
  if (const auto refusal = memory_refusal(parsed.options, available_memory())) {
    write_all(STDERR_FILENO, *refusal + "\n" + usage_text(program));
    return 2;
  }
  run_simulation(config_from(parsed.options), *logger);
}
