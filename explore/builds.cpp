/*
 * Gathers the builds behind a summary and turns them into plain text, JSON and back. Additions go
 * through add_builds, which restores order and drops repeats.
 */
#include "builds.hpp"

#include "json_string.hpp"
#include "version.hpp"

#include <algorithm>

namespace bully::explore {

Build this_build() { return {std::string(project_version()), std::string(build_commit())}; }

void add_builds(Builds& into, const Builds& from) {
  into.insert(into.end(), from.begin(), from.end());
  // unique drops only equal neighbours, so the sort has to come first.
  std::sort(into.begin(), into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

std::string builds_text(const Builds& b) {
  std::string out;
  for (const Build& x : b) out += (out.empty() ? "" : ", ") + x.version + " (commit " + x.commit + ")";
  return out;
}

std::string builds_json(const Builds& b) {
  std::string out = "[";
  for (const Build& x : b)
    out += std::string(out.size() > 1 ? ", " : "") + "{\"version\": " + json_quote(x.version) +
           ", \"commit\": " + json_quote(x.commit) + "}";
  return out + "]";
}

Builds builds_from_json(const json::Value* list) {
  Builds out;
  if (!list) return out;
  for (const json::Value& b : list->array())
    out.push_back({b.at("version").string_value(), b.at("commit").string_value()});
  // Adding nothing still sorts and drops repeats, so a list read in any order keeps the rule of
  // Builds.
  add_builds(out, {});
  return out;
}

}  // namespace bully::explore
