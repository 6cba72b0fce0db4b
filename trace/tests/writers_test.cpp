// Escaping: whatever bytes a torn or foreign line holds, the outputs stay valid.
#include "writers.hpp"
#include "json_string.hpp"

#include <gtest/gtest.h>

namespace trace {
namespace {

TEST(Escape, json_strings_stay_valid_utf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"Node 0 said \"hi\" \\ bye", "Node 0 said \\\"hi\\\" \\\\ bye"},
      {"tab\there\x01", "tab\\there\\u0001"},
      {"caf\xC3\xA9 \xE2\x98\x85", "caf\xC3\xA9 \xE2\x98\x85"},  // valid UTF-8 passes through
      {"cut \xC3", "cut \\ufffd"},                               // a character torn in half
      {"\xC0\xAF", "\\ufffd\\ufffd"},                            // overlong form
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},                 // a surrogate
      {"\xFF", "\\ufffd"},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    bully::json_escape(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(Escape, html_text) {
  std::string out;
  html_escape(out, "<b a='1'>\"x\" & y</b>");
  EXPECT_EQ(out, "&lt;b a=&#39;1&#39;&gt;&quot;x&quot; &amp; y&lt;/b&gt;");
}

}  // namespace
}  // namespace trace
