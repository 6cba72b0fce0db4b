#include "commands.hpp"

#include "drawing.hpp"
#include "html_page.hpp"
#include "roads.hpp"
#include "summary.hpp"
#include "summary_json.hpp"
#include "summary_table.hpp"
#include "under_way.hpp"

#include "logger.hpp"
#include "plural.hpp"
#include "run.hpp"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace bully::explore {
namespace {

void say(const Streams& streams, const std::string& line) { write_all(streams.err, "bully-explore: " + line + "\n"); }

// Opened before any run, so a path that cannot be written fails at once
// rather than after a long exploration.
struct OutputFile {
  explicit OutputFile(const Streams& s) : streams(s) {}
  const Streams& streams;
  std::string path;
  int fd = -1;

  bool open(const std::string& p) {
    path = p;
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) say(streams, "cannot write " + p + ": " + std::strerror(errno));
    return fd >= 0;
  }
  bool write(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        say(streams, "cannot write " + path + ": " + std::strerror(n < 0 ? errno : EIO));
        ::close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      say(streams, "cannot write " + path + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }
};

bool read_file(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  return n == 0;
}

// " of 3h54m30s (default -for)": how long each run is, for the progress
// line; empty when the configurations' runs differ in length.
std::string run_for_text(const CommandLine& c, const std::vector<Setup>& setups) {
  for (const Setup& s : setups)
    if (s.run_for != setups.front().run_for) return {};
  return " of " + duration_text(setups.front().run_for) + (c.setup.run_for.count() == 0 ? " (default -for)" : "");
}

// The run of each road drawn in a page of its own, in the folder beside
// `html` named after it; each road notes the path the page links.
bool draw_roads(const Summary& s, std::vector<Road>& roads, const std::string& html, const Streams& streams) {
  if (roads.empty()) return true;
  namespace fs = std::filesystem;
  const fs::path page(html);
  const std::string folder = page.stem().string() + "-runs";
  std::error_code error;
  fs::create_directories(page.parent_path() / folder, error);
  if (error) {
    say(streams, "cannot make " + (page.parent_path() / folder).string() + ": " + error.message());
    return false;
  }
  for (Road& road : roads) {
    const std::string name =
        "row-" + std::to_string(road.row + 1) + "-" + std::string(property_name(road.property)) + ".html";
    const std::string options = road.replay_options(s);
    const Setup& setup = s.rows[road.row].setup;
    const std::uint64_t seed = s.rows[road.row].violations[std::size_t(road.property)].first_seed;
    OutputFile file(streams);
    if (!file.open((page.parent_path() / folder / name).string()) ||
        !file.write(draw_run(setup, seed, road.choices(s), "bully-explore " + options)))
      return false;
    road.drawing = folder + "/" + name;
  }
  return true;
}

// The table and the roads on `out`, the summary in -json, the page and the
// drawings of its roads in -html; the exit status.
int write_exploration(const CommandLine& c, const Summary& summary, const GuidedRunFn& guided, OutputFile& json,
                      OutputFile& page, const Streams& streams) {
  write_all(streams.out, table_text(summary));
  std::vector<Road> roads;
  if (c.reduce || c.html) roads = find_roads(summary, c.reduce, guided);
  if (c.reduce) write_all(streams.out, roads_text(summary, roads));
  if (c.json && !json.write(to_json(summary))) return status_bad_input;
  if (c.html && !draw_roads(summary, roads, *c.html, streams)) return status_bad_input;
  if (c.html && !page.write(html_page(summary, {command_text(c.args), std::move(roads), false})))
    return status_bad_input;
  return exit_status(summary);
}

Setup with_defaults(Setup s) {
  // Resolved here, so the summary and the replay lines name the values used.
  if (s.run_for.count() == 0) s.run_for = default_run_for(s);
  if (s.event_cap == 0) s.event_cap = default_event_cap(s);
  if (s.schedule == Policy::pct) s.pct_steps = pct_steps(s);
  return s;
}

}  // namespace

int refuse_command_line(const std::string& error, const Streams& streams) {
  write_all(streams.err, "bully-explore: " + error + "\n" + usage_text());
  return status_bad_input;
}

int merge_command(const CommandLine& c, const Streams& streams) {
  OutputFile json(streams), page(streams);
  if (c.json && !json.open(*c.json)) return status_bad_input;
  if (c.html && !page.open(*c.html)) return status_bad_input;
  Summary all;
  for (std::size_t i = 0; i < c.merge_files.size(); ++i) {
    const std::string& path = c.merge_files[i];
    std::string text;
    if (!read_file(path, text)) {
      say(streams, "cannot read " + path + ": " + std::strerror(errno));
      return status_bad_input;
    }
    try {
      Summary s = from_json(text);
      if (i == 0)
        all = std::move(s);
      else
        merge(all, s);
    } catch (const std::exception& e) {
      say(streams, path + ": " + e.what());
      return status_bad_input;
    }
  }
  // Rows of different formats were judged by different checks; one file
  // has one format, so such a merge can be shown but not written as one.
  if (c.json && !one_format(all)) {
    say(streams, "summaries of different formats can be merged into a table or a page, not into one -json file");
    return status_bad_input;
  }
  write_all(streams.out, table_text(all));
  if (c.json && !json.write(to_json(all))) return status_bad_input;
  if (c.html && !page.write(html_page(all, {command_text(c.args), find_roads(all, false, {}), true})))
    return status_bad_input;
  return exit_status(all);
}

// The -choices a replay never took up, in one line each: points past the
// last the run met, and points met where the schedule makes no choice (a
// turn outside the window of elections).
std::vector<std::string> unused_choices_text(const RunChoices& c) {
  Choices beyond, closed;
  for (const Choice& x : c.unused) (x.at >= c.points_met ? beyond : closed).push_back(x);
  std::vector<std::string> out;
  if (!beyond.empty())
    out.push_back("-choices " + choices_text(beyond) + ": the run never reached " +
                  (beyond.size() == 1 ? "that point" : "those points") + " (it met " +
                  plural(c.points_met, "choice point", "choice points") + "); ignored");
  if (!closed.empty())
    out.push_back("-choices " + choices_text(closed) + ": no choice is made at " +
                  (closed.size() == 1 ? "that point" : "those points") + " (outside the window of elections); ignored");
  return out;
}

std::string ending_text(const Outcome& o) {
  std::string t = "seed " + std::to_string(o.seed) + " ran " + duration_text(o.simulated) + " simulated, " +
                  std::to_string(o.events) + " events" + (o.cut_off ? " (cut off by the event cap)" : "") +
                  "; it ended with " + std::to_string(o.live_coordinators) +
                  (o.live_coordinators == 1 ? " live coordinator" : " live coordinators");
  if (o.live_coordinators == 1)
    t += o.coordinator_is_highest ? ", the highest live node" : ", not the highest live node";
  if (o.workers_elsewhere > 0)
    t += ", " + plural(static_cast<std::uint64_t>(o.workers_elsewhere), "live worker", "live workers") +
         " pointing elsewhere";
  if (o.violated == 0) return t + "; no property violated";
  t += "; violated:";
  for (int p = 0; p < property_count; ++p)
    if (o.violates(static_cast<Property>(p))) t += std::string(" ") + property_name(static_cast<Property>(p));
  return o.detail.empty() ? t : t + " (" + o.detail + ")";
}

int replay_command(const CommandLine& c, const ReplayFn& run, const Streams& streams) {
  const Setup setup = with_defaults(c.setup);
  OutputFile json(streams), page(streams);
  if (c.json && !json.open(*c.json)) return status_bad_input;
  if (c.html && !page.open(*c.html)) return status_bad_input;
  std::string error;
  const std::unique_ptr<Logger> log(Logger::open(c.log.c_str(), error));
  if (!log) {
    say(streams, "cannot open " + c.log + ": " + error);
    return status_bad_input;
  }
  // The banner the program writes, so bully-trace finds the run in the log;
  // stamped at the start of the simulated calendar like the run itself, so
  // that one seed gives the same log every time.
  log->entry(WallTime{Runtime::wall_origin, 0, true}, "commands.cpp", __LINE__, "===============START===============");
  RunChoices choices;
  choices.words = c.html.has_value();
  if (c.choices) {
    choices.mode = setup.schedule == Policy::delays ? RunChoices::Mode::own : RunChoices::Mode::forced;
    choices.forced = *c.choices;
  }
  Recording record;
  const Outcome o =
      run(setup, *c.replay, Replay{streams.out, log.get(), c.choices ? &choices : nullptr, c.html ? &record : nullptr});
  if (choices.strayed)
    say(streams, "some of the -choices named a task or victim that was not there; the first was taken instead");
  for (const std::string& line : unused_choices_text(choices)) say(streams, line);
  say(streams, ending_text(o));
  if (c.json) {
    Summary s = plan_summary({setup}, *c.replay, 0, 1);
    s.builds = {this_build()};
    s.rows[0].add(o);
    if (!json.write(to_json(s))) return status_bad_input;
  }
  if (c.html && !page.write(run_page(setup, command_text(c.args), o, record, c.choices ? &choices : nullptr)))
    return status_bad_input;
  // The seed replayed is most often one that broke a property; its verdict
  // is the line above, and status 0 lets `... -replay SEED && bully-trace`
  // draw it.
  return 0;
}

int explore_command(const CommandLine& c, const RunFn& run, const Streams& streams, const GuidedRunFn& given) {
  const GuidedRunFn guided = given ? given : [](const Setup& s, std::uint64_t seed, RunChoices& choices) {
    return run_once(s, seed, nullptr, nullptr, &choices);
  };
  std::vector<Setup> setups = configurations(c);
  for (Setup& s : setups) s = with_defaults(s);
  const std::uint64_t seed = c.seed ? *c.seed : fresh_seed();
  if (!c.seed) say(streams, "seed " + std::to_string(seed) + " (give -seed " + std::to_string(seed) + " to repeat)");
  const IndexRange range = shard_range(c.runs, c.shard);
  const std::uint64_t per = range.count;
  std::uint64_t total = per * setups.size();

  const std::int64_t most_nodes =
      c.node_counts.empty() ? c.setup.config.num_nodes : *std::max_element(c.node_counts.begin(), c.node_counts.end());
  const JobPlan plan = plan_jobs(most_nodes, c.jobs, std::thread::hardware_concurrency(), total, available_memory());
  if (!plan.error.empty()) return refuse_command_line(plan.error, streams);
  OutputFile json(streams), page(streams);
  if (c.json && !json.open(*c.json)) return status_bad_input;
  if (c.html && !page.open(*c.html)) return status_bad_input;

  // Progress on one line, redrawn, for a person watching; nothing in a log.
  std::function<void(std::uint64_t)> tick;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  if (isatty(streams.err)) {
    const std::string run_for = run_for_text(c, setups);
    tick = [&, run_for, last = std::uint64_t{0}](std::uint64_t done) mutable {
      const double secs = elapsed();
      char line[160];
      std::snprintf(line, sizeof line, "\r%llu/%s (%.0f%%), %.0f runs/s", static_cast<unsigned long long>(done),
                    plural(total, "run", "runs").c_str(),
                    total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0,
                    secs > 0 ? static_cast<double>(done) / secs : 0.0);
      std::string text = line;
      // Runs that take long (thousands of nodes) show how far they have come.
      if (done == last)
        if (const std::optional<Duration> at = under_way::least())
          text += "; at " + short_duration(at->count()) + run_for + " simulated";
      last = done;
      write_all(streams.err, text + "\033[K");
    };
  }
  Summary summary;
  try {
    if (c.setup.schedule == Policy::delays) {
      std::atomic<std::uint64_t> done{0};
      for (const Setup& s : setups) {
        summary.rows.push_back(run_delays(s, seed, c.shard, c.runs, plan.jobs, guided,
                                          [&] { done.fetch_add(1, std::memory_order_relaxed); }));
        if (tick) tick(done.load());
      }
    } else {
      summary = run_exploration(setups, seed, range, plan.jobs, run, tick);
    }
  } catch (const std::runtime_error& e) {
    if (tick) write_all(streams.err, "\r\033[K");
    say(streams, e.what());
    return status_run_failed;
  }
  if (tick) write_all(streams.err, "\r\033[K");
  summary.builds = {this_build()};
  const double secs = elapsed();

  unsigned __int128 simulated = 0;
  std::uint64_t made = 0;
  for (const Row& r : summary.rows) {
    simulated += r.simulated_ns;
    made += r.runs;
  }
  if (c.setup.schedule == Policy::delays) total = made;
  char timing[200];
  std::snprintf(timing, sizeof timing, "%s in %.2f s on %s: %.0f runs/s, %.0f simulated s per s",
                plural(total, "run", "runs").c_str(), secs, plural(plan.jobs, "thread", "threads").c_str(),
                secs > 0 ? static_cast<double>(total) / secs : 0.0,
                secs > 0 ? static_cast<double>(simulated) / 1e9 / secs : 0.0);
  say(streams, timing);

  return write_exploration(c, summary, guided, json, page, streams);
}

}  // namespace bully::explore
