// The page of a summary: every text from the summary escaped, a group per
// node count and schedule whatever the order of the rows, and on each row
// the very counts of the summary, drawn on the scale of its group.
#include "html_page.hpp"

#include "command_line.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bully::explore {
namespace {

using namespace std::chrono_literals;

// GoogleTest's fixtures have a member named Setup.
using SimSetup = Setup;

SimSetup setup_of(std::int64_t nodes, Policy schedule, bool failcoor) {
  SimSetup s;
  s.config.num_nodes = nodes;
  s.config.fail_coordinator = failcoor;
  s.schedule = schedule;
  s.run_for = 60s;
  s.event_cap = 100'000;
  return s;
}

// A row whose every count differs from the others, so a count written in
// the place of another shows.
Row row_of(const SimSetup& s, std::uint64_t runs) {
  Row r;
  r.setup = s;
  r.seeds = seed_block(1, runs);
  r.runs = runs;
  r.live_coordinators = {3, runs - 3 - 7 - 2, 7, 2};
  r.coordinator_is_highest = runs - 3 - 7 - 2 - 5;  // 5 with one coordinator, not the highest
  r.runs_with_workers_elsewhere = 11;
  r.workers_elsewhere = 13;
  r.messages = {runs * 16, runs * 9, runs * 4, runs * 300, runs * 10};
  if (s.config.fail_coordinator) r.takeover = {{12'000'000'000, runs - 4}, {17'000'000'000, 3}, {18'000'000'000, 1}};
  r.settled = {{7'000'000'000, runs - 1}, {19'000'000'000, 1}};
  r.settled_max_ns = 19'000'000'000;
  return r;
}

// The text of every element that starts with `open` up to the next `close`.
std::vector<std::string> pieces(const std::string& page, const std::string& open, const std::string& close) {
  std::vector<std::string> out;
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const std::size_t end = page.find(close, at + open.size());
    out.push_back(page.substr(at, end == std::string::npos ? std::string::npos : end + close.size() - at));
  }
  return out;
}

std::string attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t at = element.find(key);
  if (at == std::string::npos) return "(none)";
  const std::size_t from = at + key.size();
  return element.substr(from, element.find('"', from) - from);
}

TEST(Page, escapes_every_text_of_the_summary) {
  Row r = row_of(setup_of(5, Policy::random, true), 100);
  const std::string hostile = "</li><script>alert('x')</script> & \"quoted\" <b>";
  PropertyCount& v = r.violations[static_cast<std::size_t>(Property::agreement)];
  v.runs = 12;
  v.first_seed = 4;
  v.detail = hostile;
  const std::string page = html_page(Summary{{r}});
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;/li&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;quoted&quot; &lt;b&gt;"),
            std::string::npos)
      << page;
  // The property is listed with its first seed and the table's replay line.
  const auto items = pieces(page, "<li data-property=", "</li>");
  ASSERT_EQ(items.size(), 1u) << page;
  EXPECT_EQ(attribute(items[0], "data-property"), "agreement");
  EXPECT_EQ(attribute(items[0], "data-runs"), "12");
  EXPECT_EQ(attribute(items[0], "data-seed"), "4");
  const std::string replay = replay_line(r.setup, 4);
  EXPECT_NE(table_text(Summary{{r}}).find("replay: " + replay + "\n"), std::string::npos);
  EXPECT_NE(items[0].find("<code class=\"replay\">" + replay + "</code>"), std::string::npos) << items[0];
  EXPECT_EQ(page.find("No property was violated."), std::string::npos);
}

// The build that drew the page, in one place; and, when other builds made
// the runs (a merge), theirs.
TEST(Page, names_the_build_that_drew_it_and_those_that_made_the_runs) {
  Summary s{{row_of(setup_of(5, Policy::random, true), 100)}};
  const std::string drawn = "<p class=\"version\">Drawn by bully-explore " + version_text();
  for (const Builds& b : {Builds{}, Builds{this_build()}}) {
    s.builds = b;
    const std::string page = html_page(s);
    EXPECT_NE(page.find(drawn + "</p>"), std::string::npos) << page;
  }
  s.builds = {this_build(), {"0.0.9", "1a2b3c4"}};
  add_builds(s.builds, {});
  EXPECT_NE(html_page(s).find(drawn + "; the runs were made by 0.0.9 (commit 1a2b3c4), " + builds_text({this_build()}) +
                              "</p>"),
            std::string::npos)
      << html_page(s);
}

TEST(Page, groups_rows_by_node_count_and_schedule_in_any_order) {
  const Summary s{{row_of(setup_of(5, Policy::random, true), 100), row_of(setup_of(3, Policy::fifo, false), 40),
                   row_of(setup_of(5, Policy::random, false), 50), row_of(setup_of(3, Policy::random, true), 40),
                   row_of(setup_of(3, Policy::fifo, true), 40)}};
  const std::string page = html_page(s);
  const auto groups = pieces(page, "<section class=\"group\"", "</section>");
  const struct {
    const char* nodes;
    const char* schedule;
    std::vector<std::string> rows;  // data-row of its rows, in order
  } want[] = {
      {"3", "fifo", {"1", "4"}},    // both fifo rows of 3 nodes, in the summary's order
      {"3", "random", {"3"}},       // another schedule, another group
      {"5", "random", {"0", "2"}},  // the first row of the summary comes under its node count
  };
  ASSERT_EQ(groups.size(), std::size(want)) << page;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(attribute(groups[g], "data-nodes"), want[g].nodes);
    EXPECT_EQ(attribute(groups[g], "data-schedule"), want[g].schedule);
    std::vector<std::string> rows;
    for (const std::string& tr : pieces(groups[g], "<tr class=\"row\"", ">")) rows.push_back(attribute(tr, "data-row"));
    EXPECT_EQ(rows, want[g].rows);
  }
  EXPECT_NE(page.find("<h2>3 nodes, fifo schedule <small>2 configurations</small></h2>"), std::string::npos);
  EXPECT_NE(page.find("No property was violated."), std::string::npos);
}

TEST(Page, each_row_draws_its_counts_on_the_scale_of_its_group) {
  const Summary s{{row_of(setup_of(5, Policy::random, true), 200), row_of(setup_of(5, Policy::random, false), 100)}};
  const std::string page = html_page(s);
  const auto rows = pieces(page, "<tr class=\"row\"", "</tr>");
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const Row& r = s.rows[i];
    const std::string& tr = rows[i];
    const struct {
      const char* kind;
      std::uint64_t runs;
    } parts[] = {
        {"0", r.live_coordinators[0]},
        {"1-highest", r.coordinator_is_highest},
        {"1-other", r.live_coordinators[1] - r.coordinator_is_highest},
        {"2", r.live_coordinators[2]},
        {"3+", r.live_coordinators[3]},
        {"workers-elsewhere", r.runs_with_workers_elsewhere},
    };
    for (const auto& p : parts) {
      const auto el = pieces(tr, std::string("data-kind=\"") + p.kind + "\"", ">");
      ASSERT_EQ(el.size(), 1u) << p.kind;
      EXPECT_EQ(attribute(" " + el[0], "data-runs"), std::to_string(p.runs)) << p.kind;
    }
    // One scale per group: the row of 100 runs has a bar half as long as that of 200.
    EXPECT_NE(tr.find(i == 0 ? "class=\"bar\" style=\"width:100.000%\"" : "class=\"bar\" style=\"width:50.000%\""),
              std::string::npos)
        << tr;
    // The workers elsewhere on the same scale: 11 of the group's 200.
    const auto we = pieces(tr, "<div class=\"bar we\"", ">");
    ASSERT_EQ(we.size(), 1u);
    EXPECT_NE(we[0].find("style=\"width:5.500%\""), std::string::npos) << we[0];
    // The histograms count the runs that had a take-over and that settled.
    const auto hists = pieces(tr, "<svg class=\"h\"", ">");
    ASSERT_EQ(hists.size(), r.takeover.empty() ? 1u : 2u) << tr;
    if (!r.takeover.empty()) {
      EXPECT_EQ(attribute(hists[0], "data-runs"), std::to_string(r.takeover_runs()));
    }
    EXPECT_EQ(attribute(hists.back(), "data-runs"), std::to_string(r.settled_runs()));
    if (r.takeover.empty()) {
      EXPECT_NE(tr.find("no failed coordinator"), std::string::npos);
    }
    // The messages per run, as the table writes them.
    const char* const kinds[] = {"ELECT", "ACK", "VICTORY", "SYNC", "STOP"};
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      const auto cell = pieces(tr, std::string("<td class=\"m\" data-kind=\"") + kinds[k] + "\"", "</td>");
      ASSERT_EQ(cell.size(), 1u) << kinds[k];
      const std::string text = mean_text(r.messages[k], r.runs);
      EXPECT_TRUE(cell[0].ends_with(std::string(1, '>').append(text).append("</td>"))) << cell[0];
    }
  }
}

// A row of the first format kept only the longest settle time.
TEST(Page, a_row_of_the_first_format_shows_only_the_longest_settle_time) {
  Row r = row_of(setup_of(3, Policy::fifo, true), 40);
  r.format = 1;
  r.settled.clear();
  r.settled_known = false;
  const std::string page = html_page(Summary{{r}});
  const auto hists = pieces(page, "<svg class=\"h\"", ">");
  ASSERT_EQ(hists.size(), 1u);  // the take-over only
  EXPECT_NE(page.find("<td class=\"hist settled\"><span class=\"cap\">longest 19s</span></td>"), std::string::npos);
}

}  // namespace
}  // namespace bully::explore
