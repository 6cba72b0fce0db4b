// Simulations on millisecond durations for tests. Events go through the same
// output path as in the program (console text, then log entry); the fixture
// keeps the console texts and lets the test wait for a line to appear.
#pragma once

#include "run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bully::test {

using namespace std::chrono_literals;

// A log file of its own, removed at the end.
struct TempFile {
  std::string path;
  int fd = -1;
  TempFile() {
    char name[] = "/tmp/bully-test-XXXXXX";
    fd = mkstemp(name);
    path = name;
  }
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
  std::string read() const {
    std::string s;
    const int rfd = ::open(path.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t n; (n = ::read(rfd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(rfd);
    return s;
  }
};

inline Config ms_config(std::int64_t nodes, Duration sync, Duration timeout, Duration delay = 50ms) {
  Config c;
  c.num_nodes = nodes;
  c.sync_interval = sync;
  c.timeout = timeout;
  c.failure_delay = delay;
  c.seed = 1;
  return c;
}

// A stand-in for a node's task: takes every message on one channel and
// records it, in one order shared by all recorders of a test.
struct Received {
  std::string channel;
  Message msg;
};

class Recorders {
 public:
  explicit Recorders(Runtime& rt) : rt_(rt) {}
  void listen(Channel<Message>& ch, std::string name) {
    rt_.spawn([this, &ch, name] {
      for (;;) got.push_back({name, ch.recv()});
    });
  }
  std::vector<std::string> names_of(Kind k) const {
    std::vector<std::string> r;
    for (const auto& g : got)
      if (g.msg.message_type == k) r.push_back(g.channel);
    return r;
  }
  std::vector<Received> got;

 private:
  Runtime& rt_;
};

class SimFixture {
 public:
  // keep_lines=false only counts events (for runs with very many of them).
  explicit SimFixture(const Config& config, bool keep_lines = true)
      : null_fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)), logger_(keep_lines ? log_.fd : null_fd_) {
    out_.console_fd = null_fd_;
    out_.log = &logger_;
    out_.observer = [this, keep_lines](std::string_view text) {
      ++events;
      last_event = Clock::now();
      if (keep_lines) {
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        lines.emplace_back(text);
        if (on_line) on_line(lines.back());
      }
      new_event_.notify_all();
    };
    sim = std::make_unique<Simulation>(rt, out_, config);
  }
  ~SimFixture() {
    rt.stop();
    ::close(null_fd_);
  }

  Node& node(NodeId id) { return sim->node(id); }

  // Waits until a console line equal to `text` appears at or after `from`;
  // its index, or nullopt when `limit` passed first.
  std::optional<std::size_t> wait_for(std::string_view text, Duration limit = 5s, std::size_t from = 0) {
    const auto deadline = Clock::now() + limit;
    for (std::size_t i = from;;) {
      for (; i < lines.size(); ++i)
        if (lines[i] == text) return i;
      if (!new_event_.wait_until(rt, deadline)) return std::nullopt;
    }
  }
  // Waits until `pred()` holds, re-testing after each event and every
  // millisecond (a state can change without an event); false on time-out.
  template <class Pred>
  bool wait_until(Pred pred, Duration limit = 5s) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() >= deadline) return false;
      new_event_.wait_until(rt, std::min(deadline, Clock::now() + 1ms));
    }
    return true;
  }
  // Lets every chain of ready tasks run until it blocks (recorders included).
  void settle() {
    for (int i = 0; i < 50; ++i) rt.yield();
  }
  std::optional<std::size_t> find(std::string_view text, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i] == text) return i;
    return std::nullopt;
  }
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& l : lines) n += l == text;
    return n;
  }
  bool has(std::string_view text) const { return find(text).has_value(); }
  void run_for(Duration d) { rt.sleep_for(d); }
  std::string log_text() const { return log_.read(); }
  std::string dump() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }

  Runtime rt;
  // Stand-ins for other nodes' tasks; they live as long as the simulation.
  Recorders rec{rt};
  std::vector<std::string> lines;
  std::size_t events = 0;
  Clock::time_point last_event{};
  std::function<void(const std::string&)> on_line;
  std::unique_ptr<Simulation> sim;

 private:
  int null_fd_;
  TempFile log_;
  Logger logger_;
  Output out_;
  Signal new_event_;
};

}  // namespace bully::test
