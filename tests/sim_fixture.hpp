// Simulations for tests, on the simulated clock and the first-in, first-out
// schedule, so every run of a test is the same run: a test states exact times
// and orders. Events go through the same output path as in the program
// (console text, then log entry); the fixture keeps the console texts with
// the simulated time of each, and lets the test wait for a line to appear.
//
// Every wait of a test is bounded in simulated time. A test whose own wait
// can never end (a send nobody takes) is ended by a watchdog after a
// simulated minute, with its last lines, instead of hanging.
#pragma once

#include "run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bully {

// The one door through which tests reach into a node: its channels and its
// tasks, to drive a node message by message. It holds references, so a copy
// reaches the same node.
struct NodeTestDoor {
  explicit NodeTestDoor(Node& n)
      : node(&n),
        id(n.id),
        ch_sync(n.ch_sync),
        ch_elect(n.ch_elect),
        ch_stop_elect(n.ch_stop_elect),
        ch_role_switch(n.ch_role_switch) {}
  Node* node;
  NodeId id;
  Channel<Message>& ch_sync;
  Channel<Message>& ch_elect;
  Channel<Message>& ch_stop_elect;
  Channel<Message>& ch_role_switch;

  State get_state() const { return node->get_state(); }
  Role get_role() const { return node->get_role(); }
  NodeId get_coordinator_id() const { return node->get_coordinator_id(); }
  void set_state(State s) const { node->set_state(s); }
  void set_role(Role r) const { node->set_role(r); }
  void set_coordinator_id(NodeId c) const { node->set_coordinator_id(c); }
  void start_election() const { node->start_election(); }
  Async<> execute() const { return node->execute(); }
  // A task started by hand takes its share from the first pass to come, as
  // the role loop's pass would have given it.
  Async<> worker_sync() const { return node->worker_sync(pass_share(&Node::PassShares::sync)); }
  Async<> worker_elect() const { return node->worker_elect(pass_share(&Node::PassShares::elect)); }
  Async<> coor_sync() const { return node->coor_sync({node->passes_, node->roles_given_up_}); }
  Async<> coor_elect() const { return node->coor_elect(pass_share(&Node::PassShares::elect)); }
  // Counts a pass of the role loop to come in role `next`, as a role switch
  // does before it sends its stops.
  void count_pass(Role next) const { node->passes_to_come_.push_back(node->count_pass(next)); }
  Async<> fail() const { return node->fail(); }
  Async<> worker_fail_during_broadcasting() const { return node->worker_fail_during_broadcasting(); }
  Async<> coordinator_fail_during_broadcasting() const { return node->coordinator_fail_during_broadcasting(); }
  // Runs `f` while the node's lock is held.
  template <class F>
  void while_locked(F&& f) const {
    const auto hold = node->lock_.hold();
    f();
  }

 private:
  Node::Share pass_share(Node::Share Node::PassShares::*which) const {
    if (node->passes_to_come_.empty()) return {};
    return std::move(node->passes_to_come_.front().*which);
  }
};

}  // namespace bully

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
    rt_.spawn([this, &ch, name]() -> Async<> {
      for (;;) {
        Message m = co_await ch.recv();
        got.push_back({name, std::move(m)});
      }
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
  explicit SimFixture(const Config& config, bool keep_lines = true, Schedule schedule = Schedule::fifo)
      : rt(Simulated{config.seed.value_or(1), schedule}),
        null_fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
        logger_(keep_lines ? log_.fd : null_fd_) {
    out_.console_fd = -1;
    out_.log = &logger_;
    out_.observer = [this, keep_lines](std::string_view text) {
      ++events;
      last_event = now();
      if (keep_lines) {
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        lines.emplace_back(text);
        at.push_back(now());
        if (on_line) on_line(lines.back());
      }
      new_event_.notify_all();
    };
    sim = std::make_unique<Simulation>(rt, out_, config);
    rt.spawn([this]() -> Async<> {
      co_await rt.sleep_for(watchdog);
      std::fprintf(stderr, "watchdog: the test still waits after %lld s of simulated time; its last lines:\n%s",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(watchdog).count()),
                   tail().c_str());
      std::abort();
    });
  }
  ~SimFixture() {
    rt.stop();
    ::close(null_fd_);
  }

  // Simulated time since the start.
  Duration now() const { return rt.now() - Runtime::time_origin; }
  // When line i was written.
  Duration time_of(std::size_t i) const { return at.at(i); }

  NodeTestDoor node(NodeId id) { return NodeTestDoor(sim->node(id)); }

  // Waits until a console line equal to `text` appears at or after `from`;
  // its index, or nullopt when `limit` passed first.
  std::optional<std::size_t> wait_for(std::string_view text, Duration limit = 5s, std::size_t from = 0) {
    const auto deadline = deadline_after(rt.now(), limit);
    for (std::size_t i = from;;) {
      for (; i < lines.size(); ++i)
        if (lines[i] == text) return i;
      if (!block_on(new_event_.wait_until(rt, deadline))) return std::nullopt;
    }
  }
  // Waits until `pred()` holds, re-testing after each event and whenever
  // the tasks have run until they wait (a state can change without an
  // event); false on time-out.
  template <class Pred>
  bool wait_until(Pred pred, Duration limit = 5s) {
    const auto deadline = deadline_after(rt.now(), limit);
    for (;;) {
      block_on(rt.idle());
      if (pred()) return true;
      if (rt.now() >= deadline) return false;
      block_on(new_event_.wait_until(rt, std::min(deadline, deadline_after(rt.now(), 1ms))));
    }
  }
  // Lets every chain of ready tasks run until it waits (recorders included),
  // without letting time pass.
  void settle() { block_on(rt.idle()); }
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
  void run_for(Duration d) { block_on(rt.sleep_for(d)); }
  std::string log_text() const { return log_.read(); }
  std::string dump() const {
    std::string s;
    for (std::size_t i = 0; i < lines.size(); ++i)
      s += std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(at[i]).count()) + " us  " + lines[i] +
           "\n";
    return s;
  }
  std::string tail(std::size_t n = 20) const {
    std::string s;
    for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) s += lines[i] + "\n";
    return s;
  }

  Runtime rt;
  Duration watchdog = 60s;
  // Stand-ins for other nodes' tasks; they live as long as the simulation.
  Recorders rec{rt};
  std::vector<std::string> lines;
  std::vector<Duration> at;  // the simulated time of each line
  std::size_t events = 0;
  Duration last_event{};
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
