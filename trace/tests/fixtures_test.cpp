// The transcripts of the simulation, drawn: the arrows of the diagram as the
// JSON, the page and the Mermaid text give them; and a log of three runs.
#include "diagram.hpp"
#include "log.hpp"
#include "model.hpp"
#include "report.hpp"
#include "writers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

// Every transcript (tests/transcripts): the model finds every entry and
// every heartbeat's sender, and the JSON, the page and the Mermaid text draw
// the same arrows, one lane per node. The report's figures are checked as
// text by the transcripts' own test, against the checked-in reports.
TEST(Transcripts, the_json_the_page_and_the_mermaid_text_draw_the_same_arrows) {
  int logs = 0;
  for (const auto& file : std::filesystem::directory_iterator(TRANSCRIPTS)) {
    if (file.path().extension() != ".log") continue;
    ++logs;
    SCOPED_TRACE(file.path().string());
    const Log log = read_log(file.path().string());
    ASSERT_EQ(log.runs.size(), 1u);
    const RunModel m = analyse(log, 0);
    const Stats& s = m.stats;
    EXPECT_EQ(s.unparsed + s.unknown, 0u);
    EXPECT_EQ(s.unattributed, 0u);

    std::size_t objects = 0;
    const std::map<ArrowKey, int> arrows = arrows_in_json(write_json(m), objects);
    EXPECT_EQ(objects, s.entries);
    std::size_t total = 0;
    for (const auto& [key, n] : arrows) total += std::size_t(n);
    EXPECT_GT(total, 0u);

    // The page draws every one of those arrows and one lane per node.
    const std::string html = write_html(m, plan_diagram(m));
    auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (auto at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("<g class=\"step msg "), total);
    EXPECT_EQ(count("<g class=\"lane\""), m.nodes.size());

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
    EXPECT_EQ(lines_with("participant N"), m.nodes.size());
    EXPECT_EQ(lines_with("->>") + lines_with("-x"), total);
    EXPECT_EQ(lines_with("-x"), s.receipt_not_logged);
  }
  EXPECT_GE(logs, 5);
}

TEST(Fixtures, list_of_the_multi_run_log) {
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
