// libFuzzer target for the summaries bully-explore -merge reads
// (explore/summary_json.cpp from_json, on explore/json.cpp).
//
// Input: the text of a file handed to -merge. Beyond not crashing, a text
// is either refused with one of the two errors from_json names, in one
// line, or read; and what was read writes back (to_json) as a text that
// reads as the same summary and writes back the same. A summary read also
// prints its table, refuses to be merged with itself when it holds a seed
// (leaving the one merged into as it was), and prints replay lines whose
// options read back as the row's configuration. Its page draws every row,
// and no text of the summary adds an element to it.
#include "check.hpp"
#include "command_line.hpp"
#include "html_page.hpp"
#include "json.hpp"
#include "summary.hpp"
#include "summary_json.hpp"
#include "summary_table.hpp"

#include <span>

namespace {

using namespace bully::explore;
using bully::fuzz::one_line;

template <class Error>
void check_refusal(const Error& e) {
  const std::string what = e.what();
  CHECK(!what.empty());
  if (!one_line(what)) std::fprintf(stderr, "refusal of more than one line: %s\n", what.c_str());
  CHECK(one_line(what));
}

void check_replay_options(const Setup& s) {
  const std::vector<std::string> args = bully::fuzz::words(setup_options(s));
  const ParseResult r = parse_command_line(std::span<const std::string>(args));
  if (r.status != ParseStatus::ok)
    std::fprintf(stderr, "\"%s\" does not parse: %s\n", setup_options(s).c_str(), r.error.c_str());
  CHECK(r.status == ParseStatus::ok);
  const std::vector<Setup> back = configurations(r.command);
  CHECK(back.size() == 1 && same_configuration(back[0], s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Summary s;
  try {
    s = from_json(text);
  } catch (const json::Error& e) {
    check_refusal(e);
    return 0;
  } catch (const MergeError& e) {
    check_refusal(e);
    return 0;
  }

  const std::string written = to_json(s);
  Summary back;
  try {
    back = from_json(written);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "to_json wrote a summary from_json refuses: %s\n%s", e.what(), written.c_str());
    std::abort();
  }
  CHECK(back == s);
  CHECK(to_json(back) == written);

  CHECK(!table_text(s).empty());
  CHECK(exit_status(s) == 0 || exit_status(s) == 1);

  bool has_seeds = false;
  for (const Row& r : s.rows) has_seeds = has_seeds || !r.seeds.empty();
  Summary twice = s;
  try {
    merge(twice, s);
    CHECK(!has_seeds);
  } catch (const MergeError& e) {
    check_refusal(e);
    CHECK(has_seeds);
    CHECK(twice == s);
  }

  for (const Row& r : s.rows) check_replay_options(r.setup);

  // A row, and the line of notes under it: a text of the summary that
  // reached the page unescaped could add one.
  const std::string page = html_page(s);
  std::size_t rows = 0;
  for (std::size_t at = page.find("<tr class="); at != std::string::npos; at = page.find("<tr class=", at + 1)) ++rows;
  CHECK(rows == 2 * s.rows.size());
  return 0;
}
