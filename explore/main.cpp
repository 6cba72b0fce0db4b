// bully-explore: many seeded, simulated runs of one or more configurations,
// checked and summed up in a table; one run replayed with its lines and log;
// summaries of shards merged.
#include "command_line.hpp"
#include "exploration.hpp"
#include "summary.hpp"

#include "logger.hpp"
#include "run.hpp"
#include "sim_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bully::explore {
namespace {

void say(const std::string& line) { write_all(STDERR_FILENO, "bully-explore: " + line + "\n"); }

int usage_error(const std::string& what) {
  write_all(STDERR_FILENO, "bully-explore: " + what + "\n" + usage_text());
  return 2;
}

// Opened before any run, so a path that cannot be written fails at once
// rather than after a long exploration.
struct OutputFile {
  std::string path;
  int fd = -1;

  bool open(const std::string& p) {
    path = p;
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) say("cannot write " + p + ": " + std::strerror(errno));
    return fd >= 0;
  }
  bool write(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        say("cannot write " + path + ": " + std::strerror(n < 0 ? errno : EIO));
        ::close(fd);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      say("cannot write " + path + ": " + std::strerror(errno));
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

Setup with_defaults(Setup s) {
  // Resolved here, so the summary and the replay lines name the values used.
  if (s.run_for.count() == 0) s.run_for = default_run_for(s);
  if (s.event_cap == 0) s.event_cap = default_event_cap(s);
  return s;
}

int merge_files(const CommandLine& c) {
  OutputFile json;
  if (c.json && !json.open(*c.json)) return 2;
  Summary all;
  for (std::size_t i = 0; i < c.merge_files.size(); ++i) {
    const std::string& path = c.merge_files[i];
    std::string text;
    if (!read_file(path, text)) {
      say("cannot read " + path + ": " + std::strerror(errno));
      return 2;
    }
    try {
      Summary s = from_json(text);
      if (i == 0)
        all = std::move(s);
      else
        merge(all, s);
    } catch (const std::exception& e) {
      say(path + ": " + e.what());
      return 2;
    }
  }
  write_all(STDOUT_FILENO, table_text(all));
  if (c.json && !json.write(to_json(all))) return 2;
  return exit_status(all);
}

std::string ending_text(const Outcome& o) {
  std::string t = "seed " + std::to_string(o.seed) + " ran " + duration_text(o.simulated) + " simulated, " +
                  std::to_string(o.events) + " events" + (o.cut_off ? " (cut off by the event cap)" : "") +
                  "; it ended with " + std::to_string(o.live_coordinators) +
                  (o.live_coordinators == 1 ? " live coordinator" : " live coordinators");
  if (o.live_coordinators == 1)
    t += o.coordinator_is_highest ? ", the highest live node" : ", not the highest live node";
  if (o.workers_elsewhere > 0) t += ", " + std::to_string(o.workers_elsewhere) + " live workers pointing elsewhere";
  if (o.violated == 0) return t + "; no property violated";
  t += "; violated:";
  for (int p = 0; p < property_count; ++p)
    if (o.violates(static_cast<Property>(p))) t += std::string(" ") + property_name(static_cast<Property>(p));
  return o.detail.empty() ? t : t + " (" + o.detail + ")";
}

int replay(const CommandLine& c) {
  const Setup setup = with_defaults(c.setup);
  OutputFile json;
  if (c.json && !json.open(*c.json)) return 2;
  std::string error;
  const std::unique_ptr<Logger> log(Logger::open(c.log.c_str(), error));
  if (!log) {
    say("cannot open " + c.log + ": " + error);
    return 2;
  }
  // The banner the program writes, so bully-trace finds the run in the log;
  // stamped at the start of the simulated calendar like the run itself, so
  // that one seed gives the same log every time.
  log->entry(WallTime{Runtime::wall_origin, 0, true}, "main.cpp", __LINE__, "===============START===============");
  const Replay where{STDOUT_FILENO, log.get()};
  const Outcome o = run_once(setup, *c.replay, &where);
  say(ending_text(o));
  if (c.json) {
    Summary s = plan_summary({setup}, *c.replay, 0, 1);
    s.rows[0].add(o);
    if (!json.write(to_json(s))) return 2;
  }
  // The seed replayed is most often one that broke a property; its verdict
  // is the line above, and status 0 lets `... -replay SEED && bully-trace`
  // draw it.
  return 0;
}

int explore(const CommandLine& c) {
  std::vector<Setup> setups = configurations(c);
  for (Setup& s : setups) s = with_defaults(s);
  const std::uint64_t seed = c.seed ? *c.seed : fresh_seed();
  if (!c.seed) say("seed " + std::to_string(seed) + " (give -seed " + std::to_string(seed) + " to repeat)");
  const IndexRange range = shard_range(c.runs, c.shard);
  const std::uint64_t per = range.count;
  const std::uint64_t total = per * setups.size();

  const JobPlan plan =
      plan_jobs(c.setup.config.num_nodes, c.jobs, std::thread::hardware_concurrency(), total, available_memory());
  if (!plan.error.empty()) return usage_error(plan.error);
  OutputFile json;
  if (c.json && !json.open(*c.json)) return 2;

  // Progress on one line, redrawn, for a person watching; nothing in a log.
  std::function<void(std::uint64_t)> tick;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  if (isatty(STDERR_FILENO)) {
    tick = [&](std::uint64_t done) {
      const double secs = elapsed();
      char line[160];
      std::snprintf(line, sizeof line, "\r%llu/%llu runs (%.0f%%), %.0f runs/s\033[K",
                    static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                    total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0,
                    secs > 0 ? static_cast<double>(done) / secs : 0.0);
      write_all(STDERR_FILENO, line);
    };
  }
  Summary summary;
  try {
    summary = run_exploration(
        setups, seed, range, plan.jobs, [](const Setup& s, std::uint64_t n) { return run_once(s, n); }, tick);
  } catch (const RunFailure& e) {
    if (tick) write_all(STDERR_FILENO, "\r\033[K");
    say(e.what());
    return 3;
  }
  if (tick) write_all(STDERR_FILENO, "\r\033[K");
  const double secs = elapsed();

  unsigned __int128 simulated = 0;
  for (const Row& r : summary.rows) simulated += r.simulated_ns;
  char timing[200];
  std::snprintf(timing, sizeof timing, "%llu runs in %.2f s on %u %s: %.0f runs/s, %.0f simulated s per s",
                static_cast<unsigned long long>(total), secs, plan.jobs, plan.jobs == 1 ? "thread" : "threads",
                secs > 0 ? static_cast<double>(total) / secs : 0.0,
                secs > 0 ? static_cast<double>(simulated) / 1e9 / secs : 0.0);
  say(timing);

  write_all(STDOUT_FILENO, table_text(summary));
  if (c.json && !json.write(to_json(summary))) return 2;
  return exit_status(summary);
}

}  // namespace
}  // namespace bully::explore

int main(int argc, char** argv) {
  using namespace bully::explore;
  // A reader that goes away (`bully-explore | head`) must not kill a replay.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParseResult parsed = parse_command_line(args);
  switch (parsed.status) {
    case ParseStatus::help: bully::write_all(STDERR_FILENO, usage_text()); return 0;
    case ParseStatus::error: return usage_error(parsed.error);
    case ParseStatus::ok: break;
  }
  const CommandLine& c = parsed.command;
  if (c.merge) return merge_files(c);
  if (c.replay) return replay(c);
  return explore(c);
}
