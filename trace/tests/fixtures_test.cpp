// Logs left by real runs of the simulation (made by fixtures/make-fixtures.sh):
// the report's figures, and the arrows of the diagram as the JSON gives them.
#include "diagram.hpp"
#include "log.hpp"
#include "model.hpp"
#include "report.hpp"
#include "writers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

namespace trace {
namespace {

using ArrowKey = std::tuple<std::string, std::int64_t, std::int64_t>;  // kind, sender, receiver

// Reads the flat objects of our JSON Lines back: arrow id -> kind, sender, receiver.
std::map<ArrowKey, int> arrows_in_json(const std::string& jsonl, std::size_t& objects) {
  auto field = [](const std::string& line, const std::string& key) -> std::string {
    const std::string k = "\"" + key + "\":";
    const auto at = line.find(k);
    if (at == std::string::npos) return "";
    auto v = line.substr(at + k.size());
    if (v[0] == '"') return v.substr(1, v.find('"', 1) - 1);
    return v.substr(0, v.find_first_of(",}"));
  };
  std::map<std::string, ArrowKey> by_id;
  std::istringstream in(jsonl);
  std::string line;
  objects = 0;
  while (std::getline(in, line)) {
    ++objects;
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    const std::string id = field(line, "arrow");
    if (id.empty()) continue;
    const std::string sender = field(line, "sender");
    const ArrowKey key{field(line, "message"), sender == "null" ? -1 : std::stoll(sender),
                       std::stoll(field(line, "receiver"))};
    const auto [it, fresh] = by_id.emplace(id, key);
    EXPECT_TRUE(fresh || it->second == key) << "both lines of a message must agree: " << line;
  }
  std::map<ArrowKey, int> counts;
  for (const auto& [id, key] : by_id) ++counts[key];
  return counts;
}

struct Expected {
  const char* file;
  std::size_t run;  // 1-based
  std::size_t entries, nodes, cycles;
  std::size_t elect, ack, victory, heartbeat, stop;
  std::size_t started, early, late;
  std::size_t broadcasts, took_over, broadcast_failed;
  std::size_t detections, failed, fail_during, fails_during;
  std::vector<std::string> report;  // lines the printed report must hold
  std::map<ArrowKey, int> arrows;
};

const Expected kFixtures[] = {
    // The coordinator fails 4 s in; both workers detect it; node 0's run is
    // refused by node 1, whose run wins and takes over.
    {"failcoor.log",
     1,
     46,
     3,
     7,
     3,
     1,
     2,
     11,
     4,
     2,
     0,
     1,
     1,
     1,
     0,
     2,
     1,
     0,
     0,
     {"Heartbeat cycles:         7 (node 1: 3, node 2: 4)",
      "Coordinator changes:      14:13:45 node 2 (start-up); 14:13:52 node 1 (took over)",
      "Failover:                 coordinator 2 failed at 14:13:49; node 1 took over at 14:13:52, 3 s later",
      "Coordinators at the end:  node 1, node 2 (failed)", "Unattributed lines:       0"},
     {{{"ELECT", 0, 1}, 1},
      {{"ELECT", 0, 2}, 1},
      {{"ELECT", 1, 2}, 1},
      {{"ACK", 1, 0}, 1},
      {{"VICTORY", 1, 0}, 1},
      {{"VICTORY", 1, 2}, 1},
      {{"SYNC", 2, 0}, 4},
      {{"SYNC", 2, 1}, 4},
      {{"SYNC", 1, 0}, 3}}},
    // Node 1 fails while it announces; node 0 times out on it, elects again
    // and becomes the coordinator, sending heartbeats to nobody.
    {"failcoor-failcoorvic.log",
     1,
     53,
     3,
     9,
     5,
     1,
     4,
     8,
     4,
     3,
     0,
     1,
     2,
     1,
     1,
     3,
     1,
     1,
     1,
     {"Heartbeat cycles:         9 (node 0: 5, node 2: 4)",
      "Coordinator changes:      14:13:55 node 2 (start-up); 14:14:06 node 0 (took over)",
      "Failover:                 coordinator 2 failed at 14:13:59; node 0 took over at 14:14:06, 7 s later",
      "Coordinators at the end:  node 0, node 2 (failed)", "Receipts not logged:      7 messages"},
     {{{"ELECT", 0, 1}, 2},
      {{"ELECT", 0, 2}, 2},
      {{"ELECT", 1, 2}, 1},
      {{"ACK", 1, 0}, 1},
      {{"VICTORY", 1, 0}, 1},
      {{"VICTORY", 1, 2}, 1},
      {{"VICTORY", 0, 1}, 1},
      {{"VICTORY", 0, 2}, 1},
      {{"SYNC", 2, 0}, 4},
      {{"SYNC", 2, 1}, 4}}},
    // Multi-run log, run 2: four nodes; node 1's run is cut short while it
    // waits to hand its ELECT to node 3, node 2 wins.
    {"multi-run.log",
     2,
     66,
     4,
     7,
     5,
     2,
     3,
     18,
     5,
     3,
     1,
     1,
     1,
     1,
     0,
     3,
     1,
     0,
     0,
     {"Run:                      2 of 3, started 2026/12/15 14:14:14",
      "Failover:                 coordinator 3 failed at 14:14:18; node 2 took over at 14:14:21, 3 s later",
      "Coordinators at the end:  node 2, node 3 (failed)"},
     {{{"ELECT", 0, 1}, 1},
      {{"ELECT", 0, 2}, 1},
      {{"ELECT", 0, 3}, 1},
      {{"ELECT", 1, 2}, 1},
      {{"ELECT", 2, 3}, 1},
      {{"ACK", 1, 0}, 1},
      {{"ACK", 2, 0}, 1},
      {{"VICTORY", 2, 0}, 1},
      {{"VICTORY", 2, 1}, 1},
      {{"VICTORY", 2, 3}, 1},
      {{"SYNC", 3, 0}, 4},
      {{"SYNC", 3, 1}, 4},
      {{"SYNC", 3, 2}, 4},
      {{"SYNC", 2, 0}, 3},
      {{"SYNC", 2, 1}, 3}}},
    // Multi-run log, run 3: a worker fails and stops taking part; the
    // coordinator's heartbeats to it are taken silently.
    {"multi-run.log",
     3,
     26,
     3,
     7,
     0,
     0,
     0,
     11,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     0,
     1,
     0,
     0,
     {"Failures:                 failed 1 (node 1), fail_during_broadcasting 0, fails during broadcasting 0",
      "Coordinators at the end:  node 2\n"},
     {{{"SYNC", 2, 0}, 7}, {{"SYNC", 2, 1}, 4}}},
};

TEST(Fixtures, ReportFiguresAndArrows) {
  for (const Expected& x : kFixtures) {
    SCOPED_TRACE(std::string(x.file) + " run " + std::to_string(x.run));
    const Log log = read_log(std::string(TRACE_FIXTURES) + "/" + x.file);
    ASSERT_GE(log.runs.size(), x.run);
    const RunModel m = analyse(log, x.run - 1);
    const Stats& s = m.stats;
    EXPECT_EQ(s.entries, x.entries);
    EXPECT_EQ(s.unparsed + s.unknown, 0u);
    EXPECT_EQ(m.nodes.size(), x.nodes);
    EXPECT_EQ(s.heartbeat_cycles, x.cycles);
    EXPECT_EQ(s.messages[std::size_t(MsgKind::Elect)], x.elect);
    EXPECT_EQ(s.messages[std::size_t(MsgKind::Ack)], x.ack);
    EXPECT_EQ(s.messages[std::size_t(MsgKind::Victory)], x.victory);
    EXPECT_EQ(s.messages[std::size_t(MsgKind::Sync)], x.heartbeat);
    EXPECT_EQ(s.messages[std::size_t(MsgKind::Stop)], x.stop);
    EXPECT_EQ(s.elections_started, x.started);
    EXPECT_EQ(s.stopped_early, x.early);
    EXPECT_EQ(s.stopped_late, x.late);
    EXPECT_EQ(s.broadcasts, x.broadcasts);
    EXPECT_EQ(s.broadcasts_took_over, x.took_over);
    EXPECT_EQ(s.broadcasts_failed, x.broadcast_failed);
    EXPECT_EQ(s.detections, x.detections);
    EXPECT_EQ(s.failed, x.failed);
    EXPECT_EQ(s.fail_during_broadcasting, x.fail_during);
    EXPECT_EQ(s.fails_during_broadcasting, x.fails_during);
    EXPECT_EQ(s.unattributed, 0u);

    const std::string report = report_text(m);
    for (const auto& line : x.report) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;

    std::size_t objects = 0;
    EXPECT_EQ(arrows_in_json(write_json(m), objects), x.arrows);
    EXPECT_EQ(objects, x.entries);

    // The page draws every one of those arrows and one lane per node.
    const std::string html = write_html(m, plan_diagram(m));
    auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (auto at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
      return n;
    };
    std::size_t total = 0;
    for (const auto& [key, n] : x.arrows) total += std::size_t(n);
    EXPECT_EQ(count("<g class=\"msg "), total);
    EXPECT_EQ(count("<g class=\"lane\""), x.nodes);

    // So does the Mermaid text: a participant per node, a line per message,
    // a cross for each message whose receipt was never written.
    const std::string mmd = write_mermaid(m, plan_diagram(m));
    auto lines_with = [&](const std::string& what) {
      std::size_t n = 0;
      std::istringstream in(mmd);
      for (std::string l; std::getline(in, l);) n += l.find(what) != std::string::npos;
      return n;
    };
    EXPECT_EQ(mmd.rfind("sequenceDiagram\n", 0), 0u);
    EXPECT_EQ(lines_with("participant N"), x.nodes);
    EXPECT_EQ(lines_with("->>") + lines_with("-x"), total);
    EXPECT_EQ(lines_with("-x"), s.receipt_not_logged);
  }
}

TEST(Fixtures, ListOfTheMultiRunLog) {
  const Log log = read_log(std::string(TRACE_FIXTURES) + "/multi-run.log");
  ASSERT_EQ(log.runs.size(), 3u);
  const std::size_t entries[] = {16, 66, 26};
  const std::size_t nodes[] = {3, 4, 3};
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(log.runs[r].entries(), entries[r]);
    EXPECT_EQ(nodes_seen(log, r).size(), nodes[r]);
  }
}

}  // namespace
}  // namespace trace
