// The outputs of a run: a node's mark in each of them, and escaping: whatever
// bytes a torn or foreign line holds, the outputs stay valid.
#include "writers.hpp"
#include "analysis.hpp"
#include "json_string.hpp"
#include "log_text.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

namespace trace {
namespace {

using test::make_log;

TEST(Outputs, a_follows_line_is_a_mark_on_its_nodes_lane) {
  const Log log = make_log({test::banner(), test::at(0, "Node 2 starts to execute coordinator_tasks."),
                            test::at(5, "Node 0 follows coordinator 2.")});
  const RunModel m = analyse(log, 0);
  const Diagram dg = plan_diagram(m);
  const std::string json = write_json(m);
  EXPECT_NE(json.find(R"("kind":"follows","node":0,"coordinator":2,"text":"Node 0 follows coordinator 2.")"),
            std::string::npos)
      << json;
  const std::string html = write_html(m, dg);
  EXPECT_NE(html.find(R"(<g class="step mark m-follow x-follows" data-kind="follows" data-entry="2" data-node="0">)"),
            std::string::npos);
  EXPECT_NE(html.find("node 0: follows coordinator 2\n"), std::string::npos);
  const std::string mermaid = write_mermaid(m, dg);
  EXPECT_NE(mermaid.find("    Note over N0: follows coordinator 2 at 14:00:05\n"), std::string::npos) << mermaid;
  // The page names the build that drew it.
  EXPECT_NE(html.find("<p class=\"version\">Drawn by bully " + bully::version_text() + "</p>"), std::string::npos);
}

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
