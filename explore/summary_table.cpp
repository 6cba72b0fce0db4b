/*
 * Turns a summary into the text printed for a reader: a headline, two aligned tables, the
 * sentences on certainty, and the violations with commands to replay them. table_text drives the
 * rest; each table function builds column heads and rows of ready-made strings, and render alone
 * decides widths and padding. Nothing is shared between calls but the constant list of message
 * kinds, so every function works from its arguments. Column heads and cells are pushed in separate
 * places and matched by position only, so a change to one needs the same change to the other.
 */
#include "summary_table.hpp"

#include "duration_text.hpp"
#include "plural.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace bully::explore {
namespace {

// The order matters: time_table makes one head per kind from this list and fills the cells by
// walking Row::messages, so the two must agree in order and length.
constexpr std::array<Kind, 5> kKinds{Kind::ELECT, Kind::ACK, Kind::VICTORY, Kind::SYNC, Kind::STOP};

// "random", "fifo", "delays 2", "pct 3".
std::string schedule_label(const Setup& s) {
  // Only delays and pct are labelled with a depth; for the other policies the name stands alone.
  std::string out = policy_name(s.schedule);
  if (s.schedule == Policy::delays || s.schedule == Policy::pct) out += " " + std::to_string(s.depth);
  return out;
}

// A table whose columns may share a title over them (a group), with the
// title's line above the column heads.
struct Column {
  std::string group;  // a title over this column and its neighbours of the same group
  std::string head;
  // Numbers line up on the right by default, and the columns built from just a group and a head
  // rely on it.
  bool left = false;
};

// Works in two passes: widths are settled over the heads, all cells and the group titles before
// any text is written. Each row must have at least as many cells as there are columns, since cells
// are read by column index without a check.
std::string render(std::vector<Column> columns, const std::vector<std::vector<std::string>>& rows) {
  const std::size_t n = columns.size();
  std::vector<std::size_t> width(n);
  for (std::size_t c = 0; c < n; ++c) {
    width[c] = columns[c].head.size();
    for (const auto& r : rows) width[c] = std::max(width[c], r[c].size());
  }
  // Spans of equal groups; a title wider than its columns widens the last one.
  struct Span {
    std::size_t from, to;
  };
  std::vector<Span> spans;
  for (std::size_t c = 0; c < n;) {
    // A column without a group stays a span of its own, even beside another such column, because
    // an empty group never extends the span.
    std::size_t e = c + 1;
    while (e < n && !columns[c].group.empty() && columns[e].group == columns[c].group) ++e;
    spans.push_back({c, e});
    c = e;
  }
  const auto span_width = [&](const Span& s) {
    // Counts the two spaces between neighbouring columns too: widths 4, 6 and 3 give 2 * 2 + 13 =
    // 17.
    std::size_t w = 2 * (s.to - s.from - 1);
    for (std::size_t c = s.from; c < s.to; ++c) w += width[c];
    return w;
  };
  // A title over several columns stands between dashes ("-- title --") so its
  // reach shows; when it is wider than its columns they share the difference.
  for (const Span& s : spans) {
    // The 6 is room for "-- " before and " --" after the title. A title over a single column gets
    // no dashes and needs only its own length.
    const std::size_t need = columns[s.from].group.size() + (s.to - s.from > 1 ? 6 : 0);
    // Widens one column at a time from the last to the first, then round again. "live coordinators
    // at end" has 24 characters and needs 30; over columns of widths 1, 1, 1 and 2, which span 11,
    // the 19 missing are dealt out to give 5, 6, 6 and 7.
    for (std::size_t w = span_width(s), c = s.to; w < need; ++w) {
      c = c == s.from ? s.to - 1 : c - 1;
      ++width[c];
    }
  }
  const auto cell = [&](std::string& line, std::size_t c, const std::string& text) {
    if (c > 0) line += "  ";
    // The subtraction is unsigned, so it depends on the widths above covering the longest head and
    // cell of the column.
    const std::string pad(width[c] - text.size(), ' ');
    line += columns[c].left ? text + pad : pad + text;
  };
  std::string out, line;
  for (const Span& s : spans) {
    if (!line.empty()) line += "  ";
    const std::size_t w = span_width(s);
    const std::string& title = columns[s.from].group;
    const char fill = s.to - s.from > 1 ? '-' : ' ';
    // An odd remainder puts the extra fill character on the right, as the part after the title
    // takes whatever is left of the width.
    const std::size_t before = (w - title.size()) / 2;
    std::string t = title.empty() ? std::string(w, ' ')
                                  : std::string(before, fill) + title + std::string(w - before - title.size(), fill);
    // Opens a gap between the dashes and the title. A dashed span has at least 6 characters to
    // spare, so before is 3 or more and both positions lie inside the string.
    if (fill == '-') t[before - 1] = t[before + title.size()] = ' ';
    line += t;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line + '\n';
  line.clear();
  for (std::size_t c = 0; c < n; ++c) cell(line, c, columns[c].head);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out += line + '\n';
  for (const auto& r : rows) {
    line.clear();
    for (std::size_t c = 0; c < n; ++c) cell(line, c, r[c]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

// Must match config_cells in number and order; both tables begin with these four columns.
std::vector<Column> config_columns() {
  return {{"", "nodes", false}, {"", "switches", true}, {"", "schedule", true}, {"", "timeout", false}};
}

std::vector<std::string> config_cells(const Setup& s) {
  return {std::to_string(s.config.num_nodes), switches_label(s), schedule_label(s), duration_text(s.config.timeout)};
}

std::string seeds_text(const std::vector<SeedInterval>& seeds) {
  if (seeds.empty()) return "no seeds";
  std::string out;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    // Reached only when there is a fifth interval, so up to four are listed in full; six intervals
    // end in "and 2 more ranges".
    if (i == 4) return out + " and " + std::to_string(seeds.size() - 4) + " more ranges";
    if (i > 0) out += ", ";
    out += std::to_string(seeds[i].first);
    if (seeds[i].last != seeds[i].first) out += ".." + std::to_string(seeds[i].last);
  }
  return out;
}

// The settings every row shares (a configuration's other fields), written
// once above the tables; a field that differs between rows says so.
std::string common_settings(const Summary& s) {
  // Needs at least one row; headline returns early for an empty summary before calling this.
  const Setup& f = s.rows.front().setup;
  // Comparing each row with the first is enough to show that they all agree on the field.
  const auto all = [&](auto field) {
    return std::all_of(s.rows.begin(), s.rows.end(), [&](const Row& r) { return field(r.setup) == field(f); });
  };
  const auto dur = [&](const char* name, auto field) {
    return std::string(name) + " " + (all(field) ? duration_text(field(f)) : "(varies)");
  };
  std::string out = dur("sync", [](const Setup& x) { return x.config.sync_interval; }) + ", " +
                    dur("delay", [](const Setup& x) { return x.config.failure_delay; }) + ", " +
                    dur("simulated time per run", [](const Setup& x) { return x.run_for; }) + ", event cap " +
                    (all([](const Setup& x) { return x.event_cap; }) ? std::to_string(f.event_cap) : "(varies)");
  // The two costs are mentioned as soon as one row has a cost other than zero, and left out when
  // they are zero throughout.
  const bool costs = std::any_of(s.rows.begin(), s.rows.end(), [](const Row& r) {
    return r.setup.event_cost.count() != 0 || r.setup.hand_over_cost.count() != 0;
  });
  if (costs)
    out += ", " + dur("event cost", [](const Setup& x) { return x.event_cost; }) + ", " +
           dur("hand-over cost", [](const Setup& x) { return x.hand_over_cost; });
  // True when at least one row has crashes: either the first has, or some row differs from a first
  // row with none.
  if (f.config.crashes != 0 || !all([](const Setup& x) { return x.config.crashes; })) {
    // The printed span runs from the failure delay to the delay plus the crash window, so count,
    // window and delay must all be shared. A delay of 2s and a window of 3s read as from 2s to 5s.
    if (all([](const Setup& x) { return x.config.crashes; }) && all([](const Setup& x) { return crash_window(x); }) &&
        all([](const Setup& x) { return x.config.failure_delay; }))
      out += ", crashes " + std::to_string(f.config.crashes) + " at random from " +
             duration_text(f.config.failure_delay) + " to " + duration_text(f.config.failure_delay + crash_window(f));
    else
      out += ", crashes (varies)";
  }
  if (const std::string off = mends_off(f.config.mends); !off.empty())
    out += ", without " + (all([](const Setup& x) { return mends_off(x.config.mends); }) ? off : "(varies)");
  return out;
}

}  // namespace

std::string switches_label(const Setup& s) {
  std::string out;
  // The calls below fix the order of the names, so the same switches give the same label in every
  // row. The names are spelled out in the legend of table_text, which must change with them.
  const auto add = [&](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += '+';
    out += name;
  };
  const Config& c = s.config;
  add(c.fail_coordinator, "fc");
  add(c.fail_worker, "fw");
  add(c.fail_coor_during_broadcasting, "fcv");
  add(c.fail_worker_during_broadcasting, "fwv");
  return out.empty() ? "none" : out;
}

std::string mean_text(std::uint64_t sum, std::uint64_t runs) {
  if (runs == 0) return "-";
  const double m = static_cast<double>(sum) / static_cast<double>(runs);
  char t[40];
  // The decimals shrink as the value grows: 7 over 3 gives "2.33", 250 over 4 gives "62.5". From
  // 1000 on the whole part is kept in full, so 12346 over 10 gives "1235".
  std::snprintf(t, sizeof t, m < 10 ? "%.2f" : m < 1000 ? "%.1f" : "%.0f", m);
  return t;
}

std::string short_duration(std::int64_t ns) {
  // Formats the magnitude and puts the sign in front. The smallest value has no positive
  // counterpart, so it is moved up by one before negating, a nanosecond that the rounding
  // swallows.
  if (ns < 0)
    return std::string("-").append(short_duration(ns == std::numeric_limits<std::int64_t>::min() ? -(ns + 1) : -ns));
  // Finds the power of ten that leaves at most four digits: 6512345678 ns stops at a scale of
  // 1000000 with 6512, which is shown as 6.512s.
  std::int64_t scale = 1;
  while (ns / scale >= 10'000) scale *= 10;
  std::int64_t r = ns / scale;
  // Without the test on scale, a value under 10000 would gain one, because at scale 1 both the
  // remainder and half the scale are 0. Rounding 9999 up to 10000 does no harm, as the added digit
  // is a zero.
  if (ns % scale >= scale / 2 && scale > 1) ++r;  // half up
  return duration_text(Duration(r > std::numeric_limits<std::int64_t>::max() / scale ? ns : r * scale));
}

std::string schedule_text(Policy p) { return policy_name(p); }

// Under delays the rows come from one seed explored through different choices, so the choices tell
// the runs apart; elsewhere the seed does.
std::string first_run_text(const Row& r, const PropertyCount& v) {
  if (r.setup.schedule != Policy::delays) return "first seed " + std::to_string(v.first_seed);
  return "first schedule " +
         (v.first_choices.empty() ? std::string("with no choice made") : choices_text(v.first_choices));
}

std::string replay_options(const Row& r, const PropertyCount& v) {
  std::string o = setup_options(r.setup) + " -replay " + std::to_string(v.first_seed);
  // A first schedule without choices is replayed from the seed alone, so the option is left out
  // rather than given an empty value.
  if (r.setup.schedule == Policy::delays && !v.first_choices.empty()) o += " -choices " + choices_text(v.first_choices);
  return o;
}

std::string nodes_text(const Setup& s) {
  return plural(static_cast<std::uint64_t>(s.config.num_nodes), "node", "nodes");
}

// Rows with nothing to say are skipped, and the heading appears only if some row is left.
std::string sure_text(const Summary& s) {
  std::string out;
  for (const Row& r : s.rows) {
    const std::string sure = sure_sentence(r);
    if (sure.empty()) continue;
    out += "  " + nodes_text(r.setup) + ", " + switches_label(r.setup) + ", " + schedule_label(r.setup) + ", timeout " +
           duration_text(r.setup.config.timeout) + ": " + sure + "\n";
  }
  return out.empty() ? out : "How sure:\n" + out;
}

std::string replay_line(const Row& r, const PropertyCount& v) { return "bully-explore " + replay_options(r, v); }

std::string sure_sentence(const Row& r) {
  // Collects the names of the properties that no run of this row broke; the claims below are made
  // for these alone.
  std::string unbroken;
  for (int p = 0; p < property_count; ++p)
    if (r.violations[static_cast<std::size_t>(p)].runs == 0)
      unbroken += (unbroken.empty() ? "" : ", ") + std::string(property_name(static_cast<Property>(p)));
  std::string line;
  // Delays enumerates schedules instead of sampling them, so it reports coverage and no
  // statistical bound. Such a row always gets a sentence, even when every property was broken.
  if (r.setup.schedule == Policy::delays) {
    if (r.exhausted())
      line += "every schedule within " + plural(r.setup.depth, "delay", "delays") + " was run, " +
              plural(r.runs, "schedule", "schedules");
    else if (r.capped)
      line += "-runs cut the enumeration after " + plural(r.runs, "schedule", "schedules") +
              ": not every schedule within " + plural(r.setup.depth, "delay", "delays") + " was run";
    else
      line += plural(r.runs, "schedule", "schedules") + ", in " + std::to_string(r.shards_done.size()) + " of " +
              plural(r.shard_count, "shard", "shards") + ": merge the others to have them all";
    if (!unbroken.empty()) line += "; none broke " + unbroken;
  } else if (r.runs > 0 && r.runs <= 3 && !unbroken.empty()) {
    // The rule of three bounds nothing below 100 % until a fourth run.
    line += "no run of " + std::to_string(r.runs) + " broke " + unbroken +
            ": too few runs to bound how often each breaks (4 or more give a bound at 95 % confidence)";
  } else if (r.runs > 0 && !unbroken.empty()) {
    char rate[64];
    // Three over the number of runs, as a percentage with three significant digits: 700 runs give
    // 300 / 700, printed as 0.429.
    std::snprintf(rate, sizeof rate, "%.3g", 300.0 / static_cast<double>(r.runs));
    line += "no run of " + std::to_string(r.runs) + " broke " + unbroken +
            ": with 95 % confidence, each breaks in fewer than 3/" + std::to_string(r.runs) + " (" + rate +
            " %) of runs";
  }
  // Still empty for a sampled row with no runs, or with every property broken, which sure_text
  // takes as a row to skip.
  return line;
}

std::string seeds_of(const Summary& s) {
  if (s.rows.empty()) return "none";
  const bool same = std::all_of(s.rows.begin(), s.rows.end(), [&](const Row& r) { return r.seeds == s.rows[0].seeds; });
  return same ? seeds_text(s.rows[0].seeds) : "differ between configurations";
}

std::string headline(const Summary& s) {
  // Also keeps common_settings from reading the first row of an empty list.
  if (s.rows.empty()) return "No configuration.\n";
  std::uint64_t total = 0;
  for (const Row& r : s.rows) total += r.runs;
  return plural(total, "run", "runs") + " in " + plural(s.rows.size(), "configuration", "configurations") + "; seeds " +
         seeds_of(s) + "\n" + common_settings(s) + "\n" +
         (s.builds.size() > 1 ? "runs made by the builds " + builds_text(s.builds) + "\n" : "");
}

namespace {

// How the runs ended: the live coordinators, and the workers that named another.
std::string ended_table(const Summary& s) {
  auto cols = config_columns();
  cols.push_back({"", "runs"});
  // One head for each entry of live_coordinators, which the loop over the rows below pushes in the
  // same order.
  for (const char* h : {"0", "1", "2", "3+"}) cols.push_back({"live coordinators at end", h});
  cols.push_back({"the one is", "highest"});
  cols.push_back({"workers elsewhere", "runs"});
  cols.push_back({"workers elsewhere", "per run"});
  std::vector<std::vector<std::string>> cells;
  for (const Row& r : s.rows) {
    auto c = config_cells(r.setup);
    c.push_back(std::to_string(r.runs));
    for (const std::uint64_t n : r.live_coordinators) c.push_back(std::to_string(n));
    c.push_back(std::to_string(r.coordinator_is_highest));
    c.push_back(std::to_string(r.runs_with_workers_elsewhere));
    // The mean is over all runs of the row, not just those with workers elsewhere: 50 such workers
    // in 100 runs show as 0.50, however few runs they came from.
    c.push_back(mean_text(r.workers_elsewhere, r.runs));
    cells.push_back(std::move(c));
  }
  return "How the runs ended (runs in each column)\n" + render(cols, cells) + "\n";
}

// The time and work of the runs: take-overs, settle times, events and messages.
std::string time_table(const Summary& s) {
  auto cols = config_columns();
  for (const char* h : {"runs", "median", "p99", "max"}) cols.push_back({"failure to last take-over", h});
  for (const char* h : {"median", "max", "bound"}) cols.push_back({"settled", h});
  cols.push_back({"per run", "events"});
  for (const Kind k : kKinds) cols.push_back({"per run", std::string(to_text(k))});
  cols.push_back({"cut", "off"});
  std::vector<std::vector<std::string>> cells;
  for (const Row& r : s.rows) {
    auto c = config_cells(r.setup);
    // The take-over figures cover only the runs counted here, which can be fewer than the row's
    // runs. With none, the three cells show a dash, and neither percentile nor rbegin is applied
    // to an empty collection.
    const std::uint64_t n = r.takeover_runs();
    c.push_back(std::to_string(n));
    c.push_back(n ? short_duration(percentile(r.takeover, 50)) : "-");
    c.push_back(n ? short_duration(percentile(r.takeover, 99)) : "-");
    // The collection is ordered by duration, so its last key is the longest take-over.
    c.push_back(n ? short_duration(r.takeover.rbegin()->first) : "-");
    c.push_back(r.settled_known && !r.settled.empty() ? short_duration(percentile(r.settled, 50)) : "-");
    // The maximum has a field of its own, so it can be shown even where the median has to be a
    // dash.
    c.push_back(short_duration(r.settled_max_ns));
    const Promise p = promise(r.setup);
    // Either mark can appear without the other, or both together as "ends*"; table_text adds the
    // line explaining each one only when some row carries it.
    c.push_back((p.bounded ? short_duration(p.settle_bound.count()) : std::string("ends")) +
                (p.normal_judged ? "" : "*"));
    c.push_back(mean_text(r.events, r.runs));
    for (const std::uint64_t m : r.messages) c.push_back(mean_text(m, r.runs));
    c.push_back(std::to_string(r.cut_off));
    cells.push_back(std::move(c));
  }
  // Ends without a blank line, unlike the first table, so that the legends follow directly
  // beneath.
  return "Time and work (simulated)\n" + render(cols, cells);
}

}  // namespace

std::string table_text(const Summary& s) {
  if (s.rows.empty()) return headline(s);
  std::string out = headline(s) + "\n" + ended_table(s) + time_table(s);
  const bool any_switch = std::any_of(s.rows.begin(), s.rows.end(), [](const Row& r) {
    const Config& c = r.setup.config;
    return c.fail_coordinator || c.fail_worker || c.fail_coor_during_broadcasting || c.fail_worker_during_broadcasting;
  });
  if (any_switch) out += "switches: fc -failcoor, fw -failworker, fcv -failcoorvic, fwv -failworkervic\n";
  const auto any = [&](auto pred) { return std::any_of(s.rows.begin(), s.rows.end(), pred); };
  if (any([](const Row& r) { return !promise(r.setup).bounded; }))
    out +=
        "ends: a whole victory broadcast, or the interval with one heartbeat cycle, does not fit in the time-out; "
        "such runs are judged only by how they end\n";
  if (any([](const Row& r) { return !promise(r.setup).normal_judged; }))
    out += "*: \"normal\" is not judged: the time-out is not longer than the interval plus one heartbeat cycle\n";

  out += '\n' + sure_text(s);
  // The verdict comes from exit_status rather than a count made here, so the text cannot disagree
  // with that function about a clean result.
  if (exit_status(s) == 0) {
    out += "No property was violated.\n";
    return out;
  }
  out += "Properties violated:\n";
  for (const Row& r : s.rows) {
    for (int p = 0; p < property_count; ++p) {
      const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
      // One entry for each pair of row and broken property, so a configuration that broke two
      // properties is listed twice, each time with its own first run and replay command.
      if (v.runs == 0) continue;
      out += "  " + std::string(property_name(static_cast<Property>(p))) + " in " + std::to_string(v.runs) + " of " +
             plural(r.runs, "run", "runs") + " of " + nodes_text(r.setup) + ", " + switches_label(r.setup) + ", " +
             schedule_label(r.setup) + ", timeout " + duration_text(r.setup.config.timeout) + "; " +
             first_run_text(r, v) + (v.detail.empty() ? "" : ": " + v.detail) + "\n";
      out += "    replay: " + replay_line(r, v) + "\n";
    }
  }
  return out;
}

}  // namespace bully::explore
