#include "summary_json.hpp"

#include "json.hpp"
#include "json_string.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

namespace bully::explore {
namespace {

using json::Value;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<Kind, 5> kKinds{Kind::ELECT, Kind::ACK, Kind::VICTORY, Kind::SYNC, Kind::STOP};

// What reading a row gathers besides the row: what its file says judged its
// runs, and how many runs its histograms count; checked once all is read.
struct Reading {
  Reading(Row& r, int f) : row(r), format(f) {}
  Row& row;
  int format;
  std::optional<Promise> judged;
  std::uint64_t with_takeover = 0;
  std::uint64_t with_settled = 0;
};

// When a field is in a row's object. The writer writes it, and the reader
// needs it, under the same condition; a field a summary may lack is read
// when there.
enum class When {
  always,
  // "depth" and "crashes": written when either is not 0, so that runs made
  // before them are written as they were; 0 when missing.
  off_default,
  // Under the delays schedule only: its shards.
  delays,
  // In summaries of the second format only; ignored in the first.
  second_format,
  // The messages per run: written in the second format when known (a sum
  // with a row that lacks them does not know them); unknown when missing.
  known,
};

bool written(When when, const Row& r, int format) {
  switch (when) {
    case When::always: return true;
    case When::off_default: return r.setup.depth != 0 || r.setup.config.crashes != 0;
    case When::delays: return r.setup.schedule == Policy::delays;
    case When::second_format: return format >= 2;
    case When::known: return format >= 2 && r.per_run_known;
  }
  return true;
}

// One member of a row's object: its name, when it is there, whether it
// ends its line of the file, and the two directions.
struct Field {
  const char* name;
  When when;
  bool ends_line;
  std::string (*write)(const Row&);
  void (*read)(const Value&, Reading&, const char* name);
};

// ---- the values, written ------------------------------------------------

std::string flag(bool v) { return v ? "true" : "false"; }
std::string ns(Duration d) { return std::to_string(d.count()); }

std::string pairs(const auto& map) {
  std::string o = "[";
  for (const auto& [value, runs] : map)
    o += (o.size() > 1 ? ", [" : "[") + std::to_string(value) + ", " + std::to_string(runs) + "]";
  return o + "]";
}

std::string list(const auto& values) {
  std::string o = "[";
  for (const auto v : values) o += (o.size() > 1 ? ", " : "") + std::to_string(v);
  return o + "]";
}

std::string seeds_json(const Row& r) {
  std::string o = "[";
  for (const SeedInterval& s : r.seeds)
    o += (o.size() > 1 ? ", [" : "[") + std::to_string(s.first) + ", " + std::to_string(s.last) + "]";
  return o + "]";
}

std::string messages_json(const Row& r) {
  std::string o = "{";
  for (std::size_t k = 0; k < kKinds.size(); ++k)
    o += (k ? ", \"" : "\"") + std::string(to_text(kKinds[k])) + "\": " + std::to_string(r.messages[k]);
  return o + "}";
}

std::string per_run_json(const Row& r) {
  std::string o = "{";
  for (std::size_t k = 0; k < r.per_run.size(); ++k)
    o += (k ? ", \"" : "\"") + std::string(to_text(kKinds[k])) + "\": " + pairs(r.per_run[k]);
  return o + "}";
}

// ---- the values, read ---------------------------------------------------

Duration duration_of(const Value& v, const char* name) {
  const std::int64_t n = v.i64();
  if (n < 0) throw MergeError("\"" + std::string(name) + "\" is negative");
  return Duration(n);
}

// A histogram of [value, runs] pairs, each value once; the runs it counts.
template <class Key>
std::uint64_t histogram_of(const Value& v, std::map<Key, std::uint64_t>& into, const std::string& what,
                           const char* pair) {
  std::uint64_t total = 0;
  for (const Value& entry : v.array()) {
    if (entry.array().size() != 2) throw MergeError("a " + what + " entry is not " + pair);
    const Key value = std::is_signed_v<Key> ? Key(entry.items[0].i64()) : Key(entry.items[0].u64());
    const std::uint64_t runs = entry.items[1].u64();
    if (runs == 0 || into.contains(value)) throw MergeError("a " + what + " entry is empty or repeated");
    into[value] = runs;
    total += std::min(runs, kMaxU64 - total);
  }
  return total;
}

void read_schedule(const Value& v, Reading& in, const char*) {
  const std::string& schedule = v.string_value();
  const Policy policies[] = {Policy::fifo, Policy::random, Policy::delays, Policy::pct};
  const auto* policy =
      std::find_if(std::begin(policies), std::end(policies), [&](Policy p) { return schedule == policy_name(p); });
  if (policy == std::end(policies)) throw MergeError("unknown schedule " + json_quote(schedule));
  in.row.setup.schedule = *policy;
}

void read_seeds(const Value& v, Reading& in, const char*) {
  std::vector<SeedInterval>& seeds = in.row.seeds;
  for (const Value& pair : v.array()) {
    if (pair.array().size() != 2) throw MergeError("a seed range is not [first, last]");
    const SeedInterval i{pair.items[0].u64(), pair.items[1].u64()};
    if (i.first > i.last) throw MergeError("a seed range ends before it starts");
    if (!seeds.empty() && (i.first <= seeds.back().last || seeds.back().last + 1 == i.first))
      throw MergeError("seed ranges out of order");
    seeds.push_back(i);
  }
}

void read_per_run(const Value& v, Reading& in, const char*) {
  Row& r = in.row;
  for (std::size_t k = 0; k < r.per_run.size(); ++k)
    histogram_of(v.at(to_text(kKinds[k])), r.per_run[k], "messages-per-run", "[messages, runs]");
  r.per_run_known = true;
}

void read_settled(const Value& v, Reading& in, const char*) {
  if (v.type == Value::Type::null) return;  // not known
  in.with_settled = histogram_of(v, in.row.settled, "settle time", "[nanoseconds, runs]");
  in.row.settled_known = true;
}

void read_violations(const Value& v, Reading& in, const char*);
std::string violations_json(const Row& r);

// ---- the fields of a row -------------------------------------------------

// The member of `x` that a path of member pointers leads to (const when `x` is).
template <auto first, auto... rest>
constexpr auto& member(auto& x) {
  if constexpr (sizeof...(rest) == 0)
    return x.*first;
  else
    return member<rest...>(x.*first);
}

// Fields that are one member of the row, reached by `path`.
template <auto... path>
constexpr Field u64_field(const char* name, bool ends_line = false, When when = When::always) {
  return {name, when, ends_line, [](const Row& r) { return std::to_string(member<path...>(r)); },
          [](const Value& v, Reading& in, const char*) { member<path...>(in.row) = v.u64(); }};
}

template <auto... path>
constexpr Field duration_field(const char* name, bool ends_line = false) {
  return {name, When::always, ends_line, [](const Row& r) { return ns(member<path...>(r)); },
          [](const Value& v, Reading& in, const char* field) { member<path...>(in.row) = duration_of(v, field); }};
}

template <auto... path>
constexpr Field flag_field(const char* name, bool ends_line = false, When when = When::always) {
  return {name, when, ends_line, [](const Row& r) { return flag(member<path...>(r)); },
          [](const Value& v, Reading& in, const char*) { member<path...>(in.row) = v.boolean_value(); }};
}

constexpr auto kSetup = &Row::setup;
constexpr auto kConfig = &Setup::config;

// Every member of a row's object, in the order and lines of the file.
// (const, not constexpr: tests/mutants/generated puts a run-time switch into
// its values.)
const Field kRowFields[] = {
    // The configuration.
    {"nodes", When::always, false, [](const Row& r) { return std::to_string(r.setup.config.num_nodes); },
     [](const Value& v, Reading& in, const char*) {
       in.row.setup.config.num_nodes = v.i64();
       if (in.row.setup.config.num_nodes < 1) throw MergeError("\"nodes\" is less than 1");
     }},
    duration_field<kSetup, kConfig, &Config::sync_interval>("sync_ns"),
    duration_field<kSetup, kConfig, &Config::timeout>("timeout_ns"),
    duration_field<kSetup, kConfig, &Config::failure_delay>("delay_ns", true),
    flag_field<kSetup, kConfig, &Config::fail_coordinator>("failcoor"),
    flag_field<kSetup, kConfig, &Config::fail_worker>("failworker"),
    flag_field<kSetup, kConfig, &Config::fail_coor_during_broadcasting>("failcoorvic"),
    flag_field<kSetup, kConfig, &Config::fail_worker_during_broadcasting>("failworkervic", true),
    // What -depth and -crashes take, checked once the schedule is read, so
    // that the row's replay line reads back as its configuration.
    {"depth", When::off_default, false, [](const Row& r) { return std::to_string(r.setup.depth); },
     [](const Value& v, Reading& in, const char*) {
       // Past 64 it is refused all the same: 65 stands for any such.
       in.row.setup.depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(v.u64(), 65));
     }},
    {"crashes", When::off_default, true, [](const Row& r) { return std::to_string(r.setup.config.crashes); },
     [](const Value& v, Reading& in, const char*) {
       in.row.setup.config.crashes = v.i64();
       if (in.row.setup.config.crashes < 0 || in.row.setup.config.crashes > 1000)
         throw MergeError("\"crashes\" is not 0 to 1000");
     }},
    u64_field<&Row::shard_count>("shard_count", false, When::delays),
    {"shards_done", When::delays, false, [](const Row& r) { return list(r.shards_done); },
     [](const Value& v, Reading& in, const char*) {
       for (const Value& k : v.array()) in.row.shards_done.push_back(k.u64());
     }},
    flag_field<&Row::capped>("capped", true, When::delays),
    {"schedule", When::always, false, [](const Row& r) { return json_quote(policy_name(r.setup.schedule)); },
     read_schedule},
    duration_field<kSetup, &Setup::run_for>("run_for_ns"),
    duration_field<kSetup, &Setup::event_cost>("event_cost_ns"),
    duration_field<kSetup, &Setup::hand_over_cost>("hand_over_cost_ns"),
    {"event_cap", When::always, false, [](const Row& r) { return std::to_string(r.setup.event_cap); },
     [](const Value& v, Reading& in, const char*) {
       in.row.setup.event_cap = v.u64();
       // Its replay line must read back: -max-events takes at most this.
       if (in.row.setup.event_cap > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
         throw MergeError("\"event_cap\" is more than -max-events takes");
     }},
    {"without", When::always, true, [](const Row& r) { return json_quote(mends_off(r.setup.config.mends)); },
     [](const Value& v, Reading& in, const char*) {
       const std::optional<Mends> mends = mends_without(v.string_value());
       if (!mends) throw MergeError("\"without\" names an unknown mend");
       in.row.setup.config.mends = *mends;
     }},
    // The runs.
    {"seeds", When::always, true, seeds_json, read_seeds},
    u64_field<&Row::runs>("runs"),
    u64_field<&Row::events>("events"),
    u64_field<&Row::cut_off>("cut_off"),
    {"simulated_ns", When::always, true, [](const Row& r) { return json::to_string(r.simulated_ns); },
     [](const Value& v, Reading& in, const char*) { in.row.simulated_ns = v.u128(); }},
    {"live_coordinators", When::always, false, [](const Row& r) { return list(r.live_coordinators); },
     [](const Value& v, Reading& in, const char*) {
       const auto& coordinators = v.array();
       if (coordinators.size() != 4) throw MergeError("\"live_coordinators\" needs four counts");
       for (std::size_t i = 0; i < 4; ++i) in.row.live_coordinators[i] = coordinators[i].u64();
     }},
    u64_field<&Row::coordinator_is_highest>("coordinator_is_highest", true),
    u64_field<&Row::workers_elsewhere>("workers_elsewhere"),
    u64_field<&Row::runs_with_workers_elsewhere>("runs_with_workers_elsewhere", true),
    {"messages", When::always, true, messages_json,
     [](const Value& v, Reading& in, const char*) {
       for (std::size_t k = 0; k < kKinds.size(); ++k) in.row.messages[k] = v.at(to_text(kKinds[k])).u64();
     }},
    {"messages_per_run", When::known, true, per_run_json, read_per_run},
    {"failure_to_takeover_ns", When::always, true, [](const Row& r) { return pairs(r.takeover); },
     [](const Value& v, Reading& in, const char*) {
       in.with_takeover = histogram_of(v, in.row.takeover, "take-over", "[nanoseconds, runs]");
     }},
    {"settled_max_ns", When::always, false, [](const Row& r) { return std::to_string(r.settled_max_ns); },
     [](const Value& v, Reading& in, const char*) {
       in.row.settled_max_ns = v.i64();
       if (in.row.settled_max_ns < 0) throw MergeError("\"settled_max_ns\" is negative");
     }},
    {"settled_ns", When::second_format, true,
     [](const Row& r) { return r.settled_known ? pairs(r.settled) : std::string("null"); }, read_settled},
    // The bounds its runs were judged by: this version's, or the file is
    // refused (check_row).
    {"settle_bound_ns", When::second_format, false, [](const Row& r) { return ns(promise(r.setup).settle_bound); },
     [](const Value& v, Reading& in, const char* field) { in.judged.emplace().settle_bound = duration_of(v, field); }},
    {"bounded", When::second_format, false, [](const Row& r) { return flag(promise(r.setup).bounded); },
     [](const Value& v, Reading& in, const char*) { in.judged.value().bounded = v.boolean_value(); }},
    {"normal_judged", When::second_format, true, [](const Row& r) { return flag(promise(r.setup).normal_judged); },
     [](const Value& v, Reading& in, const char*) { in.judged.value().normal_judged = v.boolean_value(); }},
    {"violations", When::always, true, violations_json, read_violations},
};

// ---- a violation: the same for its fields ------------------------------

// "first_choices" and "first_index" are written under the delays schedule,
// and read when there.
struct CountField {
  const char* name;
  bool delays;
  std::string (*write)(const PropertyCount&);
  void (*read)(const Value&, PropertyCount&);
};

const CountField kViolationFields[] = {
    {"runs", false, [](const PropertyCount& p) { return std::to_string(p.runs); },
     [](const Value& v, PropertyCount& p) { p.runs = v.u64(); }},
    {"first_seed", false, [](const PropertyCount& p) { return std::to_string(p.first_seed); },
     [](const Value& v, PropertyCount& p) { p.first_seed = v.u64(); }},
    {"detail", false, [](const PropertyCount& p) { return json_quote(p.detail); },
     [](const Value& v, PropertyCount& p) { p.detail = v.string_value(); }},
    {"first_choices", true, [](const PropertyCount& p) { return json_quote(choices_text(p.first_choices)); },
     [](const Value& v, PropertyCount& p) {
       const std::optional<Choices> list = parse_choices(v.string_value());
       if (!list) throw MergeError("a schedule that is no list of choices");
       p.first_choices = *list;
     }},
    {"first_index", true, [](const PropertyCount& p) { return std::to_string(p.first_index); },
     [](const Value& v, PropertyCount& p) { p.first_index = v.u64(); }},
};

std::string violations_json(const Row& r) {
  std::string o;
  for (int p = 0; p < property_count; ++p) {
    const PropertyCount& v = r.violations[static_cast<std::size_t>(p)];
    if (v.runs == 0) continue;
    o += std::string(o.empty() ? "" : ",") + "\n        " + json_quote(property_name(static_cast<Property>(p))) + ": {";
    bool first = true;
    for (const CountField& f : kViolationFields) {
      if (f.delays && r.setup.schedule != Policy::delays) continue;
      o += (first ? "\"" : ", \"") + std::string(f.name) + "\": " + f.write(v);
      first = false;
    }
    o += "}";
  }
  return o.empty() ? "{}" : "{" + o + "\n      }";
}

void read_violations(const Value& v, Reading& in, const char*) {
  if (v.type != Value::Type::object) throw MergeError("\"violations\" is not an object");
  for (const auto& [name, pv] : v.members) {
    int p = 0;
    while (p < property_count && name != property_name(static_cast<Property>(p))) ++p;
    if (p == property_count ||
        (in.format < 2 && (p == static_cast<int>(Property::names) || p == static_cast<int>(Property::normal))))
      throw MergeError("unknown property " + json_quote(name));
    if (pv.type != Value::Type::object) throw MergeError("property \"" + name + "\" is not an object");
    PropertyCount& c = in.row.violations[static_cast<std::size_t>(p)];
    for (const CountField& f : kViolationFields) {
      const Value* field = pv.find(f.name);
      if (!field && f.delays) continue;
      if (!field) throw MergeError("property \"" + name + "\": missing \"" + f.name + "\"");
      try {
        f.read(*field, c);
      } catch (const std::runtime_error& e) {
        throw MergeError("property \"" + name + "\": \"" + f.name + "\": " + e.what());
      }
    }
    // Not broken at all, it would not be listed (its count is checked
    // against the row's runs with the other counts).
    if (c.runs == 0) throw MergeError("property \"" + name + "\" has a count out of range");
  }
}

}  // namespace

// The rows are written, and read, by the same lists of fields.
namespace {

std::string row_json(const Row& r, int format) {
  std::string o = "    {\n", line;
  for (const Field& f : kRowFields) {
    if (written(f.when, r, format))
      line += (line.empty() ? "      \"" : ", \"") + std::string(f.name) + "\": " + f.write(r);
    if (f.ends_line && !line.empty()) {
      o += line + (&f == std::end(kRowFields) - 1 ? "\n" : ",\n");
      line.clear();
    }
  }
  return o + "    }";
}

// Whether the reader takes `f` from a row of `in`; throws when a field it
// needs is missing. The delays fields wait for the schedule (read_row).
const Value* field_of(const Value& v, const Field& f, const Reading& in) {
  const Value* found = v.find(f.name);
  switch (f.when) {
    case When::always: break;
    case When::off_default: return found;
    case When::delays:
      if (in.row.setup.schedule != Policy::delays) return nullptr;
      break;
    case When::second_format:
      if (in.format < 2) return nullptr;
      break;
    case When::known: return in.format >= 2 ? found : nullptr;
  }
  if (!found) throw json::Error("missing \"" + std::string(f.name) + "\"");
  return found;
}

void read_fields(const Value& v, Reading& in, bool delays) {
  for (const Field& f : kRowFields) {
    if ((f.when == When::delays) != delays) continue;
    const Value* field = field_of(v, f, in);
    if (!field) continue;
    try {
      f.read(*field, in, f.name);
    } catch (const json::Error& e) {
      throw json::Error("\"" + std::string(f.name) + "\": " + e.what());
    }
  }
}

// What no single field says: the fields against each other. A file edited
// by hand or cut short must not pass for a real summary.
void check_row(const Reading& in) {
  const Row& r = in.row;
  const Setup& s = r.setup;
  const bool systematic = s.schedule == Policy::delays || s.schedule == Policy::pct;
  if (systematic ? s.depth < 1 || s.depth > 64 : s.depth != 0)
    throw MergeError(systematic ? "\"depth\" of a " + std::string(policy_name(s.schedule)) + " schedule is not 1 to 64"
                                : "\"depth\" goes with the delays and pct schedules only");
  if (s.schedule == Policy::delays && (r.shard_count == 0 || r.shards_done.empty() ||
                                       std::any_of(r.shards_done.begin(), r.shards_done.end(),
                                                   [&](std::uint64_t k) { return k < 1 || k > r.shard_count; })))
    throw MergeError("its shards are out of range");
  if (r.settled_known && (r.settled.empty() ? 0 : r.settled.rbegin()->first) != r.settled_max_ns)
    throw MergeError("its settle times do not end at \"settled_max_ns\"");
  // The verdicts of its runs rest on these; another rule judged them.
  const Promise p = promise(s);
  if (in.judged && (in.judged->settle_bound != p.settle_bound || in.judged->bounded != p.bounded ||
                    in.judged->normal_judged != p.normal_judged))
    throw MergeError("its runs were judged by other bounds than this version's");
  for (int k = 0; k < property_count; ++k) {
    const PropertyCount& c = r.violations[static_cast<std::size_t>(k)];
    if (c.runs > r.runs)
      throw MergeError("property \"" + std::string(property_name(static_cast<Property>(k))) +
                       "\" has a count out of range");
  }
}

void check_counts(const Reading& in) {
  const Row& r = in.row;
  unsigned __int128 ended = 0;
  for (const std::uint64_t n : r.live_coordinators) ended += n;
  if (r.setup.schedule != Policy::delays && seed_count(r.seeds) != r.runs)
    throw MergeError("its seeds are not as many as its runs");
  if (ended != r.runs) throw MergeError("its live coordinator counts do not add up to its runs");
  if (r.coordinator_is_highest > r.live_coordinators[1] || r.cut_off > r.runs ||
      r.runs_with_workers_elsewhere > r.runs || in.with_takeover > r.runs || in.with_settled > r.runs)
    throw MergeError("its counts exceed its runs");
  if (!r.per_run_known) return;
  for (std::size_t k = 0; k < r.per_run.size(); ++k) {
    unsigned __int128 runs = 0, messages = 0;
    for (const auto& [count, n] : r.per_run[k]) {
      runs += n;
      messages += static_cast<unsigned __int128>(count) * n;
    }
    if (runs != r.runs || messages != r.messages[k])
      throw MergeError("its messages per run do not add up to its runs and messages");
  }
}

Row read_row(const Value& v, int format) {
  if (v.type != Value::Type::object) throw json::Error("expected an object");
  Row r;
  r.format = format;
  // Unknown unless the file has them.
  r.settled_known = r.per_run_known = false;
  Reading in(r, format);
  read_fields(v, in, false);
  read_fields(v, in, true);
  check_row(in);
  check_counts(in);
  return r;
}

}  // namespace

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
  const Value doc = json::parse(text);
  const Value* tool = doc.find("tool");
  if (!tool || tool->type != Value::Type::string || tool->text != "bully-explore")
    throw MergeError("not a bully-explore summary");
  const std::uint64_t format = doc.at("format").u64();
  if (format < 1 || format > summary_format) throw MergeError("a summary format this version does not know");
  Summary s;
  s.builds = builds_from_json(doc.find("builds"));
  std::size_t i = 0;
  for (const Value& row : doc.at("configurations").array()) {
    ++i;
    try {
      s.rows.push_back(read_row(row, static_cast<int>(format)));
    } catch (const std::runtime_error& e) {
      throw MergeError("configuration " + std::to_string(i) + ": " + e.what());
    }
    // A merge matches rows by configuration; one twice would count its runs
    // twice.
    for (std::size_t j = 0; j + 1 < s.rows.size(); ++j)
      if (same_configuration(s.rows[j].setup, s.rows.back().setup))
        throw MergeError("configuration " + std::to_string(i) + " repeats configuration " + std::to_string(j + 1));
  }
  return s;
}

}  // namespace bully::explore
