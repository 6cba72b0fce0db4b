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
// tasks, two hand-overs per iteration. The benchmark's loop runs in the
// first task; the thread's own flow waits meanwhile, out of the way.
void BM_Rendezvous(benchmark::State& state) {
  Runtime rt;
  Channel<Message> ping(rt), pong(rt);
  Channel<int> finished(rt);
  const Message msg = SYNCMessage(1, Data{});
  rt.spawn([&]() -> Async<> {
    Message got;
    for (;;) {
      co_await ping.recv(got);
      co_await pong.send(got);
    }
  });
  rt.spawn([&]() -> Async<> {
    Message back;
    for (auto _ : state) {
      co_await ping.send(msg);
      co_await pong.recv(back);
      benchmark::DoNotOptimize(back);
    }
    co_await finished.send(0);
  });
  block_on(finished.recv());
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["ns_per_handover"] = benchmark::Counter(static_cast<double>(state.iterations() * 2),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rt.stop();
}
BENCHMARK(BM_Rendezvous)->UseRealTime();

// Starting one task and letting it finish.
void BM_TaskStart(benchmark::State& state) {
  Runtime rt;
  int ran = 0;
  for (auto _ : state) {
    rt.spawn([&ran]() -> Async<> {
      ++ran;
      co_return;
    });
    block_on(rt.yield());  // the new task runs and ends
  }
  if (ran != static_cast<int>(state.iterations())) state.SkipWithError("a task did not run");
  rt.stop();
}
BENCHMARK(BM_TaskStart)->UseRealTime();

// Where the two lines of an event go: both to files (as when the console is
// redirected to a file), or both to /dev/null (the cost of the calls alone).
struct Targets {
  explicit Targets(bool files) {
    if (files) {
      console = temp(console_path);
      log = temp(log_path);
    } else {
      console = ::open("/dev/null", O_WRONLY);
      log = ::open("/dev/null", O_WRONLY);
    }
  }
  ~Targets() {
    ::close(console);
    ::close(log);
    if (console_path[0]) ::unlink(console_path);
    if (log_path[0]) ::unlink(log_path);
  }
  static int temp(char* path) {
    std::strcpy(path, "/tmp/bully-bench-XXXXXX");
    return mkstemp(path);
  }
  int console, log;
  char console_path[32] = {}, log_path[32] = {};
};

// The program's event output: console line, then log entry.
void BM_EventOutput(benchmark::State& state) {
  Targets t(state.range(0) == 1);
  Logger logger(t.log);
  const Output out{t.console, &logger, {}};
  const Message msg = ELECTMessage(123, 123);
  for (auto _ : state) event(out, "Node %d received a message %s\n", NodeId{456}, msg.message);
}
BENCHMARK(BM_EventOutput)->Arg(1)->Arg(0)->ArgName("files");

// Its floor: the same two writes with the same bytes, formed beforehand.
void BM_EventFloor(benchmark::State& state) {
  Targets t(state.range(0) == 1);
  const std::string console = "Node 456 received a message Elect 123 as new coordinator.\n";
  const std::string entry = local_stamp() + " node.cpp:185: " + console;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(t.console, console.data(), console.size()));
    benchmark::DoNotOptimize(::write(t.log, entry.data(), entry.size()));
  }
}
BENCHMARK(BM_EventFloor)->Arg(1)->Arg(0)->ArgName("files");

}  // namespace
}  // namespace bully

BENCHMARK_MAIN();
