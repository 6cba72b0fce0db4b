/*
 * Draws a run's sequence diagram as a column of separate SVG pieces that share one coordinate
 * system. The constructor gives each row its y position; render() then cuts the rows into pieces,
 * writes the first ones directly and puts the rest into chunks that the page's script draws later.
 * A piece is either a run of plain rows or a closed fold that carries its rows in a template.
 * Positions of lanes, failures, coordinator stretches and story marks are all worked out from the
 * row tops, and each piece draws the part that falls within it.
 */
#include "page_diagram.hpp"

#include "html_escape.hpp"

#include <algorithm>

namespace trace {
namespace {

constexpr int kTimeColumn = 96;  // left column with the clock
constexpr int kHeader = 30;      // lane titles
// A closed fold has this height however many rows it holds; its SVG and the height reserved for a
// waiting chunk both rely on it.
constexpr int kFoldRow = 26;
constexpr int kEnd = 8;                   // below the last row
// Tested before each piece, so the last piece can pass it: with 2999 rows drawn, one more piece of
// up to 1500 still goes in.
constexpr std::size_t kLiveRows = 3000;   // rows drawn at once
// Also the most rows that pieces() puts into one plain SVG.
constexpr std::size_t kChunkRows = 1500;  // rows drawn together once they come near the view

// Pixels between lanes. 8 lanes get 150 each, 9 to 24 get 110, and from 25 on 84, at which arrow()
// leaves out the heartbeat labels.
int lane_gap(std::size_t lanes) { return lanes <= 8 ? 150 : lanes <= 24 ? 110 : 84; }

// A row is an arrow when its index is 0 or more, and otherwise a mark. Heartbeats, cycles and
// stops get low rows. The constructor adds these heights up, so whatever a row draws has to fit
// the height given here.
int row_height(const RunModel& m, const Row& r) {
  if (r.arrow >= 0) return m.arrows[std::size_t(r.arrow)].kind == bully::Kind::SYNC ? 18 : 28;
  return r.mark == MarkKind::cycle || r.mark == MarkKind::stop ? 14 : 24;
}

// The name becomes the arrow's class after "k-", and the id of its arrow head after "head-". The
// return after the switch covers values outside the enumerators.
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

// The filter groups of the controls; every drawn element carries one.
std::string_view group_of_mark(MarkKind k) {
  // The result follows "m-" in the mark's class, and the page's filter keys have to match it. An
  // unknown sender goes with the heartbeats, and a takeover with the role switches.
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
    case MarkKind::cycle:
    case MarkKind::unknown_sender: return "sync";
  }
  return "other";
}

// Holds its inputs by reference or pointer, so they have to outlive it. render() moves the text
// out and is meant for one call.
class Writer {
 public:
  Writer(const RunModel& m, const Diagram& dg, const std::vector<Fold>& folds, const Story* story)
      : m_(m), dg_(dg), folds_(folds), story_(story), gap_(lane_gap(dg.lanes.size())) {
    // tops_ holds a running sum of the heights plus one closing value, so that tops_[k + 1] exists
    // for the last row too. Heights of 28, 18 and 14 give tops 0, 28, 46 and 60, and a bottom of
    // 68 with the margin kEnd.
    int y = 0;
    tops_.reserve(dg.rows.size() + 1);
    for (const Row& r : dg.rows) {
      tops_.push_back(y);
      y += row_height(m, r);
    }
    tops_.push_back(y);
    bottom_ = y + kEnd;
    // The clock column, one gap for each lane and 40 pixels on the right: 8 lanes make 96 + 1200 +
    // 40 = 1336.
    width_ = kTimeColumn + int(dg.lanes.size()) * gap_ + 40;
  }

  std::string render() {
    // A rough size that spares repeated growth of the string; the text may come out longer.
    out_.reserve(dg_.rows.size() * 300 + 16384);
    out_ += "<div id=\"diagram\" role=\"img\" aria-label=\"sequence diagram of the run\">\n";
    defs();
    heads();
    const std::vector<Piece> all = pieces();
    // The first rows show at once; the rest wait in chunks until they come
    // near the view, so that a long run's page paints as fast as a short one's.
    std::size_t i = 0, rows = 0;
    for (; i < all.size() && rows < kLiveRows; ++i) rows += piece(all[i]);
    while (i < all.size()) {
      std::size_t j = i, chunk = 0;
      int height = 0;
      // The test j == i takes the first piece whatever its size, so each round moves forward.
      // After that, pieces join while the sum stays within the limit: 900 and 500 rows go
      // together, and a further 200 would make 1600 and start the next chunk.
      for (; j < all.size() && (j == i || chunk + all[j].rows() <= kChunkRows); ++j) {
        chunk += all[j].rows();
        height += piece_height(all[j]);
      }
      out_ += "<div class=\"lazy\"";
      // The script orders its steps by data-entry, so a chunk not yet drawn stands in for its rows
      // under the entry of its first one.
      attr("data-entry", std::int64_t(dg_.rows[all[i].first].entry));
      out_ += " style=\"height:";
      // Holds the place open at the height the rows will take, so that the page's length and
      // scroll position stay put. The script clears it when it draws the chunk.
      num(height);
      // As text, which the browser keeps without parsing it until it is drawn.
      out_ += "px\"><script type=\"text/html\">";
      // Advances i to j, which is what moves the outer loop on. Nothing written here may contain a
      // closing script tag, as it would end the chunk's text early; folds keep their rows in
      // template elements, which may stand inside.
      for (; i < j; ++i) piece(all[i]);
      out_ += "</script></div>\n";
    }
    out_ += "</div>\n";
    return std::move(out_);
  }

 private:
  const RunModel& m_;
  const Diagram& dg_;
  const std::vector<Fold>& folds_;
  const Story* story_;
  int gap_;
  std::vector<int> tops_;  // of every row, and the end of the last
  int bottom_ = 0;
  int width_ = 0;
  std::string out_;

  // Rows [first, end) in one SVG, or a fold of them.
  struct Piece {
    // For a fold both the range and the pointer are set. The pointer goes into the caller's vector
    // of folds, which must not change while pieces are in use.
    std::size_t first = 0, end = 0;
    const Fold* fold = nullptr;
    // A closed fold counts as one row, because the rows in its template are not rendered until it
    // is opened.
    std::size_t rows() const { return fold ? 1 : end - first; }
  };

  // Walks the folds once and fills the gaps between them with plain rows, so the folds have to be
  // in row order and must not overlap.
  std::vector<Piece> pieces() const {
    std::vector<Piece> out;
    const auto rows = [&](std::size_t a, std::size_t b) {
      // Cuts a long stretch into SVGs of limited size: rows 0 to 4000 give [0, 1500), [1500, 3000)
      // and [3000, 4000). An empty range, as between two adjoining folds, adds nothing.
      for (; a < b; a += std::min(b - a, kChunkRows)) out.push_back({a, a + std::min(b - a, kChunkRows)});
    };
    std::size_t row = 0;
    for (const Fold& f : folds_) {
      rows(row, f.first_row);
      out.push_back({f.first_row, f.end_row, &f});
      row = f.end_row;
    }
    rows(row, dg_.rows.size());
    // A diagram without rows still gets one piece. Its segment is kEnd pixels high, enough to draw
    // the lanes.
    if (out.empty()) out.push_back({0, 0});
    return out;
  }

  int piece_height(const Piece& p) const {
    if (p.fold) return kFoldRow;
    // The same choice of end as in segment(): the piece that ends with the last row includes the
    // bottom margin. If the two differed, a chunk would change its height on being drawn.
    return (p.end == dg_.rows.size() ? bottom_ : tops_[p.end]) - tops_[p.first];
  }

  std::size_t piece(const Piece& p) {
    if (p.fold)
      fold(*p.fold);
    else
      segment(p.first, p.end, "seg");
    return p.rows();
  }

  void text(std::string_view s) { bully::html_escape(out_, s); }
  void num(long long v) { out_ += std::to_string(v); }
  void attr(const char* name, long long v) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    num(v);
    out_ += '"';
  }

  int x_of(std::int64_t id) const {
    // The lanes have to be in ascending order and contain the id. For a missing id lower_bound
    // gives the place of the next larger one, which is why stretches() filters its nodes first.
    // With a gap of 150, the third lane stands at 96 + 75 + 300 = 471.
    const auto it = std::lower_bound(dg_.lanes.begin(), dg_.lanes.end(), id);
    return kTimeColumn + gap_ / 2 + int(it - dg_.lanes.begin()) * gap_;
  }
  int mid(std::size_t k) const { return (tops_[k] + tops_[k + 1]) / 2; }

  // The y where a run entry falls: the top of the first row drawn at or after it.
  int y_of_entry(std::size_t entry) const {
    // kNone stands for something that does not end within the run, so it reaches the bottom.
    if (entry == kNone) return bottom_;
    // The rows have to be in entry order. With rows at entries 3, 7 and 9, entry 5 falls at the
    // top of the row for 7, and entry 10 at the bottom.
    const auto it = std::lower_bound(dg_.rows.begin(), dg_.rows.end(), entry,
                                     [](const Row& r, std::size_t e) { return r.entry < e; });
    return it == dg_.rows.end() ? bottom_ : tops_[std::size_t(it - dg_.rows.begin())];
  }

  void defs() {
    out_ += "<svg class=\"defs\" width=\"0\" height=\"0\" aria-hidden=\"true\"><defs>";
    // The arrow heads and the hatch are defined once and used by id from the other SVGs of the
    // page. The names have to match arrow_class(), and refX 10 puts the tip of the head exactly at
    // the end of the line.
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
    out_ +=
        "<pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#f6dca6\"/>"
        "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#c4001d\" stroke-width=\"2\"/></pattern>"
        "</defs></svg>\n";
  }

  // The viewBox starts at `top`, so a piece is drawn with the diagram's own y values and nothing
  // is shifted. A piece from 5000 to 5300 has a height of 300 and shows y 5000 to 5300.
  void svg_open(const char* cls, int top, int height) {
    out_ += "<svg class=\"";
    out_ += cls;
    out_ += "\" xmlns=\"http://www.w3.org/2000/svg\"";
    attr("width", width_);
    attr("height", height);
    out_ += " viewBox=\"0 ";
    num(top);
    out_ += ' ';
    num(width_);
    out_ += ' ';
    num(height);
    out_ += "\">\n";
  }

  // The lane titles, in a header that stays in view.
  void heads() {
    out_ += "<div class=\"heads\">";
    // Uses the same width and x_of() as the pieces below, which keeps the titles above their
    // lanes.
    svg_open("heads", 0, kHeader);
    out_ += "<text class=\"clock\" x=\"6\" y=\"20\">time</text>";
    for (std::int64_t id : dg_.lanes) {
      out_ += "<g class=\"lane\"";
      attr("data-node", id);
      out_ += "><text";
      attr("x", x_of(id));
      out_ += " y=\"20\" text-anchor=\"middle\">Node ";
      num(id);
      out_ += "</text></g>";
    }
    out_ += "</svg></div>\n";
  }

  // Rows [a, b) in one SVG, in the diagram's own coordinates.
  void segment(std::size_t a, std::size_t b, const char* cls) {
    const int top = tops_[a];
    const int end = b == dg_.rows.size() ? bottom_ : tops_[b];
    // A piece without height is left out altogether.
    if (end <= top) return;
    svg_open(cls, top, end - top);
    // SVG paints in document order: the lanes lie at the bottom, the coordinator bars over them,
    // then the rows, and the story's lines on top.
    lanes(top, end);
    stretches(top, end);
    clock_ticks(a, b);
    for (std::size_t k = a; k < b; ++k) {
      if (dg_.rows[k].arrow >= 0)
        arrow(k);
      else
        mark(k);
    }
    story_marks(top, end);
    out_ += "</svg>\n";
  }

  void fold(const Fold& f) {
    const int top = tops_[f.first_row];
    std::string senders;
    for (std::int64_t s : f.senders) senders += (senders.empty() ? "" : ", ") + std::to_string(s);
    const std::string words = std::to_string(f.cycles) + " heartbeat cycles, nothing else";
    out_ += "<div class=\"fold\"";
    attr("data-cycles", std::int64_t(f.cycles));
    attr("data-rows", std::int64_t(f.end_row - f.first_row));
    attr("data-entry", std::int64_t(dg_.rows[f.first_row].entry));
    // The tabindex lets the fold take the keyboard focus, which the script's Enter and Space
    // handler depends on.
    out_ += " tabindex=\"0\" title=\"";
    text(words + " (coordinator" + (f.senders.size() == 1 ? " " : "s ") + senders + "): click to open");
    out_ += "\">";
    // The closed row has coordinates of its own, from 0 to kFoldRow. Its lanes are therefore drawn
    // by lane_across(), while `top` serves just to look up how things stand at that point.
    svg_open("fold-row", 0, kFoldRow);
    for (std::int64_t id : dg_.lanes) lane_across(id, top);
    out_ += "<text class=\"fold-text\"";
    // The middle of the area right of the clock column: for a width of 1336 this is 48 + 668 =
    // 716.
    attr("x", kTimeColumn / 2 + width_ / 2);
    out_ += " y=\"17\" text-anchor=\"middle\">";
    text(words);
    out_ += "</text></svg><template>";
    // The full rows, in the diagram's coordinates, lie unrendered in the template until the script
    // copies them out on the first opening.
    segment(f.first_row, f.end_row, "seg folded");
    out_ += "</template></div>\n";
  }

  int y_down(std::int64_t id) const {
    const auto down = m_.down_since.find(id);
    // A node without a recorded failure gets the bottom, so the comparisons below treat it as up
    // throughout.
    return down == m_.down_since.end() ? bottom_ : y_of_entry(down->second);
  }

  // One lane from top to end, dashed red from the node's failure on.
  void lane_piece(std::int64_t id, int top, int end) {
    const int x = x_of(id), yd = y_down(id);
    // With a piece from 100 to 400, a failure at 250 gives two lines that meet there. A failure at
    // 100 or above it makes the whole piece dashed; one at 400 or below leaves it plain, and the
    // next piece starts dashed.
    if (yd > top && yd < end) {
      line("lane", x, top, yd, id);
      line("lane down", x, yd, end, id);
    } else {
      line(yd <= top ? "lane down" : "lane", x, top, end, id);
    }
  }

  // A lane across a fold row, as it stands at the fold's top `at`, with the
  // coordinator's stretch over the whole row.
  void lane_across(std::int64_t id, int at) {
    line(y_down(id) <= at ? "lane down" : "lane", x_of(id), 0, kFoldRow, id);
    stretch_across(id, at);
  }

  void line(const char* cls, int x, int y0, int y1, std::int64_t id) {
    out_ += "<line class=\"";
    out_ += cls;
    out_ += '"';
    attr("x1", x);
    attr("x2", x);
    attr("y1", y0);
    attr("y2", y1);
    attr("data-node", id);
    out_ += "/>";
  }

  void lanes(int top, int end) {
    for (std::int64_t id : dg_.lanes) lane_piece(id, top, end);
    out_ += '\n';
  }

  void stretch_across(std::int64_t id, int at) {
    for (const Stretch& s : m_.stretches) {
      if (s.node != id) continue;
      const int a = s.begin == 0 ? 0 : y_of_entry(s.begin);
      const int b = y_of_entry(s.end);
      // The end is exclusive, so a stretch that stops exactly at the fold's top is not drawn over
      // it, and one that starts there is.
      if (a <= at && at < b) {
        const bool down = s.down_at != kNone && y_of_entry(s.down_at) <= at;
        rect(down ? "stretch down" : "stretch", id, 0, kFoldRow, "");
      }
    }
  }

  void rect(const char* cls, std::int64_t node, int a, int b, const std::string& title) {
    // Callers pass clipped ranges and rely on this: a part that does not reach into the piece
    // comes out empty or reversed and is dropped.
    if (b <= a) return;
    out_ += "<rect class=\"";
    out_ += cls;
    out_ += '"';
    attr("data-node", node);
    attr("x", x_of(node) - 5);
    out_ += " width=\"10\"";
    attr("y", a);
    attr("height", b - a);
    if (title.empty()) {
      out_ += "/>";
      return;
    }
    out_ += "><title>";
    text(title);
    out_ += "</title></rect>";
  }

  void stretches(int top, int end) {
    for (const Stretch& s : m_.stretches) {
      // x_of() would put a node without a lane onto another node's lane.
      if (!std::binary_search(dg_.lanes.begin(), dg_.lanes.end(), s.node)) continue;
      // With no rows, y_of_entry(0) would give the bottom, and a role held from the start would
      // vanish.
      const int y0 = s.begin == 0 ? 0 : y_of_entry(s.begin);
      const int y1 = y_of_entry(s.end);
      // The point where the bar turns from plain to hatched. A stretch from 50 to 300 that fails
      // at 200, in a piece from 100 to 400, gives a plain part from 100 to 200 and a hatched one
      // from 200 to 300. Without a failure it equals the end, and the hatched part is empty.
      const int yd = s.down_at == kNone ? y1 : std::min(y1, y_of_entry(s.down_at));
      if (y1 <= top || y0 >= end) continue;
      const std::string who = "node " + std::to_string(s.node);
      rect("stretch", s.node, std::max(y0, top), std::min(yd, end), who + " holds the coordinator role");
      rect("stretch down", s.node, std::max(yd, top), std::min(y1, end),
           who + " holds the coordinator role but has failed");
    }
    out_ += '\n';
  }

  void clock_ticks(std::size_t a, std::size_t b) {
    // Carries on from the row before the piece, so a new SVG does not repeat a time already shown.
    // The first piece starts with -1 so that its first time gets a tick.
    std::int64_t last = a == 0 ? -1 : m_.entry(dg_.rows[a - 1].entry).time;
    for (std::size_t k = a; k < b; ++k) {
      const Entry& e = m_.entry(dg_.rows[k].entry);
      if (!e.well_formed || e.time == last) continue;
      last = e.time;
      out_ += "<line class=\"tick\" x1=\"0\"";
      attr("x2", width_);
      attr("y1", tops_[k]);
      attr("y2", tops_[k]);
      out_ += "/><text class=\"clock\" x=\"6\"";
      attr("y", tops_[k] + 12);
      out_ += '>';
      // Takes eight characters from position 11 of the stamp. substr throws if the stamp is
      // shorter than 11 characters, and entries that are not well formed have been skipped above.
      text(e.stamp().substr(11, 8));
      out_ += "</text>\n";
    }
  }

  // What a row shows, then its log line as written and where it stands in
  // the log file (the page's panel reads it from here too).
  void title(std::size_t entry, const std::string& what) {
    const Entry& e = m_.entry(entry);
    out_ += "<title>";
    // `what` has to stay on one line: the script drops everything up to the first line break and
    // shows the remainder as the log line. It also looks for the title as a direct child of the
    // step.
    text(what);
    out_ += "\n";
    text(e.raw);
    out_ += " (log line ";
    num(e.file_line);
    out_ += ")</title>";
  }

  // Leaves the tag open, so that the caller can add its attributes and then has to write the
  // closing bracket. The class "step" is what makes the row a stop for the cursor.
  void row_open(const char* cls, std::string_view kind, std::size_t k) {
    out_ += "<g class=\"step ";
    out_ += cls;
    out_ += "\" data-kind=\"";
    out_ += kind;
    out_ += '"';
    attr("data-entry", std::int64_t(dg_.rows[k].entry));
  }

  bool sent_while_down(const Arrow& a) const {
    const auto down = m_.down_since.find(a.from);
    // Where the log shows no sending, the entry of the arrow's own row stands in for it. A failure
    // at that same entry counts as before the sending.
    const std::size_t sent = a.send_entry != kNone ? a.send_entry : a.row;
    return down != m_.down_since.end() && down->second <= sent;
  }

  void arrow(std::size_t k) {
    const Row& r = dg_.rows[k];
    const Arrow& a = m_.arrows[std::size_t(r.arrow)];
    const std::string_view cls = arrow_class(a.kind);
    const bool lost = a.recv_entry == kNone;
    const int y = mid(k);
    const int x1 = x_of(a.from), x2 = x_of(a.to);
    const int dir = x2 >= x1 ? 1 : -1;
    const std::string klass = "msg k-" + std::string(cls) + (lost ? " lost" : "");
    row_open(klass.c_str(), bully::to_text(a.kind), k);
    attr("data-from", a.from);
    attr("data-to", a.to);
    out_ += '>';
    std::string what = std::string(bully::to_text(a.kind)) + " from node " + std::to_string(a.from) + " to node " +
                       std::to_string(a.to);
    if (lost) what += " (no receipt logged)";
    if (sent_while_down(a))
      what += " (sent after node " + std::to_string(a.from) + " failed: a failed node's tasks run on)";
    if (a.kind == bully::Kind::SYNC) what += " [sender by " + std::string(attribution_name(a.rule)) + "]";
    title(r.entry, what);
    out_ += "<line";
    // Both ends stop 6 pixels short of the lanes, just clear of the coordinator bar, which reaches
    // 5 to each side. From x 171 to 321 the line runs from 177 to 315, and the other way round
    // from 315 to 177.
    attr("x1", x1 + dir * 6);
    attr("x2", x2 - dir * 6);
    attr("y1", y);
    attr("y2", y);
    out_ += " marker-end=\"url(#head-";
    out_ += cls;
    out_ += ")\"/>";
    if (a.kind != bully::Kind::SYNC || gap_ >= 110) {
      out_ += "<text";
      attr("x", (x1 + x2) / 2);
      attr("y", y - 4);
      out_ += " text-anchor=\"middle\">";
      out_ += a.kind == bully::Kind::SYNC ? "heartbeat" : bully::to_text(a.kind);
      out_ += "</text>";
    }
    out_ += "</g>\n";
  }

  void mark(std::size_t k) {
    const Row& r = dg_.rows[k];
    const int x = x_of(r.node);
    const int y = mid(k);
    const std::string label = mark_label(m_, r);
    // The "m-" class carries the filter group, shared by several kinds, and the "x-" class the
    // kind itself.
    const std::string klass = "mark m-" + std::string(group_of_mark(r.mark)) + " x-" + std::string(mark_class(r.mark));
    row_open(klass.c_str(), mark_class(r.mark), k);
    attr("data-node", r.node);
    out_ += '>';
    title(r.entry, "node " + std::to_string(r.node) + ": " + label);
    // Cycles and stops are plain shapes that fit their low rows; the other kinds get a sign and a
    // label from glyph().
    switch (r.mark) {
      case MarkKind::cycle:
        out_ += "<line";
        attr("x1", x - 7);
        attr("x2", x + 7);
        attr("y1", y);
        attr("y2", y);
        out_ += "/>";
        break;
      case MarkKind::stop:
        out_ += "<circle r=\"3.5\"";
        attr("cx", x);
        attr("cy", y);
        out_ += "/><text";
        attr("x", x + 8);
        attr("y", y + 4);
        out_ += ">stop</text>";
        break;
      default: glyph(r.mark, x, y, label);
    }
    out_ += "</g>\n";
  }

  void glyph(MarkKind kind, int x, int y, const std::string& label) {
    // Written before the text, so that the circle lies behind the sign.
    if (kind == MarkKind::detect) {
      out_ += "<circle r=\"7\"";
      attr("cx", x);
      attr("cy", y);
      out_ += "/>";
    }
    out_ += "<text class=\"g\"";
    attr("x", x);
    attr("y", y + 5);
    out_ += " text-anchor=\"middle\">";
    out_ += mark_glyph(kind);
    out_ += "</text><text";
    attr("x", x + 10);
    attr("y", y + 4);
    out_ += '>';
    text(label);
    out_ += "</text>";
  }

  // A departure or a break: a line across the diagram at the row the entry
  // leads to, its number or the properties in the clock column.
  void story_mark(const char* cls, std::size_t entry, const std::string& label, const std::string& words,
                  const std::string& properties, int x, int top, int end) {
    // An entry after the last row falls at the bottom, which the test below would reject in the
    // last piece. One pixel higher it still lands there: with a bottom of 68 the line is drawn at
    // 67.
    const int y = std::min(y_of_entry(entry), bottom_ - 1);
    // Each piece offers every mark and this test picks its own. As the end is exclusive, a mark on
    // the border of two pieces is drawn once, in the lower one.
    if (y < top || y >= end) return;
    out_ += "<g class=\"story ";
    out_ += cls;
    out_ += '"';
    attr("data-entry", std::int64_t(entry));
    if (!properties.empty()) {
      out_ += " data-property=\"";
      text(properties);
      out_ += '"';
    }
    out_ += "><title>";
    text(words);
    out_ += "</title><line x1=\"0\"";
    attr("x2", width_);
    attr("y1", y);
    attr("y2", y);
    out_ += "/><text";
    attr("x", x);
    attr("y", y + 11);
    out_ += '>';
    text(label);
    out_ += "</text></g>\n";
  }

  void story_marks(int top, int end) {
    if (!story_) return;
    for (std::size_t i = 0; i < story_->departures.size(); ++i) {
      const Story::Mark& d = story_->departures[i];
      // Numbered from 1, like the ordered list in the page's story. The label starts at x 4 and
      // that of a break at 34, which keeps the departure's sign clear when both fall on one row.
      story_mark("departure", d.entry, "\u25C6 " + std::to_string(i + 1), d.words, "", 4, top, end);
    }
    // The properties that broke at one entry share a mark.
    std::vector<Story::Mark> breaks = story_->breaks;
    // Brings equal entries together for the grouping below; being stable, it keeps the story's
    // order among them.
    std::stable_sort(breaks.begin(), breaks.end(), [](const auto& a, const auto& b) { return a.entry < b.entry; });
    // The loop header has no step, because i jumps to the end of each group. Breaks at entries 10,
    // 10 and 25 give two marks, the first with both property names, separated by a space, and one
    // line of words for each.
    for (std::size_t i = 0; i < breaks.size();) {
      std::size_t j = i;
      std::string names, words;
      for (; j < breaks.size() && breaks[j].entry == breaks[i].entry; ++j) {
        names += (names.empty() ? "" : " ") + breaks[j].property;
        words += (words.empty() ? "" : "\n") + breaks[j].property + ": " + breaks[j].words;
      }
      story_mark("broke", breaks[i].entry, "\u2716 " + names, words, names, 34, top, end);
      i = j;
    }
  }
};

}  // namespace

// The page's legend shows the same signs. Stops and cycles return nothing because mark() draws
// them as shapes.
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
    case MarkKind::stop:
    case MarkKind::cycle: return "";
  }
  return "";
}

// `story` may be null, and the diagram then has no story marks. The folds have to come from the
// same `dg`, since they refer to its rows by index.
std::string diagram_html(const RunModel& m, const Diagram& dg, const std::vector<Fold>& folds, const Story* story) {
  return Writer(m, dg, folds, story).render();
}

}  // namespace trace
