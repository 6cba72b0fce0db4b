/*
 * Reads the command line of bully-explore into a CommandLine, or gives the reason for refusing it.
 * declare ties each flag to a field, often through a reader that returns an empty string on
 * success and the complaint otherwise; parse_command_line runs that set and then makes the checks
 * that involve more than one flag. The usage text comes from the same declare, so the two cannot
 * list different flags. From the result, configurations makes one Setup per table row, and
 * plan_jobs fits the number of threads to the runs and the memory.
 */
#include "command_line.hpp"

#include "flag_set.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>

namespace bully::explore {
namespace {

// Unlike std::isdigit this is defined for negative chars and ignores the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits only: a seed is printed in decimal, and read back the same way.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (!is_digit(c)) return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161 a further digit 5
    // gives the largest value and passes; a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  // Written only on success; a refused text leaves the caller's value as it was.
  out = v;
  return true;
}

std::string mend_list() {
  std::string out;
  for (const Mend& m : mend_table) out += (out.empty() ? "" : ", ") + std::string(m.name);
  return out;
}

// A refusal in the words of the command line, for the checks made after it is read.
std::string bad_value(std::string_view name, std::string_view value, std::string_view why) {
  // A set without flags, made just to word the refusal like those that come from parsing.
  return flags::FlagSet(flags::tool_wording).refusal(name, value, why);
}

// The readers of the values that are no plain integers: each takes its
// value, or says why not.

flags::FlagSet::Reader duration_into(Duration& into, bool positive = false) {
  // Holds a reference to the target, which must therefore outlive the flag set that keeps this
  // reader. The target changes only after every check has passed.
  return [&into, positive](std::string_view v) -> std::string {
    Duration d{0};
    if (std::string why = parse_duration(v, d); !why.empty()) return why;
    if (positive && d.count() == 0) return "must be more than zero";
    into = d;
    return {};
  };
}

// Zero is a valid seed, so the target is optional: that tells seed 0 from no seed given.
flags::FlagSet::Reader seed_into(std::optional<std::uint64_t>& into) {
  return [&into](std::string_view v) -> std::string {
    std::uint64_t seed = 0;
    if (!parse_u64(v, seed)) return "needs a decimal number from 0 to 18446744073709551615";
    into = seed;
    return {};
  };
}

// Text may be any type that a std::string can be assigned to, which lets one reader serve
// differently declared fields.
template <class Text>
flags::FlagSet::Reader file_into(Text& into) {
  return [&into](std::string_view v) -> std::string {
    if (v.empty()) return "needs a file name";
    into = std::string(v);
    return {};
  };
}

// A count from one to `most`, in the syntax of an integer flag.
template <class Count>
flags::FlagSet::Reader count_into(const flags::FlagSet& set, Count& into,
                                  std::int64_t most = std::numeric_limits<std::int64_t>::max()) {
  // Refers to the set as well as the target, so both must stay in place until parsing is done. A
  // target narrower than 64 bits needs a `most` that fits it. The least value is 1, so the cast to
  // unsigned below loses nothing.
  return [&set, &into, most](std::string_view v) -> std::string {
    std::int64_t n = 0;
    if (std::string why = set.read_integer(v, n, 1); !why.empty()) return why;
    if (n > most) return "at most " + std::to_string(most);
    into = static_cast<std::uint64_t>(n);
    return {};
  };
}

// Wraps a plain function that reads into a field, such as shard_into or schedule_into, as a reader
// bound to that field.
template <class Value>
flags::FlagSet::Reader reader(Value& into, std::string (*read)(Value&, std::string_view)) {
  return [&into, read](std::string_view v) { return read(into, v); };
}

// Shards count from 1: 1/8 and 8/8 are accepted, 0/8 and 9/8 are not. The split is at the first
// slash, so 2/8/3 fails because "8/3" is no number.
std::string shard_into(Shard& into, std::string_view v) {
  const auto slash = v.find('/');
  std::uint64_t i = 0, n = 0;
  if (slash == std::string_view::npos || !parse_u64(v.substr(0, slash), i) || !parse_u64(v.substr(slash + 1), n))
    return "needs I/N, as in 2/8";
  if (n < 1 || i < 1 || i > n) return "needs 1 <= I <= N";
  into = {i, n};
  return {};
}

// Matches against policy_name, so the spelling of each name lives there. The list of policies in
// the loop and the one in the refusal are kept by hand, and a new policy has to be added to both.
std::string schedule_into(Policy& into, std::string_view v) {
  for (const Policy p : {Policy::fifo, Policy::random, Policy::delays, Policy::pct})
    if (v == policy_name(p)) {
      into = p;
      return {};
    }
  return "fifo, random, delays or pct";
}

// An empty value reads as a list without choices. The optional is then set, which differs from a
// command line without the flag.
std::string choices_into(std::optional<Choices>& into, std::string_view v) {
  std::optional<Choices> c = parse_choices(v);
  if (!c) return "needs choices as POINT:INDEX,..., points ascending, indices above 0";
  into = std::move(c);
  return {};
}

std::string mends_into(Mends& into, std::string_view v) {
  // The test for an empty value stands on its own, so -without with nothing after it is refused
  // whatever mends_without makes of an empty text.
  const std::optional<Mends> m = mends_without(v);
  if (!m || v.empty()) return "not a list of mends: " + mend_list();
  into = *m;
  return {};
}

// -for's usage: how its default is made, with two examples.
std::string default_run_for_text() {
  // `five` is a default Setup, so the words "for 5 nodes" below hold only while 5 is the default
  // number of nodes. Both durations are computed, so they follow any change in default_run_for.
  Setup five, many;
  many.config.num_nodes = 2000;
  return "simulated time per run (default: long enough for every election to end:\n"
         "the delay, the -crashes' window, then N + 10 rounds of a time-out, an interval,\n"
         "a heartbeat cycle and a broadcast; " +
         duration_text(default_run_for(five)) + " for 5 nodes, " + duration_text(default_run_for(many)) + " for 2000)";
}

// The flags of bully-explore, with where each value goes in `c`. Arguments
// that are no flags may stand among them: they are the files of -merge.
void declare(flags::FlagSet& set, CommandLine& c) {
  // The readers below keep references into `c`, and some to `set`, so neither may be moved or
  // destroyed before the set has been parsed.
  Setup& setup = c.setup;
  Config& config = setup.config;
  set.heading("A configuration:");
  set.value("nodes", "N", "number of nodes; or a list (3,5,8) or a range (3..20): one row each", "5",
            [&c](std::string_view v) { return parse_node_counts(v, c.node_counts); });
  set.value("sync", "D", "time between heartbeat cycles", "1s", duration_into(config.sync_interval));
  set.value("timeout", "D", "heartbeat and election time-out", "6s", duration_into(config.timeout));
  set.value("delay", "D", "time until the failure scenarios strike", "4s", duration_into(config.failure_delay));
  set.boolean("failcoor", config.fail_coordinator, "after the delay, the coordinator fails");
  set.boolean("failworker", config.fail_worker, "after the delay, a random worker fails");
  set.boolean("failcoorvic", config.fail_coor_during_broadcasting,
              "the first node seen announcing its victory after the delay fails while announcing");
  set.boolean("failworkervic", config.fail_worker_during_broadcasting,
              "while some node announces its victory, a random other live node fails");
  set.boolean("all-switches", c.all_switches, "run all 16 combinations of the four switches (one row each)");
  set.value("schedule", "S",
            "the order of tasks ready at once: fifo, random, delays (every\n"
            "schedule within -depth delays) or pct (random priorities, -depth - 1 drops)",
            "random", reader(setup.schedule, schedule_into));
  set.value("depth", "K", "delays: the most delays a schedule uses (default 1); pct: the depth (default 3)", "",
            [&set, &setup](std::string_view v) -> std::string {
              // Starts at 1 because a depth of 0 means that none was given; parse_command_line
              // then puts in the default of the schedule.
              std::int64_t n = 0;
              if (std::string why = set.read_integer(v, n, 1); !why.empty()) return why;
              if (n > 64) return "at most 64";
              setup.depth = static_cast<std::uint32_t>(n);
              return {};
            });
  set.value("crashes", "N", "N further failures of random live nodes at random moments after the delay", "0",
            [&set, &config](std::string_view v) -> std::string {
              // Zero is allowed here, unlike for the counts that go through count_into: it asks
              // for no further failures.
              std::int64_t n = 0;
              if (std::string why = set.read_integer(v, n, 0); !why.empty()) return why;
              if (n > 1000) return "at most 1000";
              config.crashes = n;
              return {};
            });
  // The `true` refuses a run of zero length; the other durations may be zero.
  set.value("for", "D", default_run_for_text(), "", duration_into(setup.run_for, true));
  set.value("event-cost", "D", "simulated time each event costs its task", "0", duration_into(setup.event_cost));
  set.value("hand-over-cost", "D", "simulated time each message costs its sender", "0",
            duration_into(setup.hand_over_cost));
  set.value("max-events", "N", "cut a run off after N events (default: set by the configuration)", "",
            count_into(set, setup.event_cap));
  set.value("without", "M,...",
            "turn off mends of the algorithm, to see the roads they close:\n" + mend_list() +
                "; all: every one, the plain rules",
            "", reader(config.mends, mends_into));
  set.heading("An exploration:");
  set.value("runs", "R", "runs per configuration", "1000", count_into(set, c.runs));
  set.value("seed", "S", "run i has seed S+i (default: a fresh seed, printed on stderr)", "", seed_into(c.seed));
  set.value("jobs", "J", "threads (default: one per core); the results do not depend on it", "",
            count_into(set, c.jobs, 1024));
  set.value("shard", "I/N", "run only the I-th of N slices of the runs (merge them with -merge)", "",
            reader(c.shard, shard_into));
  set.value("json", "FILE", "also write the summary as JSON", "", file_into(c.json));
  set.value("html", "FILE", "also draw the summary on a page (HTML, self-contained)", "", file_into(c.html));
  set.value("replay", "SEED",
            "one run of the configuration (not with -all-switches); ignores\n-runs, -seed, -jobs and -shard", "",
            seed_into(c.replay));
  set.value("choices", "LIST", "the choices a replay makes (POINT:INDEX,...), as a reduced violation\nprints them", "",
            reader(c.choices, choices_into));
  set.boolean("reduce", c.reduce, "reduce each first violation to its fewest departures");
  set.value("log", "FILE", "the log a replay appends to", "logs.txt", file_into(c.log));
  set.boolean("merge", c.merge,
              "print the table of the -json summaries given as arguments: the runs of\none configuration summed, "
              "other configurations in rows of their own");
  set.boolean("version", c.version, "print the version and the commit of this build");
}

}  // namespace

// The rows come out by node count, and within a count by switches: 3 counts with -all-switches
// give 48 setups, the first 16 of them for the first count. Without a list of counts the number in
// the configuration is used, so a CommandLine that parse_command_line has not filled in works too.
std::vector<Setup> configurations(const CommandLine& c) {
  std::vector<Setup> all;
  const std::vector<std::int64_t> counts =
      c.node_counts.empty() ? std::vector{c.setup.config.num_nodes} : c.node_counts;
  for (const std::int64_t n : counts) {
    Setup one = c.setup;
    one.config.num_nodes = n;
    if (!c.all_switches) {
      all.push_back(one);
      continue;
    }
    // Each bit is one switch: 0 sets none, 5 (1 + 4) sets fail_coordinator and
    // fail_coor_during_broadcasting. All four are overwritten, so switches given one by one have
    // no effect beside -all-switches.
    for (int bits = 0; bits < 16; ++bits) {
      Setup s = one;
      s.config.fail_coordinator = bits & 1;
      s.config.fail_worker = bits & 2;
      s.config.fail_coor_during_broadcasting = bits & 4;
      s.config.fail_worker_during_broadcasting = bits & 8;
      all.push_back(s);
    }
  }
  return all;
}

// Takes counts and ranges in any order and mixture, and leaves them sorted without repeats:
// "9,3..5,4" gives 3, 4, 5, 9. On a refusal `into` is untouched.
std::string parse_node_counts(std::string_view text, std::vector<std::int64_t>& into) {
  constexpr std::size_t most = 1000;
  const flags::FlagSet set(flags::tool_wording);
  std::vector<std::int64_t> counts;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dots = item.find("..");
    std::int64_t first = 0, last = 0;
    if (std::string why = set.read_integer(item.substr(0, dots), first, 1); !why.empty()) return why;
    // A single count is treated as a range of one.
    last = first;
    if (dots != std::string_view::npos) {
      if (std::string why = set.read_integer(item.substr(dots + 2), last, 1); !why.empty()) return why;
      if (last < first) return "a range A..B needs A <= B";
      // Checked before the range is spelled out, so a huge one costs no memory. 1..1000 has a
      // difference of 999 and passes; 1..1001 is refused.
      if (static_cast<std::uint64_t>(last - first) >= most) return "at most " + std::to_string(most) + " node counts";
    }
    // Up to `last` and no further: a range may end at the largest count.
    for (std::int64_t n = first;; ++n) {
      counts.push_back(n);
      if (n == last) break;
    }
    // Counts repeats too, since they are dropped only at the end: "1..600,1..600" is refused
    // although it names 600 different counts. Testing after every item keeps the list from growing
    // past twice the limit.
    if (counts.size() > most) return "at most " + std::to_string(most) + " node counts";
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  into = std::move(counts);
  return {};
}

// Writes the arguments so that a POSIX shell reads back the same ones. An empty argument becomes
// '' and would otherwise vanish from the line.
std::string command_text(const std::vector<std::string>& args) {
  std::string out = "bully-explore";
  for (const std::string& a : args) {
    const bool plain = !a.empty() && std::all_of(a.begin(), a.end(), [](char ch) {
      // isalnum is undefined for negative values other than EOF, hence the cast for bytes above
      // 127.
      return std::isalnum(static_cast<unsigned char>(ch)) ||
             std::string_view("-_=./,:+").find(ch) != std::string_view::npos;
    });
    if (plain) {
      out += ' ' + a;
      continue;
    }
    out += " '";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char ch : a) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    out += '\'';
  }
  return out;
}

// A thread count that was asked for is never lowered for lack of memory but refused; a default one
// is lowered. With room for 3 simulations, 8 cores and 100 runs, no -jobs gives 3 threads and
// -jobs 8 an error. When `error` is set, `jobs` has not been planned.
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
  // A core count of 0, which the standard library reports when it cannot tell, is taken as 1.
  std::uint64_t want = jobs ? *jobs : std::max(cores, 1u);
  // More threads than runs would stand idle, so the memory check uses the smaller number: -jobs 8
  // with 2 runs needs room for only 2 simulations. With no runs at all the plan still has one
  // thread.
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
  // declare needs fields to bind the flags to; nothing is parsed into these.
  CommandLine defaults;
  flags::FlagSet set(flags::tool_wording, flags::Arguments::among_flags);
  declare(set, defaults);
  return "usage: bully-explore [OPTIONS]                    many seeded runs, summed up in a table\n"
         "       bully-explore [OPTIONS] -replay SEED        one run: its lines on stdout, its log in -log\n"
         "       bully-explore -merge [-json FILE] [-html FILE] FILE...\n"
         "                                                   the table of -json summaries, merged\n" +
         set.table_usage() +
         "A duration D is written 6s, 500ms, 1m30s, 1.5s, 250us, 10ns or 1h; a bare number is seconds.\n"
         "Exit status: 0 no property violated (or a replay made), 1 some property violated,\n"
         "2 a bad command line or summary file, 3 a run that could not be carried out.\n";
}

// Checks go from the general to the particular: syntax, then -version, then -merge, then what an
// exploration or a replay needs. The first complaint is the one reported.
ParseResult parse_command_line(std::span<const std::string> args) {
  ParseResult result;
  CommandLine& c = result.command;
  flags::FlagSet set(flags::tool_wording, flags::Arguments::among_flags);
  declare(set, c);
  const flags::Parsed parsed = set.parse(args);
  // Sets the outcome and returns a copy of the whole result, so a check can refuse in a single
  // return statement.
  const auto refuse = [&](std::string error) {
    result.status = ParseStatus::error;
    result.error = std::move(error);
    return result;
  };
  // Names every problem and has no default, so a compiler that warns about unhandled enumerators
  // points here when one is added.
  switch (parsed.problem) {
    case flags::Problem::none: break;
    case flags::Problem::help: result.status = ParseStatus::help; return result;
    case flags::Problem::bad_syntax:
    case flags::Problem::not_defined:
    case flags::Problem::needs_value:
    case flags::Problem::bad_value:
    case flags::Problem::bad_switch: return refuse(parsed.error);
  }
  // Comes before the checks on combinations, so -version is answered even beside flags that do not
  // go together.
  if (c.version) {
    result.status = ParseStatus::version;
    return result;
  }

  c.args.assign(args.begin(), args.end());
  // From here on node_counts is not empty, and the configuration holds its first entry. The row
  // count further down relies on this: with an empty list it would be 0 and the division would
  // fail.
  if (c.node_counts.empty()) c.node_counts = {c.setup.config.num_nodes};
  c.setup.config.num_nodes = c.node_counts.front();
  if (c.merge) {
    // None of the other flags means anything to -merge.
    for (const flags::Given& g : parsed.given)
      if (g.name != "merge" && g.name != "json" && g.name != "html")
        return refuse("-" + g.name + " does not go with -merge");
    if (parsed.arguments.empty()) return refuse("-merge needs the summary files to merge");
    c.merge_files = parsed.arguments;
    return result;
  }
  // The set lets arguments stand among the flags for the sake of -merge, so outside it they have
  // to be refused here.
  if (!parsed.arguments.empty()) return refuse("unexpected argument " + quote(parsed.arguments.front()));
  // Asks whether the flag was given rather than looking at the value, because -log has a default
  // and its value alone does not tell.
  if (parsed.last_value("log") && !c.replay) return refuse("-log is where -replay writes; give -replay SEED");
  if (parsed.last_value("choices") && !c.replay) return refuse("-choices is what -replay makes; give -replay SEED");
  const bool systematic = c.setup.schedule == Policy::delays || c.setup.schedule == Policy::pct;
  if (parsed.last_value("depth") && !systematic) return refuse("-depth goes with -schedule delays or pct");
  // Has to follow the parsing, since -depth and -schedule may come in either order and the default
  // depends on the schedule.
  if (systematic && c.setup.depth == 0) c.setup.depth = c.setup.schedule == Policy::delays ? 1 : 3;
  if (c.replay && c.all_switches)
    return refuse("-replay runs one configuration; give its switches instead of -all-switches");
  // Repeats are already gone from the list, so -nodes 5,5 still counts as one.
  if (c.replay && c.node_counts.size() > 1) return refuse("-replay runs one configuration; give one node count");
  const std::uint64_t rows = (c.all_switches ? 16 : 1) * c.node_counts.size();
  // Keeps runs times rows within 64 bits by dividing instead of multiplying. Two node counts with
  // -all-switches make 32 rows, which allows at most 576460752303423487 runs each.
  if (c.runs > std::numeric_limits<std::uint64_t>::max() / rows)
    return refuse(
        bad_value("runs", std::to_string(c.runs), "too many runs for " + std::to_string(rows) + " configurations"));
  return result;
}

}  // namespace bully::explore
