/*
 * Renders one run as a single self-contained HTML page, with its style sheet and script written
 * inline. The Page constructor walks the rows once and fixes the height on the page of each; after
 * that the drawing methods only look positions up, with x taken from the node's lane and y from
 * the row. render() appends the parts in page order to one string. The class names and data
 * attributes written by the drawing code are what the style sheet and the script select on, so the
 * three have to change together.
 */
#include "report.hpp"
#include "writers.hpp"

#include "version.hpp"

#include <algorithm>

namespace trace {
namespace {

constexpr int kTimeColumn = 96;  // left column with the clock
constexpr int kHeader = 56;      // lane titles
constexpr int kFooter = 24;

// The gap shrinks in steps as lanes are added: 8 lanes span 1200 pixels, 24 span 2640, and 25 drop
// back to 2100. At the last step arrow() also leaves out the heartbeat labels, which no longer fit
// well between two lanes.
int lane_gap(std::size_t lanes) { return lanes <= 8 ? 150 : lanes <= 24 ? 110 : 84; }

// An arrow index of 0 or more makes the row an arrow, and its mark is then not looked at. The
// constructor adds these heights up, and other methods subtract half of one to get from a row's
// middle back to its top. The heights are even, so that half is exact in integer arithmetic.
int row_height(const RunModel& m, const Row& r) {
  if (r.arrow >= 0) return m.arrows[std::size_t(r.arrow)].kind == bully::Kind::SYNC ? 18 : 28;
  return r.mark == MarkKind::cycle || r.mark == MarkKind::stop ? 14 : 24;
}

// The name is used twice by arrow(): as the k- class that colours the line and label, and as the
// end of the head- marker id. A new name therefore needs a style rule and a marker in svg().
std::string_view arrow_class(bully::Kind k) {
  switch (k) {
    case bully::Kind::ELECT: return "elect";
    case bully::Kind::ACK: return "ack";
    case bully::Kind::VICTORY: return "victory";
    case bully::Kind::SYNC: return "sync";
    case bully::Kind::STOP: return "other";
  }
  return "other";
}

// The switch has no default, so a compiler can warn when a new kind is not handled. The return
// after it only serves values outside the enumerators.
std::string_view mark_glyph(MarkKind k) {
  switch (k) {
    case MarkKind::failed:
    case MarkKind::fail_during_broadcasting:
    case MarkKind::broadcast_failed: return "\u2716";  // heavy cross
    case MarkKind::detect: return "!";
    case MarkKind::follows: return "\u2192";  // rightwards arrow
    case MarkKind::election_start: return "\u25B6";
    case MarkKind::stopped_early:
    case MarkKind::stopped_late: return "\u25A0";
    case MarkKind::takeover: return "\u2605";
    case MarkKind::role_switch: return "\u21BB";
    case MarkKind::unknown_sender: return "?";
    // mark() draws these two as a circle and a short line and does not ask for their glyph.
    case MarkKind::stop:
    case MarkKind::cycle: return "";
  }
  return "";
}

// The filter groups of the controls; every drawn element carries one.
std::string_view group_of_mark(MarkKind k) {
  // The result becomes the m- class of the mark. It has to equal a data-hide key from controls()
  // and have its .hide- rule in kStyle, or the checkbox would not reach the mark.
  switch (k) {
    case MarkKind::failed:
    case MarkKind::fail_during_broadcasting:
    case MarkKind::broadcast_failed: return "fail";
    case MarkKind::detect: return "detect";
    case MarkKind::follows: return "follow";
    case MarkKind::election_start:
    case MarkKind::stopped_early:
    case MarkKind::stopped_late: return "election";
    case MarkKind::takeover:
    case MarkKind::role_switch: return "role";
    case MarkKind::stop: return "stop";
    // These belong to the heartbeats, so the checkbox that hides the SYNC arrows hides them too.
    case MarkKind::cycle:
    case MarkKind::unknown_sender: return "sync";
  }
  return "other";
}

// The .hide- rules near the end do the filtering: a class on the svg element hides the k- arrows
// or m- marks of that name, and hide-sync covers both sorts. Labels are painted with a white
// stroke under the fill, which keeps them readable where they cross a line.
const char* kStyle = R"CSS(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",Helvetica,Arial,sans-serif;margin:16px;color:#1d1d1f;background:#fff}
h1{font-size:20px;margin:0 0 8px}
table.report{border-collapse:collapse;margin:8px 0 12px}
table.report th,table.report td{text-align:left;vertical-align:top;padding:2px 10px;border-bottom:1px solid #e4e4e8}
table.report th{font-weight:600;white-space:nowrap;color:#444}
table.report tr.warn td{color:#b00020;font-weight:600}
p.note{background:#fff6d6;border:1px solid #e8c95a;padding:6px 10px;max-width:70em}
.legend span{display:inline-block;margin-right:14px}
.legend i{display:inline-block;width:22px;height:4px;vertical-align:middle;margin-right:4px}
#controls{margin:6px 0 10px}
#controls label{margin-right:12px;white-space:nowrap}
svg text{font:12px system-ui,Helvetica,Arial,sans-serif}
.lane line{stroke:#9a9aa5;stroke-width:1.2}
.lane line.down{stroke:#c4001d;stroke-dasharray:3 5;stroke-width:1.5}
.lane text{font-weight:600;font-size:13px}
.clock{fill:#666;font-size:11px}
.tick{stroke:#eeeef2}
.stretch{fill:#f2b84b;opacity:.85}
.stretch.down{fill:url(#hatch);opacity:1}
.msg line{stroke-width:1.6}
.msg.lost line{stroke-dasharray:5 4}
.msg text{font-size:11px;font-weight:600}
.k-elect line{stroke:#1f5fd6}.k-elect text{fill:#1f5fd6}
.k-ack line{stroke:#d46a00}.k-ack text{fill:#d46a00}
.k-victory line{stroke:#138a36}.k-victory text{fill:#138a36}
.k-sync line{stroke:#a4a4ad;stroke-width:1}.k-sync text{fill:#8a8a93;font-weight:400}
.mark text,.msg text{paint-order:stroke;stroke:#fff;stroke-width:3px;stroke-linejoin:round}
.mark text{font-size:11px}
.mark .g{font-size:13px;font-weight:700}
.m-fail .g,.m-fail text{fill:#c4001d}
.m-detect .g{fill:#d46a00}.m-detect circle{fill:#ffe2bf;stroke:#d46a00}
.m-follow .g,.m-follow text{fill:#00798c}
.m-election .g,.m-election text{fill:#5a3fc0}
.m-role .g,.m-role text{fill:#9a6700}
.m-stop circle{fill:#8e44ad}.m-stop text{fill:#8e44ad}
.m-sync line{stroke:#8a8a93;stroke-width:3}.m-sync text{fill:#8a8a93}
.hide-elect .k-elect,.hide-ack .k-ack,.hide-victory .k-victory,.hide-sync .k-sync,.hide-sync .m-sync,
.hide-stop .m-stop,.hide-fail .m-fail,.hide-detect .m-detect,.hide-follow .m-follow,.hide-election .m-election,
.hide-role .m-role{display:none}
.dim{opacity:.12}
)CSS";

// Unticking a box only puts a hide- class on the svg element and leaves the rest to the style
// sheet. The node choice instead visits the messages and marks and dims those whose sender,
// receiver or node differs from it; lanes and coordinator bars stay as they are. An empty choice
// matches everything and so clears the dimming.
const char* kScript = R"JS(
(function(){
  var svg=document.getElementById('diagram');
  var box=document.getElementById('controls');
  if(!svg||!box)return;
  box.hidden=false;
  box.querySelectorAll('input[data-hide]').forEach(function(cb){
    cb.addEventListener('change',function(){svg.classList.toggle('hide-'+cb.dataset.hide,!cb.checked);});
  });
  var sel=document.getElementById('focus');
  sel.addEventListener('change',function(){
    var v=sel.value;
    svg.querySelectorAll('.msg,.mark').forEach(function(el){
      var on=v===''||el.dataset.from===v||el.dataset.to===v||el.dataset.node===v;
      el.classList.toggle('dim',!on);
    });
  });
})();
)JS";

// Holds references to the model and the diagram, so both must outlive it. It is good for one
// render(), which gives its buffer away.
class Page {
 public:
  Page(const RunModel& m, const Diagram& dg) : m_(m), dg_(dg) {
    gap_ = lane_gap(dg.lanes.size());
    int y = kHeader;
    ys_.reserve(dg.rows.size());
    for (const Row& r : dg.rows) {
      const int h = row_height(m, r);
      // The middle of the row is stored, since arrows and glyphs are drawn there. An ELECT row
      // followed by a heartbeat row gives 56 + 14 = 70 and then 84 + 9 = 93.
      ys_.push_back(y + h / 2);
      y += h;
    }
    // Leaves 8 pixels of lane below the last row. Without rows this is 64, so the lanes still get
    // a short line.
    bottom_ = y + 8;
  }

  std::string render() {
    // An estimate that saves reallocations while the page grows; a longer page is still written in
    // full.
    out_.reserve(dg_.rows.size() * 260 + 16384);
    out_ += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>";
    // run_index counts from 0, while readers and the -run option count from 1. The path goes
    // through text() because a file name may hold characters that mean something in HTML.
    text("bully-trace: run " + std::to_string(m_.run_index + 1) + " of " + m_.log->path);
    out_ += "</title>\n<style>";
    // Style and script go in unescaped: HTML does not decode entities inside these two elements,
    // so an escaped quote or && would break them.
    out_ += kStyle;
    out_ += "</style></head><body>\n<h1>";
    text("Run " + std::to_string(m_.run_index + 1) + " of " + std::to_string(m_.log->runs.size()) + " in " +
         m_.log->path);
    out_ += "</h1>\n";
    report();
    if (!dg_.note.empty()) {
      out_ += "<p class=\"note\" id=\"limit-note\">";
      text(dg_.note);
      out_ += "</p>\n";
    }
    legend();
    controls();
    svg();
    out_ += "<p class=\"version\">";
    text("Drawn by bully-trace " + bully::version_text());
    out_ += "</p>\n<script>";
    out_ += kScript;
    out_ += "</script>\n</body></html>\n";
    // out_ is a member, so a plain return would copy the whole page; the implicit move applies to
    // local variables only.
    return std::move(out_);
  }

 private:
  const RunModel& m_;
  const Diagram& dg_;
  std::string out_;
  // Middle y of each row, under the same index as dg_.rows.
  std::vector<int> ys_;
  int gap_ = 150;
  // The y where the lanes end, which also stands for anything that lasts to the end of the run.
  int bottom_ = 0;

  // Labels, paths and log text take this way into the page. Markup is appended to out_ directly,
  // as escaping would turn it into visible text.
  void text(std::string_view s) { html_escape(out_, s); }
  void num(long long v) { out_ += std::to_string(v); }

  // Needs the lanes in ascending order, and an id that is among them; for another id the search
  // stops at the next greater one. With lanes 0, 1, 2 and a gap of 150, node 1 lies at 96 + 75 +
  // 150 = 321.
  int x_of(std::int64_t id) const {
    const auto it = std::lower_bound(dg_.lanes.begin(), dg_.lanes.end(), id);
    return kTimeColumn + gap_ / 2 + int(it - dg_.lanes.begin()) * gap_;
  }

  // The y where a run entry falls: at the first row drawn at or after it.
  int y_of_entry(std::size_t entry, bool at_end) const {
    if (at_end || dg_.rows.empty()) return bottom_;
    // The binary search relies on the rows being in entry order. Entries that are not drawn have
    // no row of their own and so take the place of the next one that has.
    const auto it = std::lower_bound(dg_.rows.begin(), dg_.rows.end(), entry,
                                     [](const Row& r, std::size_t e) { return r.entry < e; });
    if (it == dg_.rows.end()) return bottom_;
    const std::size_t k = std::size_t(it - dg_.rows.begin());
    // Goes back from the middle to the top edge, so that a change on the lane begins just above
    // the row that reports it.
    return ys_[k] - row_height(m_, *it) / 2;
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

  void legend() {
    out_ +=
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
        "</div>\n";
  }

  void controls() {
    // Hidden until the script runs, so that a page without scripts shows
    // no controls that do nothing.
    out_ += "<div id=\"controls\" hidden>Show: ";
    // The first string is the key that ties three places together: the script builds the class
    // hide- plus key, and kStyle has a rule for it. The second is only the label shown.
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
    // The empty value stands for no choice; the script compares against it before it looks at any
    // node.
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

  void svg() {
    // Three lanes with a gap of 150 give 96 + 450 + 40 = 586 pixels. The viewBox repeats width and
    // height, so one drawing unit is one pixel and the positions need no scaling.
    const int width = kTimeColumn + int(dg_.lanes.size()) * gap_ + 40;
    const int height = bottom_ + kFooter;
    out_ += "<svg id=\"diagram\" xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    num(width);
    out_ += "\" height=\"";
    num(height);
    out_ += "\" viewBox=\"0 0 ";
    num(width);
    out_ += " ";
    num(height);
    out_ += "\" role=\"img\" aria-label=\"sequence diagram of the run\">\n<defs>";
    // One arrowhead for each colour, because a marker does not take over the stroke of the line
    // that uses it. refX is the tip of the triangle, so the tip and not its base lands on the end
    // of the line.
    for (const auto& [cls, color] : {std::pair{"elect", "#1f5fd6"}, std::pair{"ack", "#d46a00"},
                                     std::pair{"victory", "#138a36"}, std::pair{"sync", "#a4a4ad"}}) {
      out_ += "<marker id=\"head-";
      out_ += cls;
      out_ +=
          "\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
          "orient=\"auto-start-reverse\"><path d=\"M0,0L10,5L0,10z\" fill=\"";
      out_ += color;
      out_ += "\"/></marker>";
    }
    // The hatch fills the bar of a coordinator that has failed; kStyle refers to it by this id.
    out_ +=
        "<pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#f6dca6\"/>"
        "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#c4001d\" stroke-width=\"2\"/></pattern>"
        "</defs>\n";
    // SVG paints in document order, later over earlier. Ticks come first and rows last, so that
    // arrows, glyphs and labels stay visible on top of the lanes and bars.
    clock_ticks();
    lanes();
    stretches();
    for (std::size_t k = 0; k < dg_.rows.size(); ++k) {
      if (dg_.rows[k].arrow >= 0)
        arrow(k);
      else
        mark(k);
    }
    out_ += "</svg>\n";
  }

  void clock_ticks() {
    std::int64_t last = -1;
    for (std::size_t k = 0; k < dg_.rows.size(); ++k) {
      const Entry& e = m_.entry(dg_.rows[k].entry);
      // Rows that share a second get one tick, at the first of them. Malformed entries are passed
      // over and leave last alone, so they do not cause a second label for the same time.
      if (!e.well_formed || e.time == last) continue;
      last = e.time;
      // The tick runs along the row's top edge and thus separates one second from the next instead
      // of crossing the arrow.
      const int y = ys_[k] - row_height(m_, dg_.rows[k]) / 2;
      out_ += "<line class=\"tick\" x1=\"0\" x2=\"100%\" y1=\"";
      num(y);
      out_ += "\" y2=\"";
      num(y);
      out_ += "\"/><text class=\"clock\" x=\"6\" y=\"";
      num(y + 12);
      out_ += "\">";
      // The stamp reads like 2026/12/15 14:00:04; the eight characters from position 11 are the
      // clock time.
      text(e.stamp().substr(11, 8));
      out_ += "</text>\n";
    }
  }

  void lanes() {
    for (std::int64_t id : dg_.lanes) {
      const int x = x_of(id);
      out_ += "<g class=\"lane\" data-node=\"";
      num(id);
      out_ += "\"><text x=\"";
      num(x);
      out_ += "\" y=\"24\" text-anchor=\"middle\">Node ";
      num(id);
      // A failed node's lane goes on dashed from its failure.
      const auto down = m_.down_since.find(id);
      // down_since maps a node to the entry of its failure. A node without one keeps its solid
      // line to the bottom.
      const int y_down = down == m_.down_since.end() ? bottom_ : y_of_entry(down->second, false);
      out_ += "</text><line x1=\"";
      num(x);
      out_ += "\" x2=\"";
      num(x);
      out_ += "\" y1=\"34\" y2=\"";
      num(y_down);
      out_ += "\"/>";
      // A failure that falls after the last drawn row gives y_down equal to bottom_, which leaves
      // no length for a dashed part.
      if (y_down < bottom_) {
        out_ += "<line class=\"down\" x1=\"";
        num(x);
        out_ += "\" x2=\"";
        num(x);
        out_ += "\" y1=\"";
        num(y_down);
        out_ += "\" y2=\"";
        num(bottom_);
        out_ += "\"><title>node ";
        num(id);
        out_ += " has failed</title></line>";
      }
      out_ += "</g>\n";
    }
  }

  void stretches() {
    for (const Stretch& s : m_.stretches) {
      // x_of() needs an id that has a lane, so stretches of other nodes are left out.
      if (!std::binary_search(dg_.lanes.begin(), dg_.lanes.end(), s.node)) continue;
      // Half of the bar's width of 10, which centres it on the lane.
      const int x = x_of(s.node) - 5;
      // A role held from the first entry on starts at the top of the lane line and not at the
      // first row, which lies lower.
      const int y0 = s.begin == 0 ? 34 : y_of_entry(s.begin, false);
      // An open stretch has kNone as its end; the flag sends it straight to the bottom, without a
      // search for kNone among the entries.
      const int y1 = y_of_entry(s.end, s.end == kNone);
      // Splits the bar at the failure. Without one, or with one after the stretch, yd equals y1: a
      // stretch from 56 to 200 is then drawn as one plain bar, and the second call gets 200 to
      // 200.
      const int yd = s.down_at == kNone ? y1 : std::min(y1, y_of_entry(s.down_at, false));
      auto rect = [&](int a, int b, const char* cls, const std::string& title) {
        // Drops parts without height, so the calls below need no conditions of their own.
        if (b <= a) return;
        out_ += "<rect class=\"";
        out_ += cls;
        out_ += "\" data-node=\"";
        num(s.node);
        out_ += "\" x=\"";
        num(x);
        out_ += "\" width=\"10\" y=\"";
        num(a);
        out_ += "\" height=\"";
        num(b - a);
        out_ += "\"><title>";
        text(title);
        out_ += "</title></rect>\n";
      };
      const std::string who = "node " + std::to_string(s.node);
      rect(y0, yd, "stretch", who + " holds the coordinator role");
      rect(yd, y1, "stretch down", who + " holds the coordinator role but has failed");
    }
  }

  // Browsers show an SVG title element as the tooltip of its parent, so this is called right after
  // the group is opened. It gives both the source position that logged the entry and the line in
  // the log.
  void title(std::size_t entry, const std::string& what) {
    const Entry& e = m_.entry(entry);
    out_ += "<title>";
    text(what);
    out_ += "\n";
    text(e.stamp());
    out_ += " ";
    text(e.file);
    out_ += ":";
    num(e.src_line);
    out_ += " (log line ";
    num(e.file_line);
    out_ += ")</title>";
  }

  void arrow(std::size_t k) {
    const Row& r = dg_.rows[k];
    const Arrow& a = m_.arrows[std::size_t(r.arrow)];
    const std::string_view cls = arrow_class(a.kind);
    // kNone here means that the log holds no receipt, which is drawn dashed and said in the
    // tooltip.
    const bool lost = a.recv_entry == kNone;
    const int y = ys_[k];
    const int x1 = x_of(a.from), x2 = x_of(a.to);
    // The line stops 6 pixels short of both lanes, whichever way it runs: from 171 to 321 it is
    // drawn from 177 to 315, and back from 315 to 177.
    const int dir = x2 >= x1 ? 1 : -1;
    out_ += "<g class=\"msg k-";
    out_ += cls;
    if (lost) out_ += " lost";
    out_ += "\" data-kind=\"";
    out_ += bully::to_text(a.kind);
    out_ += "\" data-from=\"";
    num(a.from);
    out_ += "\" data-to=\"";
    num(a.to);
    out_ += "\">";
    std::string what = std::string(bully::to_text(a.kind)) + " from node " + std::to_string(a.from) + " to node " +
                       std::to_string(a.to);
    if (lost) what += " (no receipt logged)";
    // A heartbeat's receipt does not name its sender, so the tooltip tells by which rule the
    // sender was found.
    if (a.kind == bully::Kind::SYNC) what += " [sender by " + std::string(attribution_name(a.rule)) + "]";
    title(r.entry, what);
    out_ += "<line x1=\"";
    num(x1 + dir * 6);
    out_ += "\" x2=\"";
    num(x2 - dir * 6);
    out_ += "\" y1=\"";
    num(y);
    out_ += "\" y2=\"";
    num(y);
    out_ += "\" marker-end=\"url(#head-";
    out_ += cls;
    out_ += ")\"/>";
    if (a.kind != bully::Kind::SYNC || gap_ >= 110) {
      out_ += "<text x=\"";
      num((x1 + x2) / 2);
      out_ += "\" y=\"";
      num(y - 4);
      out_ += "\" text-anchor=\"middle\">";
      out_ += a.kind == bully::Kind::SYNC ? "heartbeat" : bully::to_text(a.kind);
      out_ += "</text>";
    }
    out_ += "</g>\n";
  }

  void mark(std::size_t k) {
    const Row& r = dg_.rows[k];
    const int x = x_of(r.node);
    const int y = ys_[k];
    const std::string label = mark_label(m_, r);
    out_ += "<g class=\"mark m-";
    out_ += group_of_mark(r.mark);
    // The x- class and data-kind carry the exact kind, where the m- class has only its group.
    // kStyle has no rules for x-; data-node is what the node choice compares.
    out_ += " x-";
    out_ += mark_class(r.mark);
    out_ += "\" data-kind=\"";
    out_ += mark_class(r.mark);
    out_ += "\" data-node=\"";
    num(r.node);
    out_ += "\">";
    title(r.entry, "node " + std::to_string(r.node) + ": " + label);
    switch (r.mark) {
      case MarkKind::cycle:
        out_ += "<line x1=\"";
        num(x - 7);
        out_ += "\" x2=\"";
        num(x + 7);
        out_ += "\" y1=\"";
        num(y);
        out_ += "\" y2=\"";
        num(y);
        out_ += "\"/>";
        break;
      case MarkKind::stop:
        out_ += "<circle r=\"3.5\" cx=\"";
        num(x);
        out_ += "\" cy=\"";
        num(y);
        out_ += "\"/><text x=\"";
        num(x + 8);
        out_ += "\" y=\"";
        num(y + 4);
        out_ += "\">stop</text>";
        break;
      default:
        // The circle is written before the glyph so that the exclamation mark lies on top of it.
        if (r.mark == MarkKind::detect) {
          out_ += "<circle r=\"7\" cx=\"";
          num(x);
          out_ += "\" cy=\"";
          num(y);
          out_ += "\"/>";
        }
        out_ += "<text class=\"g\" x=\"";
        num(x);
        out_ += "\" y=\"";
        // The y of SVG text is its baseline, so the glyph is moved down to look centred on the
        // row.
        num(y + 5);
        out_ += "\" text-anchor=\"middle\">";
        out_ += mark_glyph(r.mark);
        out_ += "</text><text x=\"";
        num(x + 10);
        out_ += "\" y=\"";
        num(y + 4);
        out_ += "\">";
        text(label);
        out_ += "</text>";
    }
    out_ += "</g>\n";
  }
};

}  // namespace

std::string write_html(const RunModel& m, const Diagram& dg) { return Page(m, dg).render(); }

}  // namespace trace
