// The page of a summary: every text from the summary escaped, a group per
// node count and schedule whatever the order of the rows, and on each row
// the very counts of the summary, drawn on the scale of its group.
#include "html_page.hpp"
#include "summary_table.hpp"

#include "command_line.hpp"
#include "cost_curves.hpp"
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
  // One script, the page's own, at its end.
  EXPECT_EQ(pieces(page, "<script", ">").size(), 1u);
  EXPECT_EQ(page.find("<script"), page.rfind("<script>\n(function(){"));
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
    const auto hists = pieces(tr, "<svg class=\"plot\"", ">");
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
  const auto hists = pieces(page, "<svg class=\"plot\" id=\"", ">");
  ASSERT_EQ(hists.size(), 1u);  // the take-over only
  EXPECT_EQ(attribute(hists[0], "id"), "takeover-1");
  EXPECT_NE(page.find("<td class=\"hist settled\"><span class=\"cap\">longest 19s</span></td>"), std::string::npos);
}

// The election messages per run of a row, each kind its own spread.
void spread_messages(Row& r, std::uint64_t nodes) {
  r.per_run = {std::map<std::uint64_t, std::uint64_t>{{nodes, r.runs - 1}, {4 * nodes, 1}},
               {{nodes - 1, r.runs}},
               {{nodes - 1, r.runs - 2}, {2 * nodes, 2}}};
  for (std::size_t k = 0; k < 3; ++k) {
    r.messages[k] = 0;
    for (const auto& [count, runs] : r.per_run[k]) r.messages[k] += count * runs;
  }
}

// The example: settled up to 42 s with a bound of 28 s. The bound
// stands on the settle histogram, on a scale that holds both.
TEST(Page, the_settle_histogram_draws_the_bound_on_a_scale_that_holds_the_longest) {
  Row r = row_of(setup_of(5, Policy::random, true), 300);
  r.settled = {{12'000'000'000, 290}, {42'000'000'000, 10}};
  r.settled_max_ns = 42'000'000'000;
  const std::string page = html_page(Summary{{r}});
  const auto svg = pieces(page, "<svg class=\"plot\" id=\"settled-1\"", "</svg>");
  ASSERT_EQ(svg.size(), 1u);
  const auto marker = pieces(svg[0], "<g class=\"marker\">", "</g>");
  ASSERT_EQ(marker.size(), 1u);
  EXPECT_NE(marker[0].find(">bound 28s</text>"), std::string::npos) << marker[0];
  // The x axis runs in seconds to at least 42 s, the bound's line within it.
  EXPECT_NE(svg[0].find(">40</text>"), std::string::npos);
  EXPECT_NE(svg[0].find("(s)</text>"), std::string::npos);
  // The take-over histogram has no bound.
  const auto takeover = pieces(page, "<svg class=\"plot\" id=\"takeover-1\"", "</svg>");
  ASSERT_EQ(takeover.size(), 1u);
  EXPECT_EQ(takeover[0].find("class=\"marker\""), std::string::npos);
}

TEST(Page, shows_the_command_the_seeds_how_sure_each_row_is_and_the_table_as_csv) {
  Row a = row_of(setup_of(5, Policy::random, true), 100);
  Row b = row_of(setup_of(5, Policy::random, false), 100);
  b.violations[static_cast<std::size_t>(Property::names)] = {7, 3, "names: words", {}, 0};
  const Summary s{{a, b}};
  const std::string page = html_page(s, {"bully-explore -nodes 5 -runs 100 -seed 1 -html p.html", {}, false});
  EXPECT_NE(page.find("<code id=\"command\">bully-explore -nodes 5 -runs 100 -seed 1 -html p.html</code>"),
            std::string::npos);
  EXPECT_NE(page.find("<b id=\"seeds\">1..100</b>"), std::string::npos);
  const auto notes = pieces(page, "<tr class=\"notes\"", "</tr>");
  ASSERT_EQ(notes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(sure_sentence(s.rows[i]).empty());
    EXPECT_NE(notes[i].find("How sure: " + sure_sentence(s.rows[i])), std::string::npos) << notes[i];
  }
  // The CSV on the page is table_csv's, a line per row after the heads.
  const auto link = pieces(page, "href=\"data:text/csv;charset=utf-8,", "\"");
  ASSERT_EQ(link.size(), 1u);
  const std::string coded = link[0].substr(link[0].find(',') + 1);
  std::string decoded;
  for (std::size_t i = 0; i + 1 < coded.size();) {
    if (coded[i] == '%') {
      decoded += static_cast<char>(std::stoi(coded.substr(i + 1, 2), nullptr, 16));
      i += 3;
    } else {
      decoded += coded[i++];
    }
  }
  EXPECT_EQ(decoded, table_csv(s));
  const std::string table = table_csv(s);
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; at < table.size(); at = next + 1) {
    next = table.find('\n', at);
    lines.push_back(table.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("nodes,switches,schedule,timeout_s,")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(",stuck_runs,agreement_runs,names_runs,normal_runs,whole-log_runs"));
  // Row b: 5 nodes, no switch, 100 runs ending 3, 83, 7, 2; 7 runs broke names.
  EXPECT_TRUE(lines[2].starts_with("5,none,random,6,1,,-nodes 5 -for 1m -max-events 100000,100,3,88,7,2,")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(",0,0,7,0,0")) << lines[2];
  EXPECT_NE(lines[1].find(",12,17,18,"), std::string::npos) << lines[1];  // take-over median, p99, max in s
}

// A violation's road in words, its replay line and the link to the drawing
// of its run; a road that was not reduced says so and how to draw it.
TEST(Page, each_violation_gives_its_road_and_the_drawing_of_its_run) {
  Row r = row_of(setup_of(3, Policy::random, true), 40);
  r.violations[static_cast<std::size_t>(Property::agreement)] = {5, 11, "agreement: words", {}, 0};
  r.violations[static_cast<std::size_t>(Property::names)] = {2, 12, "names: words", {}, 0};
  const Summary s{{r}};
  Road reduced{0, Property::agreement, true, {}, {}};
  reduced.reduction.found = true;
  ChoicePoint p;
  p.when = 5s;
  p.taken = 1;
  p.taken_task = "node 1's election run";
  p.first_task = "node 0's heartbeat watch";
  reduced.reduction.departures = {p};
  reduced.reduction.choices = {{17, 1}};
  reduced.reduction.replay = setup_options(r.setup) + " -replay 11 -choices 17:1";
  reduced.drawing = "p-runs/row-1-agreement.html";
  Road plain{0, Property::names, false, {}, {}};
  const std::string page = html_page(s, {"", {reduced, plain}, true});
  const auto roads = pieces(page, "<div class=\"road\"", "</div>");
  ASSERT_EQ(roads.size(), 2u);
  EXPECT_EQ(attribute(roads[0], "data-property"), "agreement");
  EXPECT_NE(roads[0].find("<li>at 5s node 1&#39;s election run ran before node 0&#39;s heartbeat watch</li>"),
            std::string::npos)
      << roads[0];
  EXPECT_NE(roads[0].find("<code class=\"road-replay\">bully-explore " + reduced.reduction.replay + "</code>"),
            std::string::npos);
  EXPECT_NE(roads[0].find("<a class=\"drawing\" href=\"p-runs/row-1-agreement.html\">"), std::string::npos);
  EXPECT_NE(roads[1].find("Not reduced"), std::string::npos);
  EXPECT_NE(roads[1].find("<code class=\"road-replay\">" + replay_line(r.setup, 12) + "</code>"), std::string::npos)
      << roads[1];
  EXPECT_EQ(roads[1].find("<a "), std::string::npos);
}

// Rows of -failcoor alone that differ in their node count make a curve of
// how an election's cost grows with N; the page draws one line each.
TEST(Page, rows_of_one_failure_over_node_counts_make_the_curves_of_cost) {
  Summary s;
  for (const bool plain : {false, true})
    for (const std::int64_t n : {3, 4, 5}) {
      SimSetup setup = setup_of(n, Policy::random, true);
      setup.run_for = default_run_for(setup);  // each count its own default
      setup.event_cap = default_event_cap(setup);
      if (plain) setup.config.mends = plain_rules();
      Row r = row_of(setup, 50);
      spread_messages(r, static_cast<std::uint64_t>(n));
      s.rows.push_back(r);
    }
  s.rows.push_back(row_of(setup_of(6, Policy::random, false), 50));  // no failure: not a curve's
  s.rows.push_back(row_of(setup_of(7, Policy::fifo, true), 50));     // a curve of one count: none
  const std::vector<CostCurve> curves = cost_curves(s);
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_EQ(curves[0].name, "mends on");
  EXPECT_EQ(curves[1].name, "plain rules");
  for (const CostCurve& c : curves) {
    ASSERT_EQ(c.rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c.rows[i]->setup.config.num_nodes, std::int64_t(i) + 3);
  }
  const std::string page = html_page(s);
  const auto elect = pieces(page, "<svg class=\"plot\" id=\"cost-ELECT\"", "</svg>");
  ASSERT_EQ(elect.size(), 1u);
  const auto lines = pieces(elect[0], "<g class=\"series\"", "</g>");
  ASSERT_EQ(lines.size(), 4u);  // two curves, and the best and worst case of one election
  EXPECT_EQ(attribute(lines[0], "data-name"), "mends on");
  EXPECT_EQ(attribute(lines[3], "data-name"), "one election: the lowest detects alone");
  // A dot and a whisker per node count: the median is the count, the most four times it.
  EXPECT_EQ(pieces(lines[0], "<circle", ">").size(), 3u);
  EXPECT_EQ(pieces(lines[0], "<line class=\"whisker\"", ">").size(), 3u);
  const Spread sp = spread(s.rows[0].per_run[0]);
  EXPECT_EQ(sp.median, 3);
  EXPECT_EQ(sp.least, 3);
  EXPECT_EQ(sp.most, 12);
  EXPECT_EQ(pieces(page, "<section id=\"cost\">", ">").size(), 1u);
  EXPECT_EQ(html_page(Summary{{s.rows[0], s.rows[6]}}).find("<section id=\"cost\">"), std::string::npos);
}

}  // namespace
}  // namespace bully::explore
