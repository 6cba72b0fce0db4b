// The command line of bully-explore. Parsing is pure: it never prints and
// never exits, so every error can be checked in a test.
#pragma once

#include "duration_text.hpp"
#include "shard.hpp"
#include "sim_run.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bully::explore {

struct CommandLine {
  // Everything but the switches when -all-switches is given, and but the
  // node count when -nodes lists several (its num_nodes is the first).
  Setup setup;
  // The node counts of -nodes, ascending, each once: one row each.
  std::vector<std::int64_t> node_counts;
  // The arguments as given, for the page to show the command.
  std::vector<std::string> args;
  bool all_switches = false;
  std::uint64_t runs = 1000;
  std::optional<std::uint64_t> seed;  // fresh when not given
  std::optional<unsigned> jobs;       // all cores when not given
  Shard shard;
  std::optional<std::uint64_t> replay;
  // The choices a replay makes (choices.hpp), instead of its schedule's own.
  std::optional<Choices> choices;
  // Whether the first violating run of each property is reduced to its
  // fewest departures from first-in, first-out order (an exploration
  // reduces when it prints its table, unless told not to).
  bool reduce = true;
  std::string log = "logs.txt";
  std::optional<std::string> json;
  std::optional<std::string> html;
  bool merge = false;
  std::vector<std::string> merge_files;
  bool version = false;
};

enum class ParseStatus { ok, help, version, error };

struct ParseResult {
  ParseStatus status = ParseStatus::ok;
  CommandLine command;
  std::string error;  // one line, without newline, for ParseStatus::error
};

// `args` are the arguments after the program name.
ParseResult parse_command_line(std::span<const std::string> args);

// The node counts of -nodes: "5", a list "3,5,8", a range "3..20", or a mix
// ("3..5,8"); ascending and each once. An error text, empty when `into` was
// set.
std::string parse_node_counts(std::string_view text, std::vector<std::int64_t>& into);

// The command as a shell would take it back: "bully-explore -nodes 5 ...",
// each argument quoted when it needs to be.
std::string command_text(const std::vector<std::string>& args);

std::string usage_text();

// The configurations an exploration runs, in table order: for each node
// count, the one given, or all sixteen combinations of the failure switches,
// in the order of a four-bit count (failcoor the lowest bit, failworkervic
// the highest).
std::vector<Setup> configurations(const CommandLine& c);

// How many threads to run: the -jobs given, or one per core; never more than
// the runs, nor more simulations of `nodes` nodes side by side than fit in
// `available` bytes of memory. An empty error when it fits; otherwise a
// refusal (only an explicit -jobs, or a single simulation, is refused).
struct JobPlan {
  unsigned jobs = 1;
  std::string error;
};
JobPlan plan_jobs(std::int64_t nodes, std::optional<unsigned> jobs, unsigned cores, std::uint64_t total_runs,
                  std::uint64_t available);

}  // namespace bully::explore
