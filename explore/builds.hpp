// Which builds made a summary's runs: an exploration or a replay records its
// own (version.hpp), and a merge of summaries lists every build they came
// from, so shards run by different builds still merge and say so. It is
// information only: summaries whose runs are equal compare equal whatever
// builds made them, and no check reads it.
#pragma once

#include "json.hpp"

#include <compare>
#include <string>
#include <vector>

namespace bully::explore {

struct Build {
  std::string version;
  std::string commit;
  friend auto operator<=>(const Build&, const Build&) = default;
};

// Sorted, each build once.
using Builds = std::vector<Build>;

// This build, as version.hpp names it.
Build this_build();

// Adds the builds of `from` to `into`, keeping it sorted and each once.
void add_builds(Builds& into, const Builds& from);

// "0.1.0 (commit 1a2b3c4)", the builds joined by ", "; empty for none.
std::string builds_text(const Builds& b);

// As the JSON summary holds them: [{"version": "0.1.0", "commit": "1a2b3c4"}];
// a summary of a build that recorded none reads as none. Throws json::Error
// for anything else.
std::string builds_json(const Builds& b);
Builds builds_from_json(const json::Value* list);

}  // namespace bully::explore
