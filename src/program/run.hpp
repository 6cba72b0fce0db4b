// Start-up of a simulation, the failure scenarios, and the program's run.
#pragma once

#include "chooser.hpp"
#include "node.hpp"
#include "options.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bully {

// Everything a simulation is built from. The command line gives whole
// seconds; tests use milliseconds.
struct Config {
  std::int64_t num_nodes = 3;
  Duration sync_interval = std::chrono::seconds(1);
  Duration timeout = std::chrono::seconds(6);
  // How long after its start each scenario task strikes.
  Duration failure_delay = std::chrono::seconds(4);
  bool fail_coordinator = false;
  bool fail_worker = false;
  bool fail_coor_during_broadcasting = false;
  bool fail_worker_during_broadcasting = false;
  // Further failures of random live nodes (the fail operation), each at a
  // moment drawn from [failure_delay, failure_delay + crashes_within].
  std::int64_t crashes = 0;
  Duration crashes_within{0};
  // Seed of the scenarios' draws; a fresh one for every run when unset.
  std::optional<std::uint64_t> seed;
  Mends mends{};
};

Config config_from(const Options& options);

// The memory one node may need at most, measured in an election storm (all
// nodes electing at once): its record, the frames of its role loop and role
// tasks, and those of the election runs under way. The peak of such a storm
// came to 4.2 to 5.4 KB a node (5,000 to 100,000 nodes, several runs); how
// many runs overlap differs from storm to storm by a fifth, hence the
// margin. An idle node needs far less, some 2 KB.
inline constexpr std::uint64_t bytes_per_node = 7 * 1024;
// Memory the system can give this process now: what it reports available,
// capped by the limit of the process's control group, if any.
std::uint64_t available_memory();
// The option error for a node count that would not fit in `available`
// bytes, or nullopt when it fits.
std::optional<std::string> memory_refusal(const Options& options, std::uint64_t available);

// The scenario tasks that strike during a victory broadcast, and the
// broadcasts they must not miss. Each scanner is armed from the moment its
// delay ends. A broadcaster, once "BROADCATING", waits until every armed
// scanner still watching has looked at the nodes since the broadcast began:
// a scanner that has just woken but not yet run is waited for too. So every
// broadcast is seen under every order of the tasks, and nobody polls.
class Scanners final : public BroadcastWatch {
 public:
  explicit Scanners(Runtime& rt) : rt_(rt) {}
  struct Scanner {
    Time armed_at;
    std::uint64_t looked = 0;  // the broadcasts started before its last look
    bool watching = true;
  };
  Scanner& add(Time armed_at);
  // Sleeps until the scanner is armed, then returns the first node in list
  // order that is "BROADCATING", looking again at the start of each broadcast.
  // The scanner stops watching once it has found one.
  Async<Node*> wait_for_broadcaster(Scanner& me, const std::vector<Node*>& nodes);
  Async<> broadcast_started() override;

 private:
  bool someone_yet_to_look(std::uint64_t broadcast) const;
  Runtime& rt_;
  std::deque<Scanner> scanners_;
  std::uint64_t broadcasts_ = 0;
  Signal broadcast_;
  Signal looked_;
};

// What the scenario tasks share: the runtime, the delay, the scanners and
// their generator, seeded from the run's seed. When `victims` is set, a
// scenario draws its victim from it instead, as one choice among the valid
// victims.
struct Scenarios {
  Env& env;
  Duration delay;
  Generator rng;
  Scanners scanners;
  Chooser* victims = nullptr;
  // The crashes' own generator, so that the other draws stay as they were.
  Generator crash_rng{0};
  // A uniformly distributed index in [0, n).
  std::int64_t draw(std::int64_t n);
};

// The scenario tasks.
Async<> failcoor_scenario(const std::vector<Node*>& nodes, Scenarios& s);
Async<> failworker_scenario(const std::vector<Node*>& nodes, Scenarios& s);
Async<> failcoorvic_scenario(const std::vector<Node*>& nodes, Scenarios& s, Scanners::Scanner& me);
Async<> failworkervic_scenario(const std::vector<Node*>& nodes, Scenarios& s, Scanners::Scanner& me);
// What a crash did: when it struck, the node it failed (-1: none was live)
// and that node's state just before.
struct Crash {
  Time at{};
  NodeId victim = -1;
  State before = State::DOWN;
};
// Fails a live node drawn at random at `at`, if any node is live then.
Async<> crash_scenario(const std::vector<Node*>& nodes, Scenarios& s, Crash& record);

// One simulation: its nodes and scenario tasks, on the given runtime.
class Simulation {
 public:
  Simulation(Runtime& runtime, const Output& out, const Config& config);
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Starts one role loop per node in id order, then the chosen scenario tasks.
  void start();

  const std::vector<Node*>& nodes() const { return nodes_; }
  Node& node(NodeId id) {
    BULLY_EXPECT(id >= 0 && id < static_cast<NodeId>(nodes_.size()), "a node id out of range");
    return *nodes_[static_cast<std::size_t>(id)];
  }
  const Tally& tally() const { return env_.tally; }
  // Tells `w` of every write of a node's state, role or coordinator id from
  // now on.
  void watch_nodes(NodeWatch* w) { env_.node_watch = w; }
  // The scenarios draw their victims from `c` from now on (see Scenarios).
  void draw_victims_from(Chooser* c) { scenarios_.victims = c; }
  // What the crashes did (their moments set by start()).
  const std::deque<Crash>& crashes() const { return crashes_; }

 private:
  Config config_;
  Env env_;
  std::vector<std::unique_ptr<Node>> storage_;
  std::vector<Node*> nodes_;
  Scenarios scenarios_;
  std::deque<Crash> crashes_;
};

// Reads what ends a run from `fd`: one word and the rest of its line. Returns
// at the end of the line, at the end of input, on an error, or when a second
// word begins on the line.
void read_line_word(int fd);

// The program, after its options are read: builds and starts the simulation,
// and ends the process with status 0 once the line on standard input is read.
[[noreturn]] void run_simulation(const Config& config, Logger& log);

}  // namespace bully
