// The command line of `bully`: its flags, read as Go's flag package reads
// them (src/cli/flag_set.hpp), and the limits the rest of the program relies on.
// Pure: parsing never prints and never exits.
#pragma once

#include "go_quote.hpp"     // quote(): how an error shows the value it refuses
#include "int_literal.hpp"  // parse_int_literal(): how an integer flag reads its value

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bully {

struct Options {
  std::int64_t num_nodes = 3;
  std::int64_t sync_interval_second = 1;
  std::int64_t timeout_second = 6;
  bool fail_coordinator = false;                 // -failcoor
  bool fail_worker = false;                      // -failworker
  bool fail_coor_during_broadcasting = false;    // -failcoorvic
  bool fail_worker_during_broadcasting = false;  // -failworkervic
  std::string nodes_text = "3";                  // -nodes as written, for messages
};

enum class OptionError { none, help, not_defined, bad_syntax, needs_argument, invalid_value, invalid_boolean };

struct ParsedOptions {
  OptionError error = OptionError::none;  // none: `options` valid; help: usage was asked for
  Options options;
  std::string message;  // the error line, without newline; empty for none and help
};

// `args` are the arguments after the program name. Reading stops at the
// first argument that is no flag, or after "--".
ParsedOptions parse_options(std::span<const std::string> args);

// The usage text (ends with a newline) for a program invoked as `program`.
std::string usage_text(std::string_view program);

}  // namespace bully
