#include "summary_json.hpp"

#include "json.hpp"
#include "json_string.hpp"

#include <algorithm>
#include <limits>

namespace bully::explore {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

constexpr std::array<Kind, 5> kKinds{Kind::ELECT, Kind::ACK, Kind::VICTORY, Kind::SYNC, Kind::STOP};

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

}  // namespace bully::explore
