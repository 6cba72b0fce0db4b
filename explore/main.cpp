// bully-explore: many seeded, simulated runs of one or more configurations,
// checked and summed up in a table; one run replayed with its lines and log;
// summaries of shards merged. Here the command line is read and handed to
// its command (commands.hpp), with the real runs.
#include "command_line.hpp"
#include "commands.hpp"
#include "sim_run.hpp"

#include "logger.hpp"
#include "version.hpp"

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace bully::explore;
  // A reader that goes away (`bully-explore | head`) must not kill a replay.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParseResult parsed = parse_command_line(args);
  const Streams streams;
  switch (parsed.status) {
    case ParseStatus::help: bully::write_all(streams.err, usage_text()); return 0;
    case ParseStatus::version: bully::write_all(streams.out, "bully-explore " + bully::version_text() + "\n"); return 0;
    case ParseStatus::error: return refuse_command_line(parsed.error, streams);
    case ParseStatus::ok: break;
  }
  const CommandLine& c = parsed.command;
  if (c.merge) return merge_command(c, streams);
  if (c.replay)
    return replay_command(
        c, [](const Setup& s, std::uint64_t seed, const Replay& where) { return run_once(s, seed, &where); }, streams);
  return explore_command(
      c, [](const Setup& s, std::uint64_t seed) { return run_once(s, seed); }, streams);
}
