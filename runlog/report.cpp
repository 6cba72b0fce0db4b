/*
 * Boils one run model down to label/value rows and lays them out as aligned text. The row builders
 * read counters, events and end states from the model without changing it, and report_rows appends
 * their results in the fixed order a reader sees. report_text pads those rows, while the page can
 * take them unpadded. Node lists and times pass through id_ranges and clock_of, so they look alike
 * in the rows that use them.
 */
#include "report.hpp"

#include "plural.hpp"

#include <algorithm>

namespace trace {
namespace {

using bully::plural;

std::string num(std::size_t n) { return std::to_string(n); }

// Names the distinct nodes with an event of this kind, as a suffix that a count can take directly;
// no such event gives an empty suffix. Events on nodes 4, 2, 3 and 4 give " (nodes 2-4)", so the
// list can be shorter than the number of events.
std::string nodes_of_kind(const RunModel& m, Kind k) {
  std::vector<std::int64_t> ids;
  for (const Event& ev : m.events)
    if (ev.d.kind == k) ids.push_back(ev.d.node);
  // Sorting comes first because std::unique drops only adjacent repeats, and id_ranges joins only
  // ids that follow each other upwards.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return "";
  return std::string(ids.size() == 1 ? " (node " : " (nodes ") + id_ranges(ids) + ")";
}

}  // namespace

std::string_view rule_words(NameRule r) {
  switch (r) {
    case NameRule::start_up: return "start-up";
    case NameRule::takeover: return "its takeover";
    case NameRule::follows: return "a follows line";
    case NameRule::victory: return "a higher victory";
    case NameRule::victory_after_stop: return "a higher victory while electing";
    case NameRule::coordinator_victory: return "a higher victory as coordinator";
    case NameRule::coordinator_heartbeat: return "a higher heartbeat as coordinator";
  }
  // Reached only by a value that matches none of the cases above.
  return "";
}

namespace {

// "-> 3", "-> 3 (itself)", "-> 4 (inferred from ...)", "-> 2 or 3 (not shown, after ...)",
// "-> ? (not shown, after ...)".
std::string named(const EndName& e) {
  // A negative id stands for no name and prints as "?"; a non-negative or_names adds a second
  // candidate.
  std::string v = "-> " + (e.names < 0 ? std::string("?") : std::to_string(e.names));
  if (e.or_names >= 0) v += " or " + std::to_string(e.or_names);
  std::string tags;
  // A node is tagged as naming itself only when there is no second candidate, since otherwise the
  // name is not settled.
  if (e.names == e.node && e.or_names < 0) tags = "itself";
  if (!e.known) {
    if (!tags.empty()) tags += ", ";
    // A single candidate counts as inferred, while two or none leave the name open. Names 4
    // without an alternative gives "-> 4 (inferred from a higher victory)"; 2 with alternative 3
    // gives "-> 2 or 3 (not shown, after a higher victory)".
    tags += e.names >= 0 && e.or_names < 0 ? "inferred from " : "not shown, after ";
    tags += rule_words(e.rule);
  }
  if (!tags.empty()) v += " (" + tags + ")";
  return v;
}

// Whom each live node names at the end, runs of neighbours that name alike
// in one group: "nodes 0-2 -> 3, node 3 -> 3 (itself)". It is flagged when
// one live node holds the coordinator role and a live node names another.
ReportRow names_row(const RunModel& m) {
  std::vector<const EndName*> live;
  for (const EndName& e : m.names)
    if (!e.failed) live.push_back(&e);
  std::string groups;
  for (std::size_t i = 0; i < live.size();) {
    const std::string what = named(*live[i]);
    // A group grows while the next live node has the next id and exactly the same wording, tags
    // included. With node 2 failed and nodes 0, 1 and 3 naming 4 for certain, the text is "nodes
    // 0-1 -> 4, node 3 -> 4", so a range never spans a node that was left out.
    std::size_t j = i;
    while (j + 1 < live.size() && live[j + 1]->node == live[j]->node + 1 && named(*live[j + 1]) == what) ++j;
    if (!groups.empty()) groups += ", ";
    groups += j == i ? "node " + std::to_string(live[i]->node)
                     : "nodes " + std::to_string(live[i]->node) + "-" + std::to_string(live[j]->node);
    groups += " " + what;
    i = j + 1;
  }
  if (groups.empty()) groups = "none";

  std::vector<std::int64_t> holders;
  for (const EndHolder& h : m.holders)
    if (!h.failed) holders.push_back(h.node);
  std::vector<std::int64_t> elsewhere;
  // With no live holder, or several, there is no single id to compare against, and holders_row
  // raises the flag instead. Nodes without a name are skipped, and either candidate may match:
  // with holder 3, "2 or 3" passes and a plain 2 is reported.
  if (holders.size() == 1)
    for (const EndName* e : live)
      if (e->names >= 0 && e->names != holders[0] && e->or_names != holders[0]) elsewhere.push_back(e->node);
  if (!elsewhere.empty())
    groups += std::string(" - ") + (elsewhere.size() == 1 ? "node " : "nodes ") + id_ranges(elsewhere) +
              (elsewhere.size() == 1 ? " names" : " name") + " another node than coordinator " +
              std::to_string(holders[0]);
  return {"Names at the end", groups, !elsewhere.empty()};
}

}  // namespace

std::string clock_of(const RunModel& m, std::size_t entry) {
  const Entry& e = m.entry(entry);
  // Returns before the stamp is cut, because substr throws when its start lies beyond the end of
  // the text. The placeholder has the width of a real time.
  if (!e.well_formed) return "??:??:??";
  // Skips the ten characters of the date and the separator after it, then takes the eight of
  // HH:MM:SS.
  return std::string(e.stamp().substr(11, 8));
}

// Expects ascending ids without repeats; a repeated id ends a run and is printed again. A hyphen
// needs at least three neighbours, and a pair stays a list: 0, 1, 2, 3, 7, 9, 10 becomes "0-3, 7,
// 9, 10".
std::string id_ranges(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(ids[i]);
    if (j > i) out += (j == i + 1 ? ", " : "-") + std::to_string(ids[j]);
    i = j + 1;
  }
  return out;
}

namespace {

// The log, the run, its entries and its nodes.
void run_rows(const RunModel& m, std::vector<ReportRow>& rows) {
  const Stats& st = m.stats;
  const Entry& banner = m.entry(0);
  rows.push_back({"Log", m.log->path});
  // The index counts from zero, so the first run reads as 1.
  rows.push_back(
      {"Run", num(m.run_index + 1) + " of " + num(m.log->runs.size()) + ", started " + std::string(banner.stamp())});
  rows.push_back({"Entries", num(st.entries)});
  if (st.unparsed || st.unknown)
    rows.push_back({"Entries that do not parse",
                    plural(st.unparsed, "torn or foreign line", "torn or foreign lines") + ", " +
                        plural(st.unknown, "unknown event text", "unknown event texts"),
                    true});
  // This count belongs to the log as a whole, so only the report of its first run carries it.
  if (m.run_index == 0 && m.log->before_first_run)
    rows.push_back({"Lines before the first run", num(m.log->before_first_run), true});
  rows.push_back({"Nodes", num(m.nodes.size()) + (m.nodes.empty() ? "" : " (" + id_ranges(m.nodes) + ")")});
}

// The heartbeat cycles and the messages, and which lines of them stand alone.
void message_rows(const RunModel& m, std::vector<ReportRow>& rows) {
  const Stats& st = m.stats;
  std::string cycles = num(st.heartbeat_cycles);
  if (!st.cycles_by_coordinator.empty()) {
    cycles += " (";
    bool first = true;
    for (const auto& [c, n] : st.cycles_by_coordinator) {
      // The std::string in the middle is needed: two plain character pointers cannot be added.
      cycles += (first ? "" : ", ") + std::string("node ") + std::to_string(c) + ": " + num(n);
      first = false;
    }
    cycles += ")";
  }
  rows.push_back({"Heartbeat cycles", cycles});

  // The enumerator's value is the index, so the layout of the counters must follow the numbering
  // of bully::Kind. The lambda for heartbeat senders below relies on Attribution in the same way.
  const auto msgs = [&](bully::Kind k) { return num(st.messages[std::size_t(k)]); };
  rows.push_back({"Messages", "ELECT " + msgs(bully::Kind::ELECT) + ", ACK " + msgs(bully::Kind::ACK) + ", VICTORY " +
                                  msgs(bully::Kind::VICTORY) + ", heartbeat " + msgs(bully::Kind::SYNC) + ", stop " +
                                  msgs(bully::Kind::STOP) + " (inside nodes)"});
  if (st.receipt_not_logged)
    rows.push_back({"Receipts not logged", plural(st.receipt_not_logged, "message", "messages") +
                                               " sent with no receipt line (a failed receiver drops them silently)"});
  if (st.sender_not_logged)
    rows.push_back({"Sends not logged",
                    plural(st.sender_not_logged, "message", "messages") + " received with no sender line", true});
  if (st.victory_answers)
    rows.push_back({"VICTORY answers", num(st.victory_answers) + " (a coordinator answering an ELECT)"});
  const auto by = [&](Attribution a) { return st.heartbeats_by_rule[std::size_t(a)]; };
  rows.push_back({"Heartbeat senders", num(by(Attribution::next_cycle)) + " by the next cycle line, " +
                                           num(by(Attribution::last_cycle)) + " by the last cycle line, " +
                                           num(by(Attribution::known_coordinator)) + " by the known coordinator"});
  rows.push_back({"Unattributed lines", num(st.unattributed), st.unattributed > 0});
}

// The elections, the victory broadcasts, the detections and the failures.
void election_rows(const RunModel& m, std::vector<ReportRow>& rows) {
  const Stats& st = m.stats;
  rows.push_back({"Elections", num(st.elections_started) + " started, " + num(st.stopped_early) + " stopped early, " +
                                   num(st.stopped_late) + " stopped late"});
  // The result is unsigned, so the broadcasts that took over and those that failed must be
  // disjoint parts of the total, or it would wrap to a huge number. With 5 broadcasts, 3 took over
  // and 1 failed, 1 is unfinished.
  const std::size_t unfinished = st.broadcasts - st.broadcasts_took_over - st.broadcasts_failed;
  rows.push_back({"Victory broadcasts", num(st.broadcasts) + " (" + num(st.broadcasts_took_over) + " took over, " +
                                            num(st.broadcasts_failed) + " failed" +
                                            (unfinished ? ", " + num(unfinished) + " unfinished" : "") + ")"});
  rows.push_back({"Detections", num(st.detections) + nodes_of_kind(m, Kind::detect)});
  rows.push_back({"Failures", "failed " + num(st.failed) + nodes_of_kind(m, Kind::failed) +
                                  ", fail_during_broadcasting " + num(st.fail_during_broadcasting) +
                                  nodes_of_kind(m, Kind::fail_during_broadcasting) + ", fails during broadcasting " +
                                  num(st.fails_during_broadcasting) + nodes_of_kind(m, Kind::broadcast_failed)});
}

// Take-overs and give-ups in the order of the log, so that a split that
// heals shows where the lower coordinator let go.
ReportRow changes_row(const RunModel& m) {
  // Pairs a run entry with its words. The words start with a space because the clock time is put
  // before them at the end.
  std::vector<std::pair<std::size_t, std::string>> moments;
  for (const CoordinatorChange& c : m.changes)
    moments.emplace_back(c.entry, " node " + std::to_string(c.node) + (c.startup ? " (start-up)" : " (took over)"));
  // A stretch whose end is kNone was never given up and adds no moment.
  for (const Stretch& s : m.stretches)
    if (s.end != kNone) moments.emplace_back(s.end, " node " + std::to_string(s.node) + " (gave up)");
  // The two lists were appended one after the other and must be merged by entry. Being stable, the
  // sort keeps a take-over ahead of a give-up at the same entry.
  std::stable_sort(moments.begin(), moments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string changes;
  for (const auto& [entry, what] : moments) {
    if (!changes.empty()) changes += "; ";
    changes += clock_of(m, entry) + what;
  }
  return {"Coordinator changes", changes.empty() ? "none seen" : changes};
}

// One row for each coordinator that failed: who took over, and when.
void failover_rows(const RunModel& m, std::vector<ReportRow>& rows) {
  for (const Failover& f : m.failovers) {
    std::string v = "coordinator " + std::to_string(f.coordinator) + " failed at " + clock_of(m, f.failed_entry) + "; ";
    // A negative successor means nobody took over; takeover_entry is then left unread and the row
    // is flagged.
    if (f.successor < 0) {
      v += "no node took over before the run ended";
    } else {
      const std::int64_t secs = m.entry(f.takeover_entry).time - m.entry(f.failed_entry).time;
      v += "node " + std::to_string(f.successor) + " took over at " + clock_of(m, f.takeover_entry) + ", " +
           std::to_string(secs) + " s later";
    }
    rows.push_back({"Failover", v, f.successor < 0});
  }
}

// Who holds the coordinator role at the end; flagged unless exactly one live
// node does.
ReportRow holders_row(const RunModel& m) {
  std::string holders;
  std::size_t live = 0;
  for (const EndHolder& h : m.holders) {
    if (!holders.empty()) holders += ", ";
    holders += "node " + std::to_string(h.node) + (h.failed ? " (failed)" : "");
    // Failed holders are listed but not counted. Node 3 failed and node 4 live gives one live
    // holder and no flag; nodes 2 and 4 both live adds " - 2 live coordinators" and flags the row,
    // as does an empty list.
    live += !h.failed;
  }
  if (holders.empty()) holders = "none";
  if (live > 1) holders += " - " + num(live) + " live coordinators";
  return {"Coordinators at the end", holders, live != 1};
}

}  // namespace

std::vector<ReportRow> report_rows(const RunModel& m) {
  std::vector<ReportRow> rows;
  run_rows(m, rows);
  message_rows(m, rows);
  election_rows(m, rows);
  rows.push_back(changes_row(m));
  failover_rows(m, rows);
  rows.push_back(holders_row(m));
  rows.push_back(names_row(m));
  return rows;
}

std::string report_text(const RunModel& m) {
  const auto rows = report_rows(m);
  std::size_t width = 0;
  // The widest label has to be known before the first line is written.
  for (const auto& r : rows) width = std::max(width, r.label.size());
  std::string out;
  for (const auto& r : rows) {
    out += r.label;
    out += ':';
    // Cannot wrap below zero, since width is the maximum, and leaves at least two spaces after the
    // colon. With a widest label of 23 characters, "Log" gets 22 spaces and both values start
    // after 26 characters.
    out.append(width + 2 - r.label.size(), ' ');
    out += r.value;
    if (r.warn) out += "  (!)";
    out += '\n';
  }
  return out;
}

}  // namespace trace
