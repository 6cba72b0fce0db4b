// libFuzzer target for what bully-trace makes of any file it is handed
// (runlog/log.cpp, events.cpp, model.cpp, report.cpp, diagram.cpp and the
// writers).
//
// Input: the bytes of a log file. Beyond not crashing or hanging on it:
// the index covers every line once and the runs cut it at the banners; the
// analysis of each run points only inside the run and agrees with itself;
// the report has one line a row; the JSON Lines output is one JSON object a
// entry (read with bully-explore's reader) that gives back its text; and
// the diagram, also under tiny limits, draws only lanes of nodes seen.
#include "check.hpp"
#include "diagram.hpp"
#include "json.hpp"
#include "log.hpp"
#include "model.hpp"
#include "report.hpp"
#include "writers.hpp"

#include <algorithm>

namespace {

using namespace trace;
using bully::fuzz::one_line;

void check_index(const Log& log) {
  const std::string& data = *log.data;
  std::size_t lines = static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n'));
  if (!data.empty() && data.back() != '\n') ++lines;
  CHECK(log.entries.size() == lines);
  for (std::size_t i = 0; i < log.entries.size(); ++i) {
    const Entry& e = log.entries[i];
    CHECK(e.file_line == i + 1);
    CHECK(e.raw.data() >= data.data() && e.raw.data() + e.raw.size() <= data.data() + data.size());
    CHECK(e.raw.find('\n') == std::string_view::npos);
    if (e.well_formed) {
      CHECK(e.raw.ends_with(e.text));
      CHECK(e.stamp().size() == 19);
    }
  }
  std::size_t next = log.runs.empty() ? log.entries.size() : log.runs.front().first;
  CHECK(log.before_first_run == next);
  for (const Run& r : log.runs) {
    CHECK(r.first == next && r.first < r.end && r.end <= log.entries.size());
    CHECK(log.entries[r.first].well_formed && log.entries[r.first].text == kStartBanner);
    for (std::size_t i = r.first + 1; i < r.end; ++i)
      CHECK(!log.entries[i].well_formed || log.entries[i].text != kStartBanner);
    next = r.end;
  }
  CHECK(next == log.entries.size());
}

void check_model(const RunModel& m) {
  const std::size_t n = m.run.entries();
  CHECK(m.events.size() == n && m.stats.entries == n);
  CHECK(m.events[0].d.kind == Kind::start);
  for (std::size_t i = 0; i < n; ++i) {
    const Event& ev = m.events[i];
    if (ev.arrow < 0) continue;
    CHECK(std::size_t(ev.arrow) < m.arrows.size());
    const Arrow& a = m.arrows[std::size_t(ev.arrow)];
    CHECK(a.send_entry == i || a.recv_entry == i);
  }
  std::array<std::size_t, kMessageKinds> by_kind{};
  for (std::size_t k = 0; k < m.arrows.size(); ++k) {
    const Arrow& a = m.arrows[k];
    CHECK(a.row < n);
    CHECK(a.send_entry != kNone || a.recv_entry != kNone);
    for (std::size_t at : {a.send_entry, a.recv_entry}) {
      if (at == kNone) continue;
      CHECK(at < n && m.events[at].arrow == std::int32_t(k));
      CHECK(a.row <= at);
    }
    ++by_kind[std::size_t(a.kind)];
  }
  for (bully::Kind k : {bully::Kind::ELECT, bully::Kind::ACK, bully::Kind::VICTORY, bully::Kind::SYNC})
    CHECK(m.stats.messages[std::size_t(k)] == by_kind[std::size_t(k)]);
  CHECK(std::is_sorted(m.nodes.begin(), m.nodes.end()));
  CHECK(std::adjacent_find(m.nodes.begin(), m.nodes.end()) == m.nodes.end());
  for (std::int64_t id : m.nodes) CHECK(id >= 0);
  for (const Stretch& s : m.stretches) {
    CHECK(s.begin < n);
    CHECK(s.end == kNone || (s.begin <= s.end && s.end < n));
    CHECK(s.down_at == kNone || s.down_at < n);
  }
  for (const CoordinatorChange& c : m.changes) CHECK(c.entry < n);
  for (const Failover& f : m.failovers) {
    CHECK(f.failed_entry < n);
    CHECK((f.successor < 0) == (f.takeover_entry == kNone));
    CHECK(f.takeover_entry == kNone || (f.failed_entry <= f.takeover_entry && f.takeover_entry < n));
  }
}

void check_report(const RunModel& m) {
  const std::vector<ReportRow> rows = report_rows(m);
  const std::string text = report_text(m);
  CHECK(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) == rows.size());
  for (const ReportRow& r : rows) CHECK(one_line(r.label) && one_line(r.value));
}

void check_json_lines(const RunModel& m) {
  const std::string out = write_json(m);
  std::size_t at = 0;
  for (std::size_t i = 0; i < m.events.size(); ++i) {
    const std::size_t nl = out.find('\n', at);
    CHECK(nl != std::string::npos);
    const std::string_view line(out.data() + at, nl - at);
    at = nl + 1;
    bully::explore::json::Value v;
    try {
      v = bully::explore::json::parse(line);
    } catch (const bully::explore::json::Error& e) {
      std::fprintf(stderr, "line %zu of the JSON Lines does not parse (%s): %.*s\n", i + 1, e.what(), int(line.size()),
                   line.data());
      std::abort();
    }
    CHECK(v.type == bully::explore::json::Value::Type::object);
    CHECK(v.at("entry").u64() == i + 1);
    const Entry& e = m.entry(i);
    const std::string_view text = e.well_formed ? e.text : e.raw;
    // Bytes that are not UTF-8 are written as U+FFFD; any other text comes back whole.
    if (bully::fuzz::valid_utf8(text)) CHECK(v.at("text").string_value() == text);
  }
  CHECK(at == out.size());
}

void check_diagram(const RunModel& m, const Limits& limits) {
  const Diagram dg = plan_diagram(m, limits);
  CHECK(dg.rows.size() <= limits.rows);
  CHECK(std::is_sorted(dg.lanes.begin(), dg.lanes.end()));
  for (std::int64_t id : dg.lanes) CHECK(std::binary_search(m.nodes.begin(), m.nodes.end(), id));
  std::size_t arrows = 0;
  for (const Row& r : dg.rows) {
    CHECK(r.entry < m.events.size());
    if (r.arrow >= 0) {
      ++arrows;
      const Arrow& a = m.arrows[std::size_t(r.arrow)];
      CHECK(std::binary_search(dg.lanes.begin(), dg.lanes.end(), a.from));
      CHECK(std::binary_search(dg.lanes.begin(), dg.lanes.end(), a.to));
    } else {
      CHECK(std::binary_search(dg.lanes.begin(), dg.lanes.end(), r.node));
    }
  }
  CHECK(arrows == dg.arrows);
  const std::string page = write_html(m, dg);
  CHECK(page.starts_with("<!DOCTYPE html>") && page.ends_with("</html>\n"));
  const std::string mermaid = write_mermaid(m, dg);
  CHECK(mermaid.starts_with("sequenceDiagram\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Log log = log_from_text(std::string(reinterpret_cast<const char*>(data), size));
  check_index(log);
  for (std::size_t r = 0; r < log.runs.size(); ++r) {
    const RunModel m = analyse(log, r);
    check_model(m);
    for (std::int64_t id : nodes_seen(log, r)) CHECK(id >= 0);
    check_report(m);
    check_json_lines(m);
    check_diagram(m, Limits{});
    check_diagram(m, Limits{2, 3, 5});
  }
  return 0;
}
