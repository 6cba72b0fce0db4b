// libFuzzer target for the command line of bully-explore
// (explore/command_line.cpp).
//
// Input: raw bytes split at every NUL into the arguments. Beyond not
// crashing, a parse is deterministic; an error is one line; and every
// configuration of a successful parse, written out as the options that
// -replay wants (setup_options), reads back as the same configuration and
// the same text. The configurations are reached through configurations()
// and same_configuration() only, never through their fields.
#include "check.hpp"
#include "command_line.hpp"
#include "setup_options.hpp"
#include "summary.hpp"

#include <algorithm>
#include <span>

namespace {

using namespace bully::explore;
using bully::fuzz::arguments;
using bully::fuzz::one_line;

ParseResult parse(const std::vector<std::string>& args) {
  return parse_command_line(std::span<const std::string>(args));
}

bool same(const std::vector<Setup>& a, const std::vector<Setup>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_configuration(a[i], b[i])) return false;
  return true;
}

void check_written_back(const Setup& s) {
  const std::string text = setup_options(s);
  const ParseResult back = parse(bully::fuzz::words(text));
  if (back.status != ParseStatus::ok)
    std::fprintf(stderr, "\"%s\" does not parse: %s\n", text.c_str(), back.error.c_str());
  CHECK(back.status == ParseStatus::ok);
  CHECK(!back.command.merge);
  const std::vector<Setup> again = configurations(back.command);
  CHECK(again.size() == 1);
  CHECK(same_configuration(again[0], s));
  CHECK(setup_options(again[0]) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = arguments(data, size);
  const ParseResult r = parse(args);
  const ParseResult again = parse(args);
  CHECK(again.status == r.status && again.error == r.error);

  switch (r.status) {
    case ParseStatus::help:
    case ParseStatus::version: break;
    case ParseStatus::error:
      CHECK(!r.error.empty());
      if (!one_line(r.error)) std::fprintf(stderr, "error of more than one line: %s\n", r.error.c_str());
      CHECK(one_line(r.error));
      break;
    case ParseStatus::ok: {
      CHECK(r.error.empty());
      if (r.command.merge) {
        CHECK(!r.command.merge_files.empty());
        break;
      }
      // A row per node count, ascending and each once, times every switch
      // combination with -all-switches.
      const std::vector<std::int64_t>& counts = r.command.node_counts;
      CHECK(!counts.empty() && std::is_sorted(counts.begin(), counts.end()) &&
            std::adjacent_find(counts.begin(), counts.end()) == counts.end() && counts.front() >= 1);
      const std::vector<Setup> setups = configurations(r.command);
      CHECK(setups.size() == counts.size() * (r.command.all_switches ? 16 : 1));
      CHECK(same(setups, configurations(again.command)));
      for (const Setup& s : setups) check_written_back(s);
      break;
    }
  }
  return 0;
}
