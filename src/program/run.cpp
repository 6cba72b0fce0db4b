/*
 * Turns parsed options into a running simulation and makes chosen nodes fail at chosen moments.
 * The memory check works on the options alone and comes before anything is built; then the
 * Simulation constructor builds the nodes, and start() spawns a role loop for each, followed by
 * the scenario and crash tasks. The tasks share the node list and one Scenarios object, whose
 * Scanners hold a broadcaster back until the armed tasks have looked for it. Choosing a victim
 * relies on there being no wait between reading the nodes' states and picking one.
 */
#include "run.hpp"

#include "flag_set.hpp"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace bully {

// Fields the options lack keep Config's defaults, so a run from the command line strikes after 4
// seconds, with no further crashes and no fixed seed.
Config config_from(const Options& o) {
  Config c;
  c.num_nodes = o.num_nodes;
  // The parser has checked that both products fit.
  c.sync_interval = Duration(o.sync_interval_second * 1'000'000'000);
  c.timeout = Duration(o.timeout_second * 1'000'000'000);
  c.fail_coordinator = o.fail_coordinator;
  c.fail_worker = o.fail_worker;
  c.fail_coor_during_broadcasting = o.fail_coor_during_broadcasting;
  c.fail_worker_during_broadcasting = o.fail_worker_during_broadcasting;
  return c;
}

std::uint64_t available_memory() {
  // The largest value stands for "no limit known"; it remains when neither file yields a number.
  std::uint64_t available = UINT64_MAX;
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) available = kb * 1024;
    std::fclose(f);
  }
  if (std::FILE* f = std::fopen("/sys/fs/cgroup/memory.max", "r")) {
    unsigned long long limit, used = 0;
    // An unlimited group holds the word "max" here, which fails to parse as a number, so no cap is
    // applied.
    if (std::fscanf(f, "%llu", &limit) == 1) {
      if (std::FILE* g = std::fopen("/sys/fs/cgroup/memory.current", "r")) {
        if (std::fscanf(g, "%llu", &used) != 1) used = 0;
        std::fclose(g);
      }
      // The difference is unsigned, so a group already at or over its limit must give 0: with
      // limit 1000 and used 1200 it would otherwise wrap to a huge number.
      available = std::min<std::uint64_t>(available, limit > used ? limit - used : 0);
    }
    std::fclose(f);
  }
  return available;
}

std::optional<std::string> memory_refusal(const Options& o, std::uint64_t available) {
  const auto nodes = static_cast<std::uint64_t>(o.num_nodes);
  // Dividing the memory, rather than multiplying the count, cannot overflow. With 2,000,000,000
  // bytes available, 279,017 nodes of 7168 bytes fit and one more is refused.
  if (nodes <= available / bytes_per_node) return std::nullopt;
  char why[128];
  std::snprintf(why, sizeof why, "needs about %.1f GB, %.1f GB available",
                static_cast<double>(nodes) * static_cast<double>(bytes_per_node) / 1e9,
                static_cast<double>(available) / 1e9);
  return flags::FlagSet().refusal("nodes", o.nodes_text, why);
}

std::int64_t Scenarios::draw(std::int64_t n) {
  return static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(n)));
}

// ---- scenarios ----

Async<> failcoor_scenario(const std::vector<Node*>& nodes, Scenarios& s) {
  // The role is looked up only after the delay, so the victim is whichever node leads then. If
  // none does, the task ends without a failure.
  co_await s.env.runtime.sleep_for(s.delay);
  for (Node* n : nodes) {
    if (n->get_role() == Role::COORDINATOR) {
      co_await n->fail();
      co_return;
    }
  }
}

Async<> failworker_scenario(const std::vector<Node*>& nodes, Scenarios& s) {
  co_await s.env.runtime.sleep_for(s.delay);
  // The draws below do not wait, so no role can change while they go on:
  // without a worker now they could never succeed.
  bool any_worker = false;
  for (Node* n : nodes) any_worker = any_worker || n->get_role() == Role::WORKER;
  if (!any_worker) co_return;
  if (s.victims) {
    std::vector<Node*> workers;
    for (Node* n : nodes)
      if (n->get_role() == Role::WORKER) workers.push_back(n);
    // The list is not empty, since any_worker was just found true and nothing has waited since.
    co_await workers[s.victims->draw(workers.size())]->fail();
    co_return;
  }
  // Draws again until a worker comes up. Each index is equally likely, so each worker is too: with
  // workers 0 and 1 and coordinator 2, a draw of 2 is thrown away.
  for (;;) {
    Node* n = nodes[static_cast<std::size_t>(s.draw(static_cast<std::int64_t>(nodes.size())))];
    if (n->get_role() == Role::WORKER) {
      co_await n->fail();
      co_return;
    }
  }
}

// A deque keeps references to its elements valid when more are appended, so the scanner tasks may
// hold on to what this returns.
Scanners::Scanner& Scanners::add(Time armed_at) { return scanners_.emplace_back(Scanner{armed_at}); }

bool Scanners::someone_yet_to_look(std::uint64_t broadcast) const {
  for (const Scanner& s : scanners_)
    if (s.watching && s.armed_at <= rt_.now() && s.looked < broadcast) return true;
  return false;
}

Async<> Scanners::broadcast_started() {
  // Each broadcaster keeps its own number. If another broadcast starts meanwhile, a scanner that
  // looks then records the higher count, which satisfies both broadcasters.
  const std::uint64_t broadcast = ++broadcasts_;
  broadcast_.notify_all();
  while (someone_yet_to_look(broadcast)) co_await looked_.wait(rt_);
}

Async<Node*> Scanners::wait_for_broadcaster(Scanner& me, const std::vector<Node*>& nodes) {
  co_await rt_.sleep_until(me.armed_at);
  for (;;) {
    // A pass does not wait, so it sees every broadcast that began before it.
    me.looked = broadcasts_;
    Node* found = nullptr;
    for (Node* n : nodes) {
      if (n->get_state() == State::BROADCASTING) {
        found = n;
        break;
      }
    }
    // Set before the notification, so that a broadcaster woken by it no longer waits for a scanner
    // that is finished.
    me.watching = found == nullptr;
    looked_.notify_all();
    if (found) co_return found;
    // A notification reaches only those already waiting. Nothing waits between the pass and this
    // line when no node was found, so no broadcast can start unnoticed in between.
    co_await broadcast_.wait(rt_);
  }
}

Async<> failcoorvic_scenario(const std::vector<Node*>& nodes, Scenarios& s, Scanners::Scanner& me) {
  Node* broadcaster = co_await s.scanners.wait_for_broadcaster(me, nodes);
  co_await broadcaster->coordinator_fail_during_broadcasting();
}

Async<> failworkervic_scenario(const std::vector<Node*>& nodes, Scenarios& s, Scanners::Scanner& me) {
  const Node* broadcaster = co_await s.scanners.wait_for_broadcaster(me, nodes);
  // As above, nothing changes while the draws go on: with every other node
  // down already there is nobody left to fail.
  bool any_victim = false;
  for (Node* n : nodes) any_victim = any_victim || (n != broadcaster && n->get_state() != State::DOWN);
  if (!any_victim) co_return;
  if (s.victims) {
    std::vector<Node*> victims;
    for (Node* n : nodes)
      if (n != broadcaster && n->get_state() != State::DOWN) victims.push_back(n);
    co_await victims[s.victims->draw(victims.size())]->worker_fail_during_broadcasting();
    co_return;
  }
  for (;;) {
    Node* n = nodes[static_cast<std::size_t>(s.draw(static_cast<std::int64_t>(nodes.size())))];
    // Rejected draws are repeated, which leaves the valid victims equally likely; any_victim
    // ensures that the loop can end.
    if (n == broadcaster || n->get_state() == State::DOWN) continue;
    co_await n->worker_fail_during_broadcasting();
    co_return;
  }
}

Async<> crash_scenario(const std::vector<Node*>& nodes, Scenarios& s, Crash& record) {
  co_await s.env.runtime.sleep_until(record.at);
  std::vector<Node*> live;
  for (Node* n : nodes)
    if (n->get_state() != State::DOWN) live.push_back(n);
  // The record then keeps victim -1 and state DOWN, which tells that nothing was struck.
  if (live.empty()) co_return;
  const std::size_t k = s.victims ? s.victims->draw(live.size()) : s.crash_rng.below(live.size());
  record.victim = live[k]->id;
  // Read before fail(), which may change the state.
  record.before = live[k]->get_state();
  co_await live[k]->fail();
}

// ---- simulation ----

Simulation::Simulation(Runtime& runtime, const Output& out, const Config& config)
    : config_(config),
      env_{runtime, out},
      scenarios_{env_, config.failure_delay, Generator(config.seed ? *config.seed : fresh_seed()), Scanners(runtime)} {
  env_.broadcast_watch = &scenarios_.scanners;
  // Its own stream, drawn from the seed: the other draws stay as they were.
  std::uint64_t crash_seed = config.seed ? *config.seed ^ 0x63726173686573ULL : 0;
  scenarios_.crash_rng = Generator(splitmix64(crash_seed));
  env_.mends = config.mends;
  const auto n = static_cast<std::size_t>(config.num_nodes);
  // The list has its full length before the first node is built, and its slots fill in as the loop
  // goes on.
  nodes_.assign(n, nullptr);
  storage_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    storage_.push_back(std::make_unique<Node>(static_cast<NodeId>(i), config.sync_interval, config.timeout,
                                              Role::WORKER, nodes_, env_));
    nodes_[i] = storage_.back().get();
  }
  // The highest id leads at first, and only once every slot is filled. This needs at least one
  // node: with none, the index n - 1 would wrap.
  nodes_[n - 1]->start_as_coordinator();
}

void Simulation::start() {
  Runtime& rt = env_.runtime;
  for (Node* n : nodes_) rt.spawn({"node %d's role loop", n->id}, [n] { return n->execute(); });
  if (config_.fail_coordinator)
    rt.spawn({"the failcoor scenario"}, [this] { return failcoor_scenario(nodes_, scenarios_); });
  if (config_.fail_worker)
    rt.spawn({"the failworker scenario"}, [this] { return failworker_scenario(nodes_, scenarios_); });
  // Taken once, so both scanners are armed at the same moment.
  const Time armed_at = deadline_after(rt.now(), config_.failure_delay);
  if (config_.fail_coor_during_broadcasting) {
    Scanners::Scanner& me = scenarios_.scanners.add(armed_at);
    rt.spawn({"the failcoorvic scenario"}, [this, &me] { return failcoorvic_scenario(nodes_, scenarios_, me); });
  }
  if (config_.fail_worker_during_broadcasting) {
    Scanners::Scanner& me = scenarios_.scanners.add(armed_at);
    rt.spawn({"the failworkervic scenario"}, [this, &me] { return failworkervic_scenario(nodes_, scenarios_, me); });
  }
  const auto span = static_cast<std::uint64_t>(std::max<std::int64_t>(config_.crashes_within.count(), 0));
  for (std::int64_t k = 0; k < config_.crashes; ++k) {
    // The + 1 makes the upper end possible: a span of 10 draws from 0 to 10. A negative span was
    // raised to 0 above, so those crashes all come right after the delay.
    const Duration after =
        config_.failure_delay +
        Duration(static_cast<std::int64_t>(span == UINT64_MAX ? scenarios_.crash_rng.next()
                                                              : scenarios_.crash_rng.below(span + 1)));
    // The task keeps a reference to its record, which stays valid as the deque grows.
    Crash& record = crashes_.emplace_back(Crash{deadline_after(rt.now(), after)});
    rt.spawn({"crash %d", k + 1}, [this, &record] { return crash_scenario(nodes_, scenarios_, record); });
  }
}

// ---- the program's run ----

void read_line_word(int fd) {
  enum { before_word, in_word, after_word } at = before_word;
  char c;
  for (;;) {
    // One byte at a time, so nothing after the deciding character is consumed. "quit now" returns
    // at the "n" of "now"; "quit" followed by blanks returns at the newline.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    if (at == before_word && !space)
      at = in_word;
    else if (at == in_word && space)
      at = after_word;
    else if (at == after_word && !space)
      return;  // a second word
  }
}

void run_simulation(const Config& config, Logger& log) {
  // Constructing the runtime installs the scheduler on the calling thread, so it must happen on
  // the thread that later blocks in park().
  static Runtime runtime;
  static const Output out{STDOUT_FILENO, &log, {}};
  static Simulation simulation(runtime, out, config);
  simulation.start();
  // The simulation runs on this thread's scheduler; the line that ends it is
  // awaited on a thread of its own, which ends the process at once: nothing is
  // left to flush, and no task is torn down under another.
  std::thread([] {
    // End of input counts as well: with standard input at /dev/null the run ends almost at once.
    read_line_word(STDIN_FILENO);
    std::_Exit(0);
  }).detach();
  block_on(runtime.park());
  std::_Exit(0);  // not reached: nothing stops this runtime
}

}  // namespace bully
