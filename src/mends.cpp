/*
 * Converts between a set of switches and its comma-joined names by walking mend_table, whose
 * member pointers reach each switch.
 */
#include "mends.hpp"

namespace bully {

std::string mends_off(const Mends& m) {
  std::string out;
  for (const Mend& mend : mend_table)
    if (!(m.*mend.on)) {
      if (!out.empty()) out += ',';
      out += mend.name;
    }
  return out;
}

Mends plain_rules() {
  Mends m;
  for (const Mend& mend : mend_table) m.*mend.on = false;
  return m;
}

std::optional<Mends> mends_without(std::string_view list) {
  Mends m;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    // An empty rest ends the loop, so "one-run," reads like "one-run", but ",one-run" gives an
    // empty name and nullopt.
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (name == "all") {
      m = plain_rules();
      continue;
    }
    const Mend* found = nullptr;
    for (const Mend& mend : mend_table)
      if (name == mend.name) found = &mend;
    if (!found) return std::nullopt;
    // Names only switch off, so order and repeats don't matter.
    m.*found->on = false;
  }
  return m;
}

}  // namespace bully
