// Micro-benchmarks of the runtime and the event output.
#include "logger.hpp"
#include "message.hpp"
#include "runtime.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bully {
namespace {

// One message handed from one task to another: a ping-pong between two
// tasks, two hand-overs per iteration.
void BM_Rendezvous(benchmark::State& state) {
  Runtime rt;
  Channel<Message> ping(rt), pong(rt);
  const Message msg = SYNCMessage(1, Data{});
  rt.spawn([&] {
    for (;;) pong.send(ping.recv());
  });
  for (auto _ : state) {
    ping.send(msg);
    benchmark::DoNotOptimize(pong.recv());
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["ns_per_handover"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 2), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rt.stop();
}
BENCHMARK(BM_Rendezvous)->UseRealTime();

// Starting one task and letting it finish.
void BM_TaskStart(benchmark::State& state) {
  Runtime rt;
  int ran = 0;
  for (auto _ : state) {
    rt.spawn([&ran] { ++ran; });
    rt.yield();  // the new task runs and ends
  }
  if (ran != static_cast<int>(state.iterations())) state.SkipWithError("a task did not run");
  rt.stop();
}
BENCHMARK(BM_TaskStart)->UseRealTime();

struct Files {
  Files() {
    console = ::open("/dev/null", O_WRONLY);
    std::strcpy(path, "/tmp/bully-bench-XXXXXX");
    log = mkstemp(path);
  }
  ~Files() {
    ::close(console);
    ::close(log);
    ::unlink(path);
  }
  int console, log;
  char path[32];
};

// The program's event output: console line to /dev/null, log entry to a file.
void BM_EventOutput(benchmark::State& state) {
  Files f;
  Logger logger(f.log);
  const Output out{f.console, &logger, {}};
  const Message msg = ELECTMessage(123, 123);
  for (auto _ : state) event(out, "Node %d received a message %s\n", NodeId{456}, msg.message);
}
BENCHMARK(BM_EventOutput);

// Its floor: the same two writes with the same bytes, formed beforehand.
void BM_EventFloor(benchmark::State& state) {
  Files f;
  const std::string console = "Node 456 received a message Elect 123 as new coordinator.\n";
  const std::string entry = local_stamp() + " node.cpp:185: " + console;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(f.console, console.data(), console.size()));
    benchmark::DoNotOptimize(::write(f.log, entry.data(), entry.size()));
  }
}
BENCHMARK(BM_EventFloor);

}  // namespace
}  // namespace bully

BENCHMARK_MAIN();
