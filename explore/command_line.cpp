#include "command_line.hpp"

#include "options.hpp"  // the program's integer syntax and quoting

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <set>

namespace bully::explore {
namespace {

constexpr std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max();

struct Unit {
  std::string_view name;
  std::int64_t ns;
};
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<bool> parse_bool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

// Decimal digits only: a seed is printed in decimal, and read back the same way.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (!is_digit(c)) return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

struct UsageError {
  std::string what;
};

// Options that say how to run; none of them means anything to -merge.
constexpr std::array<std::string_view, 20> kRunOptions{
    "nodes",         "sync",           "timeout",    "delay",  "failcoor", "failworker", "failcoorvic",
    "failworkervic", "all-switches",   "runs",       "seed",   "for",      "schedule",   "jobs",
    "event-cost",    "hand-over-cost", "max-events", "replay", "shard",    "without"};

constexpr std::array<std::string_view, 6> kSwitches{"failcoor",      "failworker",   "failcoorvic",
                                                    "failworkervic", "all-switches", "merge"};

constexpr std::array<std::string_view, 17> kValued{
    "nodes", "sync",       "timeout",        "delay",      "runs",   "seed",  "for",  "schedule", "jobs",
    "log",   "event-cost", "hand-over-cost", "max-events", "replay", "shard", "json", "without"};

std::string mend_list() {
  std::string out;
  for (const char* m : mend_names) out += (out.empty() ? "" : ", ") + std::string(m);
  return out;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string bad_value(std::string_view name, std::string_view value, std::string_view why) {
  return "invalid value " + quote(value) + " for -" + std::string(name) + ": " + std::string(why);
}

std::int64_t integer(std::string_view name, std::string_view value, std::int64_t least) {
  std::int64_t n = 0;
  switch (parse_int_literal(value, n)) {
    case IntParse::ok: break;
    case IntParse::parse_error: throw UsageError{bad_value(name, value, "not a whole number")};
    case IntParse::out_of_range: throw UsageError{bad_value(name, value, "value out of range")};
  }
  if (n < least) throw UsageError{bad_value(name, value, "must be at least " + std::to_string(least))};
  return n;
}

Duration duration(std::string_view name, std::string_view value) {
  Duration d{0};
  if (const std::string e = parse_duration(value, d); !e.empty()) throw UsageError{bad_value(name, value, e)};
  return d;
}

std::uint64_t seed_value(std::string_view name, std::string_view value) {
  std::uint64_t s = 0;
  if (!parse_u64(value, s))
    throw UsageError{bad_value(name, value, "needs a decimal number from 0 to 18446744073709551615")};
  return s;
}

Shard shard_value(std::string_view value) {
  const auto slash = value.find('/');
  std::uint64_t i = 0, n = 0;
  if (slash == std::string_view::npos || !parse_u64(value.substr(0, slash), i) ||
      !parse_u64(value.substr(slash + 1), n))
    throw UsageError{bad_value("shard", value, "needs I/N, as in 2/8")};
  if (n < 1 || i < 1 || i > n) throw UsageError{bad_value("shard", value, "needs 1 <= I <= N")};
  return {i, n};
}

}  // namespace

IndexRange shard_range(std::uint64_t runs, Shard shard) {
  // Sizes differ by at most one; 128 bits because runs * index may not fit in 64.
  const auto at = [&](std::uint64_t k) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(runs) * k / shard.count);
  };
  const std::uint64_t first = at(shard.index - 1);
  return {first, at(shard.index) - first};
}

std::string parse_duration(std::string_view text, Duration& out) {
  std::string_view s = text;
  if (s.empty()) return "empty duration";
  if (s[0] == '-') return "a duration cannot be negative";
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return "not a duration";

  const auto add = [](std::int64_t& total, std::int64_t v) {
    if (v > kMaxNs - total) return false;
    total += v;
    return true;
  };
  constexpr const char* too_long = "too long (at most 2562047h47m16.854775807s)";

  if (std::all_of(s.begin(), s.end(), is_digit)) {  // a bare integer is seconds
    std::int64_t secs = 0;
    for (const char c : s) {
      if (secs > (kMaxNs - (c - '0')) / 10) return too_long;
      secs = secs * 10 + (c - '0');
    }
    if (secs > kMaxNs / 1'000'000'000) return too_long;
    out = Duration(secs * 1'000'000'000);
    return {};
  }

  std::int64_t total = 0;
  while (!s.empty()) {
    // Integer part, kept exact; past int64 it is too long whatever the unit.
    std::int64_t whole = 0;
    std::size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      const int d = s[i] - '0';
      if (whole > (kMaxNs - d) / 10)
        overflow = true;
      else
        whole = whole * 10 + d;
    }
    const bool has_whole = i > 0;
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
      const std::size_t from = ++i;
      while (i < s.size() && is_digit(s[i])) ++i;
      fraction = s.substr(from, i - from);
    }
    if (!has_whole && fraction.empty()) return "not a duration (write it as 6s, 500ms, 1m30s or 1.5s)";
    std::size_t j = i;
    while (j < s.size() && !is_digit(s[j]) && s[j] != '.') ++j;
    const std::string_view unit_text = s.substr(i, j - i);
    if (unit_text.empty()) return "missing unit (ns, us, ms, s, m or h)";
    const auto unit = std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.name == unit_text; });
    if (unit == kUnits.end()) return "unknown unit " + quote(unit_text) + " (ns, us, ms, s, m or h)";
    if (overflow || whole > kMaxNs / unit->ns) return too_long;
    // The fraction's nanoseconds, truncated, computed exactly from the last
    // digit up: floor((u*d + floor(r)) / 10) == floor((u*d + r) / 10).
    std::int64_t part = 0;
    for (auto k = fraction.size(); k-- > 0;) part = (unit->ns * (fraction[k] - '0') + part) / 10;
    if (!add(total, whole * unit->ns) || !add(total, part)) return too_long;
    s.remove_prefix(j);
  }
  out = Duration(total);
  return {};
}

std::string duration_text(Duration d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  if (ns < 0) {  // never read back, but printed faithfully
    out = "-";
    ns = ns == std::numeric_limits<std::int64_t>::min() ? kMaxNs : -ns;
  }
  // A whole number of `unit` and its fraction, trailing zeros dropped.
  const auto with_fraction = [&](std::int64_t value, std::int64_t unit, int digits, const char* name) {
    out += std::to_string(value / unit);
    if (std::int64_t rest = value % unit; rest != 0) {
      std::string f = std::to_string(rest);
      f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
      while (f.back() == '0') f.pop_back();
      out += '.' + f;
    }
    out += name;
  };
  if (ns < 1'000) return out + std::to_string(ns) + "ns";
  if (ns < 1'000'000'000) {
    if (ns < 1'000'000)
      with_fraction(ns, 1'000, 3, "us");
    else
      with_fraction(ns, 1'000'000, 6, "ms");
    return out;
  }
  const std::int64_t hours = ns / 3'600'000'000'000;
  ns %= 3'600'000'000'000;
  const std::int64_t minutes = ns / 60'000'000'000;
  ns %= 60'000'000'000;
  if (hours) out += std::to_string(hours) + "h";
  if (minutes) out += std::to_string(minutes) + "m";
  if (ns) with_fraction(ns, 1'000'000'000, 9, "s");
  return out;
}

std::vector<Setup> configurations(const CommandLine& c) {
  if (!c.all_switches) return {c.setup};
  std::vector<Setup> all;
  for (int bits = 0; bits < 16; ++bits) {
    Setup s = c.setup;
    s.failcoor = bits & 1;
    s.failworker = bits & 2;
    s.failcoorvic = bits & 4;
    s.failworkervic = bits & 8;
    all.push_back(s);
  }
  return all;
}

JobPlan plan_jobs(std::int64_t nodes, std::optional<unsigned> jobs, unsigned cores, std::uint64_t total_runs,
                  std::uint64_t available) {
  const auto gb = [](double bytes) {
    char t[32];
    std::snprintf(t, sizeof t, "%.1f GB", bytes / 1e9);
    return std::string(t);
  };
  const double one = static_cast<double>(nodes) * static_cast<double>(bytes_per_node);
  // How many simulations of this size fit side by side.
  const std::uint64_t fit = available / bytes_per_node / static_cast<std::uint64_t>(std::max<std::int64_t>(nodes, 1));
  JobPlan plan;
  if (fit == 0) {
    plan.error = bad_value("nodes", std::to_string(nodes),
                           "needs about " + gb(one) + ", " + gb(static_cast<double>(available)) + " available");
    return plan;
  }
  std::uint64_t want = jobs ? *jobs : std::max(cores, 1u);
  want = std::max<std::uint64_t>(1, std::min(want, total_runs));
  if (want > fit) {
    if (jobs) {
      plan.error = bad_value("jobs", std::to_string(*jobs),
                             std::to_string(want) + " simulations of " + std::to_string(nodes) + " nodes need about " +
                                 gb(one * static_cast<double>(want)) + ", " + gb(static_cast<double>(available)) +
                                 " available; at most " + std::to_string(fit) + " fit");
      return plan;
    }
    want = fit;
  }
  plan.jobs = static_cast<unsigned>(want);
  return plan;
}

std::string usage_text() {
  return "usage: bully-explore [OPTIONS]                    many seeded runs, summed up in a table\n"
         "       bully-explore [OPTIONS] -replay SEED        one run: its lines on stdout, its log in -log\n"
         "       bully-explore -merge [-json FILE] FILE...   the table of -json summaries, merged\n"
         "A configuration:\n"
         "  -nodes N            number of nodes (default 5)\n"
         "  -sync D             time between heartbeat cycles (default 1s)\n"
         "  -timeout D          heartbeat and election time-out (default 6s)\n"
         "  -delay D            time until the failure scenarios strike (default 4s)\n"
         "  -failcoor -failworker -failcoorvic -failworkervic\n"
         "                      the failure switches, as the program takes them\n"
         "  -all-switches       run all 16 combinations of the four switches (one row each)\n"
         "  -schedule S         fifo or random: the order of tasks ready at once (default random)\n"
         "  -for D              simulated time per run (default: long enough for every election to end)\n"
         "  -event-cost D       simulated time each event costs its task (default 0)\n"
         "  -hand-over-cost D   simulated time each message costs its sender (default 0)\n"
         "  -max-events N       cut a run off after N events (default: set by the configuration)\n"
         "  -without M,...      turn off mends of the algorithm, to see the roads they close:\n"
         "                      step-down, coordinator-watch, prompt-stop, one-run\n"
         "An exploration:\n"
         "  -runs R             runs per configuration (default 1000)\n"
         "  -seed S             run i has seed S+i (default: a fresh seed, printed on stderr)\n"
         "  -jobs J             threads (default: one per core); the results do not depend on it\n"
         "  -shard I/N          run only the I-th of N slices of the runs (merge them with -merge)\n"
         "  -json FILE          also write the summary as JSON\n"
         "  -replay SEED        one run of the configuration (not with -all-switches); ignores\n"
         "                      -runs, -seed, -jobs and -shard\n"
         "  -log FILE           the log a replay appends to (default logs.txt)\n"
         "  -merge FILE...      print the table of -json summaries as if one exploration made them\n"
         "  -h, -help           print this text\n"
         "A duration D is written 6s, 500ms, 1m30s, 1.5s, 250us, 10ns or 1h; a bare number is seconds.\n"
         "Exit status: 0 no property violated (or a replay made), 1 some property violated,\n"
         "2 a bad command line or summary file, 3 a run that could not be carried out.\n";
}

ParseResult parse_command_line(std::span<const std::string> args) {
  ParseResult result;
  CommandLine& c = result.command;
  std::set<std::string, std::less<>> given;
  std::vector<std::string> positional;
  try {
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string_view a = args[i];
      if (options_end || a.size() < 2 || a[0] != '-') {
        positional.emplace_back(a);
        continue;
      }
      if (a == "--") {
        options_end = true;
        continue;
      }
      std::string_view name = a.substr(a[1] == '-' ? 2 : 1);
      std::optional<std::string_view> value;
      if (const auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (name == "h" || name == "help") {
        result.status = ParseStatus::help;
        return result;
      }
      if (one_of(kSwitches, name)) {
        bool on = true;
        if (value) {
          const auto b = parse_bool(*value);
          if (!b) throw UsageError{bad_value(name, *value, "not true or false")};
          on = *b;
        }
        if (name == "failcoor")
          c.setup.failcoor = on;
        else if (name == "failworker")
          c.setup.failworker = on;
        else if (name == "failcoorvic")
          c.setup.failcoorvic = on;
        else if (name == "failworkervic")
          c.setup.failworkervic = on;
        else if (name == "all-switches")
          c.all_switches = on;
        else
          c.merge = on;
        given.emplace(name);
        continue;
      }
      if (!one_of(kValued, name)) {
        // Quoted when it holds a control character, so the error stays one line.
        const bool plain = std::none_of(a.begin(), a.end(), [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; });
        throw UsageError{"unknown option " + (plain ? std::string(a) : quote(a))};
      }
      if (!value) {
        if (i + 1 >= args.size()) throw UsageError{"option -" + std::string(name) + " needs a value"};
        value = args[++i];
      }
      const std::string_view v = *value;
      if (name == "nodes")
        c.setup.nodes = integer(name, v, 1);
      else if (name == "sync")
        c.setup.sync = duration(name, v);
      else if (name == "timeout")
        c.setup.timeout = duration(name, v);
      else if (name == "delay")
        c.setup.delay = duration(name, v);
      else if (name == "event-cost")
        c.setup.event_cost = duration(name, v);
      else if (name == "hand-over-cost")
        c.setup.hand_over_cost = duration(name, v);
      else if (name == "for") {
        c.setup.run_for = duration(name, v);
        if (c.setup.run_for.count() == 0) throw UsageError{bad_value(name, v, "must be more than zero")};
      } else if (name == "runs")
        c.runs = static_cast<std::uint64_t>(integer(name, v, 1));
      else if (name == "max-events")
        c.setup.event_cap = static_cast<std::uint64_t>(integer(name, v, 1));
      else if (name == "jobs") {
        const std::int64_t j = integer(name, v, 1);
        if (j > 1024) throw UsageError{bad_value(name, v, "at most 1024")};
        c.jobs = static_cast<unsigned>(j);
      } else if (name == "seed")
        c.seed = seed_value(name, v);
      else if (name == "replay")
        c.replay = seed_value(name, v);
      else if (name == "schedule") {
        if (v == "fifo")
          c.setup.schedule = Policy::fifo;
        else if (v == "random")
          c.setup.schedule = Policy::random;
        else
          throw UsageError{bad_value(name, v, "fifo or random")};
      } else if (name == "shard")
        c.shard = shard_value(v);
      else if (name == "without") {
        const std::optional<Mends> m = mends_without(v);
        if (!m || v.empty()) throw UsageError{bad_value(name, v, "not a list of mends: " + mend_list())};
        c.setup.mends = *m;
      } else if (v.empty())
        throw UsageError{"option -" + std::string(name) + " needs a file name"};
      else if (name == "log")
        c.log = v;
      else
        c.json = v;
      given.emplace(name);
    }

    if (c.merge) {
      for (const std::string_view o : kRunOptions)
        if (given.contains(o)) throw UsageError{"-" + std::string(o) + " does not go with -merge"};
      if (given.contains("log")) throw UsageError{"-log does not go with -merge"};
      if (positional.empty()) throw UsageError{"-merge needs the summary files to merge"};
      c.merge_files = std::move(positional);
      return result;
    }
    if (!positional.empty()) throw UsageError{"unexpected argument " + quote(positional.front())};
    if (given.contains("log") && !c.replay) throw UsageError{"-log is where -replay writes; give -replay SEED"};
    if (c.replay && c.all_switches)
      throw UsageError{"-replay runs one configuration; give its switches instead of -all-switches"};
    if (c.all_switches && c.runs > std::numeric_limits<std::uint64_t>::max() / 16)
      throw UsageError{bad_value("runs", std::to_string(c.runs), "too many runs for 16 configurations")};
  } catch (const UsageError& e) {
    result.status = ParseStatus::error;
    result.error = e.what;
  }
  return result;
}

}  // namespace bully::explore
