#include "summary.hpp"

#include "duration_text.hpp"
#include "json.hpp"
#include "json_string.hpp"
#include "plural.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace bully::explore {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<Kind, 5> kKinds{Kind::ELECT, Kind::ACK, Kind::VICTORY, Kind::SYNC, Kind::STOP};

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

void count_violation(PropertyCount& p, std::uint64_t runs, std::uint64_t seed, const std::string& detail,
                     const Choices& choices, std::uint64_t order, bool by_choices) {
  if (runs == 0) return;
  if (p.runs == 0 || (by_choices ? enumerated_before(choices, p.first_choices) : seed < p.first_seed)) {
    p.first_seed = seed;
    p.detail = detail;
    p.first_choices = choices;
    p.first_index = order;
  }
  p.runs += runs;
}

// The union of two interval lists; throws MergeError when they share a seed.
std::vector<SeedInterval> seed_union(const std::vector<SeedInterval>& a, const std::vector<SeedInterval>& b) {
  std::vector<SeedInterval> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<SeedInterval> out;
  for (const SeedInterval& s : all) {
    if (!out.empty() && s.first <= out.back().last)
      throw MergeError("seed " + std::to_string(s.first) + " is in both summaries");
    if (!out.empty() && out.back().last != kMaxU64 && out.back().last + 1 == s.first)
      out.back().last = s.last;
    else
      out.push_back(s);
  }
  return out;
}

unsigned __int128 seed_count(const std::vector<SeedInterval>& seeds) {
  unsigned __int128 n = 0;
  for (const auto& s : seeds) n += static_cast<unsigned __int128>(s.last - s.first) + 1;
  return n;
}

// "random", "fifo", "delays 2", "pct 3".
std::string schedule_label(const Setup& s) {
  std::string out = policy_name(s.schedule);
  if (s.schedule == Policy::delays || s.schedule == Policy::pct) out += " " + std::to_string(s.depth);
  return out;
}

// A table whose columns may share a title over them (a group), with the
// title's line above the column heads.
struct Column {
  std::string group;  // a title over this column and its neighbours of the same group
  std::string head;
  bool left = false;
};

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
    std::size_t e = c + 1;
    while (e < n && !columns[c].group.empty() && columns[e].group == columns[c].group) ++e;
    spans.push_back({c, e});
    c = e;
  }
  const auto span_width = [&](const Span& s) {
    std::size_t w = 2 * (s.to - s.from - 1);
    for (std::size_t c = s.from; c < s.to; ++c) w += width[c];
    return w;
  };
  // A title over several columns stands between dashes ("-- title --") so its
  // reach shows; when it is wider than its columns they share the difference.
  for (const Span& s : spans) {
    const std::size_t need = columns[s.from].group.size() + (s.to - s.from > 1 ? 6 : 0);
    for (std::size_t w = span_width(s), c = s.to; w < need; ++w) {
      c = c == s.from ? s.to - 1 : c - 1;
      ++width[c];
    }
  }
  const auto cell = [&](std::string& line, std::size_t c, const std::string& text) {
    if (c > 0) line += "  ";
    const std::string pad(width[c] - text.size(), ' ');
    line += columns[c].left ? text + pad : pad + text;
  };
  std::string out, line;
  for (const Span& s : spans) {
    if (!line.empty()) line += "  ";
    const std::size_t w = span_width(s);
    const std::string& title = columns[s.from].group;
    const char fill = s.to - s.from > 1 ? '-' : ' ';
    const std::size_t before = (w - title.size()) / 2;
    std::string t = title.empty() ? std::string(w, ' ')
                                  : std::string(before, fill) + title + std::string(w - before - title.size(), fill);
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
  const Setup& f = s.rows.front().setup;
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
  const bool costs = std::any_of(s.rows.begin(), s.rows.end(), [](const Row& r) {
    return r.setup.event_cost.count() != 0 || r.setup.hand_over_cost.count() != 0;
  });
  if (costs)
    out += ", " + dur("event cost", [](const Setup& x) { return x.event_cost; }) + ", " +
           dur("hand-over cost", [](const Setup& x) { return x.hand_over_cost; });
  if (f.config.crashes != 0 || !all([](const Setup& x) { return x.config.crashes; })) {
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

// ---- JSON -----------------------------------------------------------------

std::string ns_json(Duration d) { return std::to_string(d.count()); }

Duration duration_of(const json::Value& v, std::string_view key) {
  const std::int64_t ns = v.at(key).i64();
  if (ns < 0) throw MergeError("\"" + std::string(key) + "\" is negative");
  return Duration(ns);
}

// The election messages per run, a line of its own.
std::string per_run_json(const Row& r) {
  std::string o = "      \"messages_per_run\": {";
  for (std::size_t k = 0; k < r.per_run.size(); ++k) {
    o += (k ? "], \"" : "\"") + std::string(to_text(kKinds[k])) + "\": [";
    bool first = true;
    for (const auto& [count, runs] : r.per_run[k]) {
      o += (first ? "[" : ", [") + std::to_string(count) + ", " + std::to_string(runs) + "]";
      first = false;
    }
  }
  return o + "]},\n";
}

// Reads what per_run_json wrote; it must add up to the row's runs and messages.
void per_run_of(const json::Value& v, Row& r) {
  const json::Value* per_run = v.find("messages_per_run");
  r.per_run_known = per_run != nullptr;
  if (!per_run) return;
  for (std::size_t k = 0; k < r.per_run.size(); ++k) {
    unsigned __int128 runs = 0, messages = 0;
    for (const json::Value& pair : per_run->at(to_text(kKinds[k])).array()) {
      if (pair.array().size() != 2) throw MergeError("a messages-per-run entry is not [messages, runs]");
      const std::uint64_t count = pair.items[0].u64(), n = pair.items[1].u64();
      if (n == 0 || r.per_run[k].contains(count)) throw MergeError("a messages-per-run entry is empty or repeated");
      r.per_run[k][count] = n;
      runs += n;
      messages += static_cast<unsigned __int128>(count) * n;
    }
    if (runs != r.runs || messages != r.messages[k])
      throw MergeError("its messages per run do not add up to its runs and messages");
  }
}

// A row in the shape of summaries of `format`.
std::string row_json(const Row& r, int format) {
  const Setup& s = r.setup;
  const Config& c = s.config;
  std::string o = "    {\n";
  o += "      \"nodes\": " + std::to_string(c.num_nodes) + ", \"sync_ns\": " + ns_json(c.sync_interval) +
       ", \"timeout_ns\": " + ns_json(c.timeout) + ", \"delay_ns\": " + ns_json(c.failure_delay) + ",\n";
  const auto b = [](bool v) { return v ? "true" : "false"; };
  o += std::string("      \"failcoor\": ") + b(c.fail_coordinator) + ", \"failworker\": " + b(c.fail_worker) +
       ", \"failcoorvic\": " + b(c.fail_coor_during_broadcasting) +
       ", \"failworkervic\": " + b(c.fail_worker_during_broadcasting) + ",\n";
  // Fields written only where they differ from what a summary that lacks
  // them means, so that runs made before them are written as they were.
  if (s.depth != 0 || c.crashes != 0)
    o += "      \"depth\": " + std::to_string(s.depth) + ", \"crashes\": " + std::to_string(c.crashes) + ",\n";
  if (s.schedule == Policy::delays) {
    o += "      \"shard_count\": " + std::to_string(r.shard_count) + ", \"shards_done\": [";
    for (std::size_t i = 0; i < r.shards_done.size(); ++i) o += (i ? ", " : "") + std::to_string(r.shards_done[i]);
    o += std::string("], \"capped\": ") + b(r.capped) + ",\n";
  }
  o += std::string("      \"schedule\": \"") + policy_name(s.schedule) + "\", \"run_for_ns\": " + ns_json(s.run_for) +
       ", \"event_cost_ns\": " + ns_json(s.event_cost) + ", \"hand_over_cost_ns\": " + ns_json(s.hand_over_cost) +
       ", \"event_cap\": " + std::to_string(s.event_cap) + ", \"without\": " + json_quote(mends_off(c.mends)) + ",\n";
  o += "      \"seeds\": [";
  for (std::size_t i = 0; i < r.seeds.size(); ++i)
    o += (i ? ", [" : "[") + std::to_string(r.seeds[i].first) + ", " + std::to_string(r.seeds[i].last) + "]";
  o += "],\n";
  o += "      \"runs\": " + std::to_string(r.runs) + ", \"events\": " + std::to_string(r.events) +
       ", \"cut_off\": " + std::to_string(r.cut_off) + ", \"simulated_ns\": " + json::to_string(r.simulated_ns) + ",\n";
  o += "      \"live_coordinators\": [";
  for (std::size_t i = 0; i < 4; ++i) o += (i ? ", " : "") + std::to_string(r.live_coordinators[i]);
  o += "], \"coordinator_is_highest\": " + std::to_string(r.coordinator_is_highest) + ",\n";
  o += "      \"workers_elsewhere\": " + std::to_string(r.workers_elsewhere) +
       ", \"runs_with_workers_elsewhere\": " + std::to_string(r.runs_with_workers_elsewhere) + ",\n";
  o += "      \"messages\": {";
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    o += (i ? ", \"" : "\"") + std::string(to_text(kKinds[i])) + "\": " + std::to_string(r.messages[i]);
  o += "},\n";
  if (format >= 2 && r.per_run_known) o += per_run_json(r);
  o += "      \"failure_to_takeover_ns\": [";
  bool first = true;
  for (const auto& [ns, runs] : r.takeover) {
    o += (first ? "[" : ", [") + std::to_string(ns) + ", " + std::to_string(runs) + "]";
    first = false;
  }
  o += "],\n";
  o += "      \"settled_max_ns\": " + std::to_string(r.settled_max_ns);
  if (format < 2) {
    o += ",\n";
  } else {
    o += ", \"settled_ns\": ";
    if (r.settled_known) {
      o += "[";
      first = true;
      for (const auto& [ns, runs] : r.settled) {
        o += (first ? "[" : ", [") + std::to_string(ns) + ", " + std::to_string(runs) + "]";
        first = false;
      }
      o += "]";
    } else {
      o += "null";
    }
    o += ",\n";
    const Promise p = promise(s);
    o += "      \"settle_bound_ns\": " + ns_json(p.settle_bound) + ", \"bounded\": " + b(p.bounded) +
         ", \"normal_judged\": " + b(p.normal_judged) + ",\n";
  }
  o += "      \"violations\": {";
  first = true;
  for (int p = 0; p < property_count; ++p) {
    const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
    if (v.runs == 0) continue;
    o += std::string(first ? "" : ",") + "\n        " + json_quote(property_name(static_cast<Property>(p))) +
         ": {\"runs\": " + std::to_string(v.runs) + ", \"first_seed\": " + std::to_string(v.first_seed) +
         ", \"detail\": " + json_quote(v.detail) +
         (s.schedule == Policy::delays ? ", \"first_choices\": " + json_quote(choices_text(v.first_choices)) +
                                             ", \"first_index\": " + std::to_string(v.first_index)
                                       : "") +
         "}";
    first = false;
  }
  o += first ? "}\n" : "\n      }\n";
  o += "    }";
  return o;
}

// A histogram of [nanoseconds, runs] pairs; the runs it counts.
std::uint64_t histogram_of(const json::Value& v, std::map<std::int64_t, std::uint64_t>& into, const char* what) {
  std::uint64_t total = 0;
  for (const json::Value& pair : v.array()) {
    if (pair.array().size() != 2) throw MergeError(std::string("a ") + what + " entry is not [nanoseconds, runs]");
    const std::int64_t ns = pair.items[0].i64();
    const std::uint64_t runs = pair.items[1].u64();
    if (runs == 0 || into.contains(ns)) throw MergeError(std::string("a ") + what + " entry is empty or repeated");
    into[ns] = runs;
    total += std::min(runs, kMaxU64 - total);
  }
  return total;
}

Row row_of(const json::Value& v, int format) {
  Row r;
  r.format = format;
  Setup& s = r.setup;
  Config& c = s.config;
  c.num_nodes = v.at("nodes").i64();
  if (c.num_nodes < 1) throw MergeError("\"nodes\" is less than 1");
  c.sync_interval = duration_of(v, "sync_ns");
  c.timeout = duration_of(v, "timeout_ns");
  c.failure_delay = duration_of(v, "delay_ns");
  c.fail_coordinator = v.at("failcoor").boolean_value();
  c.fail_worker = v.at("failworker").boolean_value();
  c.fail_coor_during_broadcasting = v.at("failcoorvic").boolean_value();
  c.fail_worker_during_broadcasting = v.at("failworkervic").boolean_value();
  const std::string& schedule = v.at("schedule").string_value();
  const Policy policies[] = {Policy::fifo, Policy::random, Policy::delays, Policy::pct};
  const auto* policy =
      std::find_if(std::begin(policies), std::end(policies), [&](Policy p) { return schedule == policy_name(p); });
  if (policy == std::end(policies)) throw MergeError("unknown schedule " + json_quote(schedule));
  s.schedule = *policy;
  // What -depth and -crashes take, so that the row's replay line reads back
  // as its configuration.
  std::uint64_t depth = 0;
  if (const json::Value* d = v.find("depth")) depth = d->u64();
  const bool systematic = s.schedule == Policy::delays || s.schedule == Policy::pct;
  if (systematic ? depth < 1 || depth > 64 : depth != 0)
    throw MergeError(systematic ? "\"depth\" of a " + schedule + " schedule is not 1 to 64"
                                : "\"depth\" goes with the delays and pct schedules only");
  s.depth = static_cast<std::uint32_t>(depth);
  if (const json::Value* crashes = v.find("crashes")) c.crashes = crashes->i64();
  if (c.crashes < 0 || c.crashes > 1000) throw MergeError("\"crashes\" is not 0 to 1000");
  if (s.schedule == Policy::delays) {
    r.shard_count = v.at("shard_count").u64();
    for (const json::Value& k : v.at("shards_done").array()) r.shards_done.push_back(k.u64());
    r.capped = v.at("capped").boolean_value();
    if (r.shard_count == 0 || r.shards_done.empty() ||
        std::any_of(r.shards_done.begin(), r.shards_done.end(),
                    [&](std::uint64_t k) { return k < 1 || k > r.shard_count; }))
      throw MergeError("its shards are out of range");
  }
  s.run_for = duration_of(v, "run_for_ns");
  s.event_cost = duration_of(v, "event_cost_ns");
  s.hand_over_cost = duration_of(v, "hand_over_cost_ns");
  s.event_cap = v.at("event_cap").u64();
  // Its replay line must read back: -max-events takes at most this.
  if (s.event_cap > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw MergeError("\"event_cap\" is more than -max-events takes");
  const std::optional<Mends> mends = mends_without(v.at("without").string_value());
  if (!mends) throw MergeError("\"without\" names an unknown mend");
  c.mends = *mends;

  for (const json::Value& pair : v.at("seeds").array()) {
    if (pair.array().size() != 2) throw MergeError("a seed range is not [first, last]");
    const SeedInterval i{pair.items[0].u64(), pair.items[1].u64()};
    if (i.first > i.last) throw MergeError("a seed range ends before it starts");
    if (!r.seeds.empty() && (i.first <= r.seeds.back().last || r.seeds.back().last + 1 == i.first))
      throw MergeError("seed ranges out of order");
    r.seeds.push_back(i);
  }

  r.runs = v.at("runs").u64();
  r.events = v.at("events").u64();
  r.cut_off = v.at("cut_off").u64();
  r.simulated_ns = v.at("simulated_ns").u128();
  const auto& coordinators = v.at("live_coordinators").array();
  if (coordinators.size() != 4) throw MergeError("\"live_coordinators\" needs four counts");
  for (std::size_t i = 0; i < 4; ++i) r.live_coordinators[i] = coordinators[i].u64();
  r.coordinator_is_highest = v.at("coordinator_is_highest").u64();
  r.workers_elsewhere = v.at("workers_elsewhere").u64();
  r.runs_with_workers_elsewhere = v.at("runs_with_workers_elsewhere").u64();
  const json::Value& messages = v.at("messages");
  for (std::size_t i = 0; i < kKinds.size(); ++i) r.messages[i] = messages.at(to_text(kKinds[i])).u64();
  const std::uint64_t with_takeover = histogram_of(v.at("failure_to_takeover_ns"), r.takeover, "take-over");
  r.settled_max_ns = v.at("settled_max_ns").i64();
  if (r.settled_max_ns < 0) throw MergeError("\"settled_max_ns\" is negative");
  std::uint64_t with_settled = 0;
  r.settled_known = false;
  if (format >= 2) {
    if (const json::Value& settled = v.at("settled_ns"); settled.type != json::Value::Type::null) {
      with_settled = histogram_of(settled, r.settled, "settle time");
      r.settled_known = true;
      const std::int64_t longest = r.settled.empty() ? 0 : r.settled.rbegin()->first;
      if (longest != r.settled_max_ns) throw MergeError("its settle times do not end at \"settled_max_ns\"");
    }
    // The verdicts of its runs rest on these; another rule judged them.
    const Promise p = promise(s);
    if (duration_of(v, "settle_bound_ns") != p.settle_bound || v.at("bounded").boolean_value() != p.bounded ||
        v.at("normal_judged").boolean_value() != p.normal_judged)
      throw MergeError("its runs were judged by other bounds than this version's");
  }
  const json::Value& violations = v.at("violations");
  if (violations.type != json::Value::Type::object) throw MergeError("\"violations\" is not an object");
  for (const auto& [name, pv] : violations.members) {
    int p = 0;
    while (p < property_count && name != property_name(static_cast<Property>(p))) ++p;
    if (p == property_count ||
        (format < 2 && (p == static_cast<int>(Property::names) || p == static_cast<int>(Property::normal))))
      throw MergeError("unknown property " + json_quote(name));
    PropertyCount& c = r.violations[static_cast<std::size_t>(p)];
    c.runs = pv.at("runs").u64();
    c.first_seed = pv.at("first_seed").u64();
    c.detail = pv.at("detail").string_value();
    if (const json::Value* choices = pv.find("first_choices")) {
      const std::optional<Choices> list = parse_choices(choices->string_value());
      if (!list) throw MergeError("property \"" + name + "\" has a schedule that is no list of choices");
      c.first_choices = *list;
    }
    if (const json::Value* index = pv.find("first_index")) c.first_index = index->u64();
    if (c.runs == 0 || c.runs > r.runs) throw MergeError("property \"" + name + "\" has a count out of range");
  }

  // A file edited by hand or cut short must not pass for a real summary.
  unsigned __int128 ended = 0;
  for (const std::uint64_t n : r.live_coordinators) ended += n;
  if (s.schedule != Policy::delays && seed_count(r.seeds) != r.runs)
    throw MergeError("its seeds are not as many as its runs");
  if (ended != r.runs) throw MergeError("its live coordinator counts do not add up to its runs");
  if (r.coordinator_is_highest > r.live_coordinators[1] || r.cut_off > r.runs ||
      r.runs_with_workers_elsewhere > r.runs || with_takeover > r.runs || with_settled > r.runs)
    throw MergeError("its counts exceed its runs");
  if (format >= 2)
    per_run_of(v, r);
  else
    r.per_run_known = false;
  return r;
}

}  // namespace

std::string switches_label(const Setup& s) {
  std::string out;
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
  std::snprintf(t, sizeof t, m < 10 ? "%.2f" : m < 1000 ? "%.1f" : "%.0f", m);
  return t;
}

std::vector<SeedInterval> seed_block(std::uint64_t start, std::uint64_t count) {
  if (count == 0) return {};
  if (count - 1 <= kMaxU64 - start) return {{start, start + (count - 1)}};
  return {{0, start + (count - 1)}, {start, kMaxU64}};  // wraps past 2^64-1
}

void Row::add(const Outcome& o) {
  ++runs;
  events += o.events;
  cut_off += o.cut_off ? 1 : 0;
  simulated_ns += non_negative(o.simulated.count());
  ++live_coordinators[std::min<std::uint64_t>(non_negative(o.live_coordinators), 3)];
  coordinator_is_highest += o.coordinator_is_highest ? 1 : 0;
  workers_elsewhere += non_negative(o.workers_elsewhere);
  runs_with_workers_elsewhere += o.workers_elsewhere > 0 ? 1 : 0;
  for (std::size_t k = 0; k < messages.size(); ++k) messages[k] += o.messages[k];
  for (std::size_t k = 0; k < per_run.size(); ++k) ++per_run[k][o.messages[k]];
  if (o.failure_to_takeover) ++takeover[o.failure_to_takeover->count()];
  if (o.settled) {
    settled_max_ns = std::max(settled_max_ns, o.settled->count());
    ++settled[o.settled->count()];
  }
  for (int p = 0; p < property_count; ++p)
    if (o.violates(static_cast<Property>(p)))
      count_violation(violations[static_cast<std::size_t>(p)], 1, o.seed, o.details[static_cast<std::size_t>(p)],
                      o.choices, o.order, setup.schedule == Policy::delays);
}

void Row::add(const Row& other) {
  runs += other.runs;
  events += other.events;
  cut_off += other.cut_off;
  simulated_ns += other.simulated_ns;
  for (std::size_t i = 0; i < live_coordinators.size(); ++i) live_coordinators[i] += other.live_coordinators[i];
  coordinator_is_highest += other.coordinator_is_highest;
  workers_elsewhere += other.workers_elsewhere;
  runs_with_workers_elsewhere += other.runs_with_workers_elsewhere;
  for (std::size_t k = 0; k < messages.size(); ++k) messages[k] += other.messages[k];
  for (const auto& [ns, n] : other.takeover) takeover[ns] += n;
  settled_max_ns = std::max(settled_max_ns, other.settled_max_ns);
  for (const auto& [ns, n] : other.settled) settled[ns] += n;
  settled_known = settled_known && other.settled_known;
  if (!settled_known) settled.clear();
  for (std::size_t k = 0; k < per_run.size(); ++k)
    for (const auto& [count, n] : other.per_run[k]) per_run[k][count] += n;
  per_run_known = per_run_known && other.per_run_known;
  if (!per_run_known) per_run = {};
  for (std::size_t p = 0; p < violations.size(); ++p) {
    const PropertyCount& v = other.violations[p];
    count_violation(violations[p], v.runs, v.first_seed, v.detail, v.first_choices, v.first_index,
                    setup.schedule == Policy::delays);
  }
  capped = capped || other.capped;
}

bool Row::exhausted() const { return !capped && shard_count > 0 && shards_done.size() == shard_count; }

std::uint64_t Row::settled_runs() const {
  std::uint64_t n = 0;
  for (const auto& [ns, runs] : settled) n += runs;
  return n;
}

std::uint64_t Row::takeover_runs() const {
  std::uint64_t n = 0;
  for (const auto& [ns, runs] : takeover) n += runs;
  return n;
}

bool Row::violated() const {
  return std::any_of(violations.begin(), violations.end(), [](const PropertyCount& p) { return p.runs > 0; });
}

bool operator==(const Row& a, const Row& b) {
  return same_configuration(a.setup, b.setup) && a.format == b.format && a.seeds == b.seeds && a.runs == b.runs &&
         a.events == b.events && a.cut_off == b.cut_off && a.simulated_ns == b.simulated_ns &&
         a.live_coordinators == b.live_coordinators && a.coordinator_is_highest == b.coordinator_is_highest &&
         a.workers_elsewhere == b.workers_elsewhere && a.runs_with_workers_elsewhere == b.runs_with_workers_elsewhere &&
         a.messages == b.messages && a.takeover == b.takeover && a.settled_max_ns == b.settled_max_ns &&
         a.settled == b.settled && a.settled_known == b.settled_known && a.per_run == b.per_run &&
         a.per_run_known == b.per_run_known && a.violations == b.violations && a.shard_count == b.shard_count &&
         a.shards_done == b.shards_done && a.capped == b.capped;
}

bool same_configuration(const Setup& a, const Setup& b) {
  const Config& x = a.config;
  const Config& y = b.config;
  return x.num_nodes == y.num_nodes && x.sync_interval == y.sync_interval && x.timeout == y.timeout &&
         x.failure_delay == y.failure_delay && x.fail_coordinator == y.fail_coordinator &&
         x.fail_worker == y.fail_worker && x.fail_coor_during_broadcasting == y.fail_coor_during_broadcasting &&
         x.fail_worker_during_broadcasting == y.fail_worker_during_broadcasting &&
         mends_off(x.mends) == mends_off(y.mends) && a.schedule == b.schedule && a.run_for == b.run_for &&
         a.event_cost == b.event_cost && a.hand_over_cost == b.hand_over_cost && a.event_cap == b.event_cap &&
         a.depth == b.depth && x.crashes == y.crashes;
}

Summary plan_summary(const std::vector<Setup>& setups, std::uint64_t start, std::uint64_t first, std::uint64_t count) {
  Summary s;
  for (const Setup& setup : setups) {
    Row r;
    r.setup = setup;
    r.seeds = seed_block(start + first, count);
    s.rows.push_back(std::move(r));
  }
  return s;
}

void merge(Summary& into, const Summary& from) {
  // Matched by configuration, so the order of the rows in a file does not
  // matter; a configuration found in `into` only stays as it is, one found in
  // `from` only becomes a row of its own at the end.
  const std::size_t had = into.rows.size();
  std::vector<std::size_t> match(from.rows.size(), had);
  std::vector<std::vector<SeedInterval>> seeds(from.rows.size());
  std::vector<bool> taken(had);
  for (std::size_t f = 0; f < from.rows.size(); ++f) {
    const Row& row = from.rows[f];
    std::size_t i = 0;
    while (i < had && (taken[i] || !same_configuration(into.rows[i].setup, row.setup))) ++i;
    if (i == had) continue;
    // Its runs were judged by other checks, so the two are not one row.
    if (into.rows[i].format != row.format)
      throw MergeError("summaries of formats " + std::to_string(into.rows[i].format) + " and " +
                       std::to_string(row.format) + " both hold " + setup_options(row.setup));
    taken[i] = true;
    match[f] = i;
    if (from.rows[f].setup.schedule == Policy::delays) {
      // Shards of one enumeration: the same seed, other shards.
      const Row& a = into.rows[i];
      const Row& b = from.rows[f];
      if (a.seeds != b.seeds || a.shard_count != b.shard_count)
        throw MergeError("the summaries hold different enumerations of " + setup_options(b.setup));
      for (const std::uint64_t k : b.shards_done)
        if (std::find(a.shards_done.begin(), a.shards_done.end(), k) != a.shards_done.end())
          throw MergeError("shard " + std::to_string(k) + " is in both summaries");
      seeds[f] = a.seeds;
    } else {
      seeds[f] = seed_union(into.rows[i].seeds, from.rows[f].seeds);
    }
  }
  for (std::size_t f = 0; f < from.rows.size(); ++f) {
    if (match[f] == had) {
      into.rows.push_back(from.rows[f]);
      continue;
    }
    Row& r = into.rows[match[f]];
    r.add(from.rows[f]);
    r.seeds = std::move(seeds[f]);
    r.shards_done.insert(r.shards_done.end(), from.rows[f].shards_done.begin(), from.rows[f].shards_done.end());
    std::sort(r.shards_done.begin(), r.shards_done.end());
  }
  add_builds(into.builds, from.builds);
}

std::int64_t percentile(const std::map<std::int64_t, std::uint64_t>& histogram, unsigned p) {
  unsigned __int128 n = 0;
  for (const auto& [v, c] : histogram) n += c;
  if (n == 0) return 0;
  const unsigned __int128 rank = std::max<unsigned __int128>(1, (n * p + 99) / 100);
  unsigned __int128 seen = 0;
  for (const auto& [v, c] : histogram)
    if ((seen += c) >= rank) return v;
  return histogram.rbegin()->first;
}

std::string short_duration(std::int64_t ns) {
  if (ns < 0) return "-" + short_duration(ns == std::numeric_limits<std::int64_t>::min() ? -(ns + 1) : -ns);
  std::int64_t scale = 1;
  while (ns / scale >= 10'000) scale *= 10;
  std::int64_t r = ns / scale;
  if (ns % scale >= scale / 2 && scale > 1) ++r;  // half up
  return duration_text(Duration(r > std::numeric_limits<std::int64_t>::max() / scale ? ns : r * scale));
}

std::string setup_options(const Setup& s) {
  const Setup d;
  const Config& c = s.config;
  std::string o = "-nodes " + std::to_string(c.num_nodes);
  if (c.sync_interval != d.config.sync_interval) o += " -sync " + duration_text(c.sync_interval);
  if (c.timeout != d.config.timeout) o += " -timeout " + duration_text(c.timeout);
  if (c.failure_delay != d.config.failure_delay) o += " -delay " + duration_text(c.failure_delay);
  if (c.fail_coordinator) o += " -failcoor";
  if (c.fail_worker) o += " -failworker";
  if (c.fail_coor_during_broadcasting) o += " -failcoorvic";
  if (c.fail_worker_during_broadcasting) o += " -failworkervic";
  if (s.schedule != d.schedule) o += std::string(" -schedule ") + policy_name(s.schedule);
  if (s.depth != 0) o += " -depth " + std::to_string(s.depth);
  if (c.crashes != 0) o += " -crashes " + std::to_string(c.crashes);
  if (s.run_for.count() != 0) o += " -for " + duration_text(s.run_for);
  if (s.event_cost.count() != 0) o += " -event-cost " + duration_text(s.event_cost);
  if (s.hand_over_cost.count() != 0) o += " -hand-over-cost " + duration_text(s.hand_over_cost);
  if (s.event_cap != 0) o += " -max-events " + std::to_string(s.event_cap);
  if (const std::string off = mends_off(c.mends); !off.empty()) o += " -without " + off;
  return o;
}

std::string replay_line(const Setup& setup, std::uint64_t seed) {
  return "bully-explore " + setup_options(setup) + " -replay " + std::to_string(seed);
}

std::string schedule_text(Policy p) { return policy_name(p); }

std::string first_run_text(const Row& r, const PropertyCount& v) {
  if (r.setup.schedule != Policy::delays) return "first seed " + std::to_string(v.first_seed);
  return "first schedule " +
         (v.first_choices.empty() ? std::string("with no choice made") : choices_text(v.first_choices));
}

std::string replay_options(const Row& r, const PropertyCount& v) {
  std::string o = setup_options(r.setup) + " -replay " + std::to_string(v.first_seed);
  if (r.setup.schedule == Policy::delays && !v.first_choices.empty()) o += " -choices " + choices_text(v.first_choices);
  return o;
}

std::string nodes_text(const Setup& s) {
  return plural(static_cast<std::uint64_t>(s.config.num_nodes), "node", "nodes");
}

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
  std::string unbroken;
  for (int p = 0; p < property_count; ++p)
    if (r.violations[static_cast<std::size_t>(p)].runs == 0)
      unbroken += (unbroken.empty() ? "" : ", ") + std::string(property_name(static_cast<Property>(p)));
  std::string line;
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
    std::snprintf(rate, sizeof rate, "%.3g", 300.0 / static_cast<double>(r.runs));
    line += "no run of " + std::to_string(r.runs) + " broke " + unbroken +
            ": with 95 % confidence, each breaks in fewer than 3/" + std::to_string(r.runs) + " (" + rate +
            " %) of runs";
  }
  return line;
}

std::string seeds_of(const Summary& s) {
  if (s.rows.empty()) return "none";
  const bool same = std::all_of(s.rows.begin(), s.rows.end(), [&](const Row& r) { return r.seeds == s.rows[0].seeds; });
  return same ? seeds_text(s.rows[0].seeds) : "differ between configurations";
}

std::string headline(const Summary& s) {
  if (s.rows.empty()) return "No configuration.\n";
  std::uint64_t total = 0;
  for (const Row& r : s.rows) total += r.runs;
  return plural(total, "run", "runs") + " in " + plural(s.rows.size(), "configuration", "configurations") + "; seeds " +
         seeds_of(s) + "\n" + common_settings(s) + "\n" +
         (s.builds.size() > 1 ? "runs made by the builds " + builds_text(s.builds) + "\n" : "");
}

std::string table_text(const Summary& s) {
  if (s.rows.empty()) return headline(s);
  std::string out = headline(s) + "\n";

  {
    auto cols = config_columns();
    cols.push_back({"", "runs"});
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
      c.push_back(mean_text(r.workers_elsewhere, r.runs));
      cells.push_back(std::move(c));
    }
    out += "How the runs ended (runs in each column)\n" + render(cols, cells) + "\n";
  }
  {
    auto cols = config_columns();
    for (const char* h : {"runs", "median", "p99", "max"}) cols.push_back({"failure to last take-over", h});
    for (const char* h : {"median", "max", "bound"}) cols.push_back({"settled", h});
    cols.push_back({"per run", "events"});
    for (const Kind k : kKinds) cols.push_back({"per run", std::string(to_text(k))});
    cols.push_back({"cut", "off"});
    std::vector<std::vector<std::string>> cells;
    for (const Row& r : s.rows) {
      auto c = config_cells(r.setup);
      const std::uint64_t n = r.takeover_runs();
      c.push_back(std::to_string(n));
      c.push_back(n ? short_duration(percentile(r.takeover, 50)) : "-");
      c.push_back(n ? short_duration(percentile(r.takeover, 99)) : "-");
      c.push_back(n ? short_duration(r.takeover.rbegin()->first) : "-");
      c.push_back(r.settled_known && !r.settled.empty() ? short_duration(percentile(r.settled, 50)) : "-");
      c.push_back(short_duration(r.settled_max_ns));
      const Promise p = promise(r.setup);
      c.push_back((p.bounded ? short_duration(p.settle_bound.count()) : std::string("ends")) +
                  (p.normal_judged ? "" : "*"));
      c.push_back(mean_text(r.events, r.runs));
      for (const std::uint64_t m : r.messages) c.push_back(mean_text(m, r.runs));
      c.push_back(std::to_string(r.cut_off));
      cells.push_back(std::move(c));
    }
    out += "Time and work (simulated)\n" + render(cols, cells);
  }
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
  if (exit_status(s) == 0) {
    out += "No property was violated.\n";
    return out;
  }
  out += "Properties violated:\n";
  for (const Row& r : s.rows) {
    for (int p = 0; p < property_count; ++p) {
      const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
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

std::string to_json(const Summary& s) {
  // Rows read from the first format stay in it when written again, so that a
  // merge of such files is never taken for runs judged by this version.
  int format = summary_format;
  for (const Row& r : s.rows) format = std::min(format, r.format);
  std::string o = "{\n  \"tool\": \"bully-explore\",\n  \"format\": " + std::to_string(format) + ",\n";
  if (!s.builds.empty()) o += "  \"builds\": " + builds_json(s.builds) + ",\n";
  o += "  \"configurations\": [";
  for (std::size_t i = 0; i < s.rows.size(); ++i) o += (i ? ",\n" : "\n") + row_json(s.rows[i], format);
  o += s.rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return o;
}

Summary from_json(std::string_view text) {
  const json::Value doc = json::parse(text);
  const json::Value* tool = doc.find("tool");
  if (!tool || tool->type != json::Value::Type::string || tool->text != "bully-explore")
    throw MergeError("not a bully-explore summary");
  const std::uint64_t format = doc.at("format").u64();
  if (format < 1 || format > summary_format) throw MergeError("a summary format this version does not know");
  Summary s;
  s.builds = builds_from_json(doc.find("builds"));
  std::size_t i = 0;
  for (const json::Value& row : doc.at("configurations").array()) {
    ++i;
    try {
      s.rows.push_back(row_of(row, static_cast<int>(format)));
    } catch (const std::runtime_error& e) {
      throw MergeError("configuration " + std::to_string(i) + ": " + e.what());
    }
    // A merge matches rows by configuration; one twice would count its runs twice.
    for (std::size_t j = 0; j + 1 < s.rows.size(); ++j)
      if (same_configuration(s.rows[j].setup, s.rows.back().setup))
        throw MergeError("configuration " + std::to_string(i) + " repeats configuration " + std::to_string(j + 1));
  }
  return s;
}

bool one_format(const Summary& s) {
  return std::all_of(s.rows.begin(), s.rows.end(), [&](const Row& r) { return r.format == s.rows.front().format; });
}

int exit_status(const Summary& s) {
  return std::any_of(s.rows.begin(), s.rows.end(), [](const Row& r) { return r.violated(); }) ? 1 : 0;
}

}  // namespace bully::explore
