/*
 * Writes a run's whole page into one string, top to bottom. The constructor first plans the folds
 * and works out the node changes, since the diagram, the table of the run's end and the script's
 * data are all made from them. render() then appends each section in page order, and data() puts
 * the run's numbers into a JSON element that the page's script reads back. The element ids, data
 * attributes and list orders written here are therefore an interface to that script and its style
 * sheet, and have to change together with them.
 */
#include "page.hpp"

#include "folds.hpp"
#include "html_escape.hpp"
#include "json_string.hpp"
#include "node_states.hpp"
#include "page_assets.hpp"
#include "page_diagram.hpp"
#include "report.hpp"
#include "version.hpp"

#include <algorithm>

namespace trace {
namespace {

// Appended unescaped, so it has to stay valid HTML. Its colours and signs are copies: the arrow
// colours stand again in kPageStyle and in the arrow heads that Writer::defs() makes, and the mark
// signs in mark_glyph(). A change to one of them has to be made in each place.
constexpr std::string_view kLegend =
    "<div class=\"legend\">"
    "<span><i style=\"background:#1f5fd6\"></i>ELECT</span>"
    "<span><i style=\"background:#d46a00\"></i>ACK</span>"
    "<span><i style=\"background:#138a36\"></i>VICTORY</span>"
    "<span><i style=\"background:#a4a4ad\"></i>heartbeat</span>"
    "<span><i style=\"background:#f2b84b\"></i>coordinator</span>"
    "<span>dashed arrow: no receipt logged</span>"
    "<span style=\"color:#c4001d\">red dashed lane: the node has failed</span>"
    "<span style=\"color:#c4001d\">\u2716 failure</span>"
    "<span style=\"color:#d46a00\">! detection</span>"
    "<span style=\"color:#00798c\">\u2192 follows a heartbeat's sender</span>"
    "<span style=\"color:#5a3fc0\">\u25B6 election start, \u25A0 stop</span>"
    "<span style=\"color:#9a6700\">\u2605 takes over, \u21BB role switch</span>"
    "<span style=\"color:#8e44ad\">\u25CF stop message</span>"
    "<dl><dt>\u2716 failed</dt><dd>\"Node N failed.\": the node failed (-failcoor, -failworker, a crash).</dd>"
    "<dt>\u2716 fail_during_broadcasting</dt><dd>\"Node N fail_during_broadcasting.\": the node failed while a "
    "victory was being announced: the announcing node itself (-failcoorvic) or another live node "
    "(-failworkervic). One failure.</dd>"
    "<dt>\u2716 fails during broadcasting</dt><dd>\"Node N fails during broadcasting.\": no second failure. The "
    "election run of a node that failed during its own broadcast ends its broadcast and says that it does not "
    "take over. With -failcoorvic the announcing node writes both lines, one failure.</dd>"
    "<dt>arrows from a failed lane</dt><dd>A failed node is marked \"DOWN\", not stopped: an election run or a "
    "victory broadcast under way goes on handing over its messages, and the receivers take them as any others. "
    "Such an arrow says so when the pointer rests on it.</dd></dl>"
    "</div>\n";

// The JSON of a text, inside a <script> element: no "</" can close it.
void json_text(std::string& out, std::string_view s) {
  std::string t;
  bully::json_escape(t, s);
  out += '"';
  for (const char c : t) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  out += '"';
}

// Builds one page. It holds references to the model and the diagram and a plain pointer to the
// story, so these have to outlive it, and render() can be called once because it moves the text
// out.
class Page {
 public:
  Page(const RunModel& m, const Diagram& dg, const Story* story) : m_(m), dg_(dg), story_(story) {
    // Entries that carry a story mark, handed to plan_folds as the ones to keep. Departures and
    // breaks are gathered one list after the other, so the sort is needed to bring them into one
    // ascending order.
    std::vector<std::size_t> keep;
    if (story) {
      for (const Story::Mark& d : story->departures) keep.push_back(d.entry);
      for (const Story::Mark& b : story->breaks) keep.push_back(b.entry);
      std::sort(keep.begin(), keep.end());
    }
    folds_ = plan_folds(m, dg, keep);
    // Worked out once and used twice: end_state() replays the changes up to the last entry, and
    // changes() writes them out for the script to replay up to the cursor.
    changes_ = node_changes(m);
    // The panel shows the nodes of the lanes (every node, unless the run is
    // too large to draw whole).
    panel_nodes_ = dg.lanes;
  }

  std::string render() {
    // run_index counts from 0 and the title from 1: index 0 of 3 runs reads "Run 1 of 3".
    std::string title = "Run " + std::to_string(m_.run_index + 1) + " of " + std::to_string(m_.log->runs.size()) +
                        " in " + m_.log->path;
    out_ += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>bully-trace: ";
    text(title);
    out_ += "</title>\n<style>";
    out_ += kPageStyle;
    out_ += "</style></head><body>\n<h1>";
    text(title);
    out_ += "</h1>\n";
    story();
    report();
    if (!dg_.note.empty()) {
      out_ += "<p class=\"note\" id=\"limit-note\">";
      text(dg_.note);
      out_ += "</p>\n";
    }
    out_ += kLegend;
    controls();
    stepper();
    out_ += diagram_html(m_, dg_, folds_, story_);
    end_state();
    panel();
    // The data and the elements above have to stand before the script. It runs as soon as the
    // browser reaches it, and looks up run-data, diagram, controls, stepper and panel by id at
    // once.
    data();
    // Which build drew it: bully-trace and bully-explore, built together,
    // draw this page alike.
    out_ += "<p class=\"version\">";
    text("Drawn by bully " + bully::version_text());
    out_ += "</p>\n<script>";
    out_ += kPageScript;
    out_ += "</script>\n</body></html>\n";
    return std::move(out_);
  }

 private:
  const RunModel& m_;
  const Diagram& dg_;
  const Story* story_;
  std::vector<Fold> folds_;
  std::vector<NodeChange> changes_;
  std::vector<std::int64_t> panel_nodes_;
  std::string out_;

  // For text that comes from the log, the story or the report. Fixed markup and numbers go to out_
  // directly.
  void text(std::string_view s) { bully::html_escape(out_, s); }
  void num(long long v) { out_ += std::to_string(v); }

  void story() {
    if (!story_) return;
    out_ += "<div id=\"story\"><p>Made by <code id=\"command\">";
    text(story_->command);
    out_ += "</code></p><p id=\"mends\">";
    // An empty mends_off means that no mend was switched off.
    text(story_->mends_off.empty() ? "Every mend was on." : "Mends off: " + story_->mends_off + ".");
    out_ += "</p>";
    if (!story_->departures.empty()) {
      out_ += "<p>Departures from first in, first out (\u25C6 on the diagram; a click goes there):</p><ol>";
      for (const Story::Mark& d : story_->departures) {
        // The script makes each element with data-entry inside the story box clickable and goes to
        // that entry, so the attribute holds the run entry and not the item's place in the list.
        out_ += "<li data-entry=\"";
        num(std::int64_t(d.entry));
        out_ += "\">";
        text(d.words);
        out_ += "</li>";
      }
      out_ += "</ol>";
    }
    for (const Story::Mark& b : story_->breaks) {
      out_ += "<p class=\"broke\" data-entry=\"";
      num(std::int64_t(b.entry));
      out_ += "\" data-property=\"";
      text(b.property);
      out_ += "\">\u2716 ";
      text(b.property + " first broke at the mark: " + b.words);
      out_ += "</p>";
    }
    out_ += "</div>\n";
  }

  void report() {
    out_ += "<table class=\"report\" id=\"report\">\n";
    for (const ReportRow& r : report_rows(m_)) {
      out_ += r.warn ? "<tr class=\"warn\"><th>" : "<tr><th>";
      text(r.label);
      out_ += "</th><td>";
      text(r.value);
      out_ += "</td></tr>\n";
    }
    out_ += "</table>\n";
  }

  void controls() {
    // Hidden until the script runs, so that a page without scripts shows
    // no controls that do nothing.
    out_ += "<div id=\"controls\" hidden>Show: ";
    // Each key ties three places together. A cleared box sets the class "hide-" plus the key on
    // the diagram, and a rule in kPageStyle then hides the elements whose class is "k-" or "m-"
    // plus that key. The key "sync", for example, hides both the heartbeat arrows (k-sync) and the
    // marks in the sync group (m-sync). A new group needs its rule in the style and its name from
    // arrow_class() or group_of_mark().
    static constexpr std::pair<const char*, const char*> groups[] = {
        {"elect", "ELECT"},        {"ack", "ACK"},        {"victory", "VICTORY"},
        {"sync", "heartbeats"},    {"stop", "stops"},     {"fail", "failures"},
        {"detect", "detections"},  {"follow", "follows"}, {"election", "elections"},
        {"role", "role switches"},
    };
    for (const auto& [key, label] : groups) {
      out_ += "<label><input type=\"checkbox\" checked data-hide=\"";
      out_ += key;
      out_ += "\"> ";
      out_ += label;
      out_ += "</label>";
    }
    // The empty value stands for no highlight: the script then clears its dimming rule.
    out_ += " Highlight node: <select id=\"focus\"><option value=\"\">all</option>";
    for (std::int64_t id : dg_.lanes) {
      out_ += "<option value=\"";
      num(id);
      out_ += "\">";
      num(id);
      out_ += "</option>";
    }
    out_ += "</select></div>\n";
  }

  void stepper() {
    // Each data-do value has to be a key of the script's "actions" table, which is looked up
    // without a check when the button is clicked.
    out_ +=
        "<div id=\"stepper\" hidden>Step: "
        "<button data-do=\"previous\" title=\"previous row (\u2190 or p)\">\u25C0 previous</button>"
        "<button data-do=\"next\" title=\"next row (\u2192 or n)\">next \u25B6</button>"
        "<button data-do=\"election\" title=\"the next election started (e)\">next election</button>"
        "<button data-do=\"failure\" title=\"the next failure (f)\">next failure</button>"
        "<button data-do=\"role\" title=\"the next change of the coordinator role (r)\">next role change</button>"
        " keys: <kbd>\u2190</kbd> <kbd>\u2192</kbd> <kbd>e</kbd> <kbd>f</kbd> <kbd>r</kbd> <kbd>Home</kbd> "
        "<kbd>End</kbd>; a grey row of heartbeat cycles opens on a click</div>\n";
  }

  void panel() {
    out_ +=
        "<div id=\"panel\" hidden><div><b>At the cursor</b> <span id=\"at-entry\"></span></div>"
        "<div id=\"at-line\"></div><div id=\"at-story\"></div>"
        "<table><thead><tr><th>node</th><th>state</th><th>role</th><th>names as coordinator</th></tr></thead>"
        "<tbody id=\"state\"></tbody></table>";
    // The comparison also guards the subtraction below, whose operands are unsigned.
    if (panel_nodes_.size() < m_.nodes.size()) {
      out_ += "<div>";
      num(std::int64_t(m_.nodes.size() - panel_nodes_.size()));
      out_ += " nodes without a lane are not shown.</div>";
    }
    out_ += "</div>\n";
  }

  // The end of the run again, below the diagram.
  void end_state() {
    out_ += "<h2 id=\"end\">At the end of the run</h2>\n<table class=\"report end\" id=\"end-state\">";
    for (const ReportRow& r : report_rows(m_)) {
      // rfind with position 0 tests whether the label begins with the text. The rows are picked by
      // these words, so renaming the labels in report_rows() would drop them from this table
      // without any error.
      if (r.label.rfind("Coordinators at the end", 0) != 0 && r.label.rfind("Names at the end", 0) != 0) continue;
      out_ += r.warn ? "<tr class=\"warn\"><th>" : "<tr><th>";
      text(r.label);
      out_ += "</th><td colspan=\"3\">";
      text(r.value);
      out_ += "</td></tr>\n";
    }
    // views_at includes the entry it is given, so the last index leaves each node as the run ends.
    // Without events, size() - 1 would wrap to a huge number; entry 0 still brings in the start-up
    // values.
    const std::size_t last = m_.events.empty() ? 0 : m_.events.size() - 1;
    for (const NodeView& v : views_at(m_, changes_, last)) {
      if (!shown(v.node)) continue;
      const std::string_view state = bully::to_text(v.state);
      out_ += "<tr data-node=\"";
      num(v.node);
      out_ += "\"><th>node ";
      num(v.node);
      out_ += "</th><td class=\"";
      // The state's text doubles as the cell's class, which is how the style finds "DOWN" and
      // colours it red.
      out_ += state;
      out_ += "\">";
      out_ += state;
      out_ += "</td><td>";
      out_ += v.role == bully::Role::COORDINATOR ? "coordinator" : "worker";
      out_ += "</td><td>";
      text(names_text(v));
      out_ += "</td></tr>\n";
    }
    out_ += "</table>\n";
  }

  // `"name":[1,2,3]`, after a comma unless it is the first member.
  template <class Number>
  void numbers(const char* name, const std::vector<Number>& list, bool first = false) {
    out_ += first ? "\"" : ",\"";
    out_ += name;
    out_ += "\":[";
    // An empty list comes out as [], so the script finds the member even when there is nothing in
    // it.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ',';
      num(static_cast<long long>(list[i]));
    }
    out_ += ']';
  }

  // Needs panel_nodes_, and so the diagram's lanes, in ascending order.
  bool shown(std::int64_t node) const { return std::binary_search(panel_nodes_.begin(), panel_nodes_.end(), node); }

  // The entries the jumps go to, on the lanes drawn.
  void jumps() {
    // The script takes the first number greater than the cursor's entry, so each list has to
    // ascend. The first two do because the events are walked in order; the role changes come from
    // stretches and are sorted below.
    std::vector<std::size_t> elections, failures, roles;
    for (std::size_t i = 0; i < m_.events.size(); ++i) {
      const Kind k = m_.events[i].d.kind;
      if (!shown(m_.events[i].d.node)) continue;
      if (k == Kind::election_start) elections.push_back(i);
      if (k == Kind::failed || k == Kind::fail_during_broadcasting || k == Kind::broadcast_failed)
        failures.push_back(i);
    }
    for (const Stretch& s : m_.stretches) {
      if (!shown(s.node)) continue;
      // A stretch that begins at entry 0 was there from the start, and one that ends at kNone
      // lasts to the end of the run, so neither edge is a change to jump to.
      if (s.begin != 0) roles.push_back(s.begin);
      if (s.end != kNone) roles.push_back(s.end);
    }
    std::sort(roles.begin(), roles.end());
    // One entry can end a stretch and begin another. Stretches 0 to 40 and 40 to kNone give 40
    // twice, which is kept once.
    roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
    numbers("elections", elections);
    numbers("failures", failures);
    numbers("role_changes", roles);
  }

  void changes() {
    // Those of the nodes the panel shows.
    out_ += ",\"changes\":[";
    bool first = true;
    // Each change is six numbers that the script reads by position: entry, node, what, value,
    // known, rule. With "what" 2, [12,3,2,5,0,1] says that from entry 12 node 3 names node 5, not
    // shown for sure, by rule 1. The script takes 0 as a state, 1 as a role and the rest as a
    // name, so the order of NodeChange::What matters, and it stops at the first entry past the
    // cursor, so the list has to stay in entry order.
    for (const NodeChange& c : changes_) {
      if (!shown(c.node)) continue;
      out_ += first ? "[" : ",[";
      first = false;
      num(std::int64_t(c.entry));
      out_ += ',';
      num(c.node);
      out_ += ',';
      num(static_cast<int>(c.what));
      out_ += ',';
      num(c.value);
      out_ += c.known ? ",1," : ",0,";
      num(static_cast<int>(c.rule));
      out_ += ']';
    }
    out_ += ']';
  }

  // The words of each mark, said in the panel when the cursor comes to it.
  void story_data() {
    // Without a story the member is left out, and the script then uses an empty list.
    if (!story_) return;
    out_ += ",\"marks\":[";
    // Declared outside both loops, so that the comma also comes between the last departure and the
    // first break.
    bool first = true;
    for (const auto* list : {&story_->departures, &story_->breaks}) {
      for (const Story::Mark& mk : *list) {
        out_ += first ? "[" : ",[";
        first = false;
        num(std::int64_t(mk.entry));
        out_ += ',';
        // A mark with a property is told as a break of that property, one without by its words
        // alone.
        json_text(out_, mk.property.empty() ? mk.words : mk.property + " broke: " + mk.words);
        out_ += ']';
      }
    }
    out_ += ']';
  }

  void data() {
    out_ += "<script type=\"application/json\" id=\"run-data\">{";
    // The first member, written without a comma. The members that follow bring their own leading
    // comma, so a new one can go anywhere after this line but not before it.
    numbers("nodes", m_.nodes, true);
    numbers("lanes", panel_nodes_);
    out_ += ",\"entries\":";
    num(std::int64_t(m_.events.size()));
    out_ += ",\"states\":[";
    // The script uses the number of a state as an index into this list, so the order here has to
    // be that of the enum's values. The same holds for the two role names below. NORMAL comes
    // first and so takes no comma.
    for (const bully::State s :
         {bully::State::NORMAL, bully::State::SELF_ELECTING, bully::State::BROADCASTING, bully::State::DOWN}) {
      if (s != bully::State::NORMAL) out_ += ',';
      json_text(out_, bully::to_text(s));
    }
    out_ += "],\"roles\":[\"worker\",\"coordinator\"]";
    out_ += ",\"rules\":[";
    // Runs to the last rule by name. A rule added to NameRule after coordinator_heartbeat would be
    // missing from the list, and the script would find no words for its number.
    for (int r = 0; r <= static_cast<int>(NameRule::coordinator_heartbeat); ++r) {
      if (r) out_ += ',';
      json_text(out_, rule_words(static_cast<NameRule>(r)));
    }
    out_ += ']';
    jumps();
    changes();
    story_data();
    out_ += "}</script>\n";
  }
};

}  // namespace

// The Page lives for this one call, so the references it holds need last no longer than the
// arguments.
std::string write_html(const RunModel& m, const Diagram& dg, const Story* story) { return Page(m, dg, story).render(); }

}  // namespace trace
