// The fiber stacks: the headroom of the deepest task (there are no guard
// pages, so no task may come near the end of its stack), and the few pages a
// waiting task touches, which is what a large simulation costs in memory.
#include "sim_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bully::test {
namespace {

TEST(Stacks, the_deepest_task_of_a_busy_run_leaves_three_quarters_of_its_stack) {
#if BULLY_ASAN
  GTEST_SKIP() << "under AddressSanitizer the stacks are heap blocks of another size, which it checks itself";
#endif
  StackPool& pool = StackPool::of_size(Runtime::default_stack_size);
  pool.set_painting(true);
  {
    Config c = ms_config(12, 1ms, 6ms, 10ms);
    c.fail_coordinator = c.fail_worker = c.fail_coor_during_broadcasting = c.fail_worker_during_broadcasting = true;
    // The program's own output path: console and log lines are written.
    SimFixture f(c);
    f.sim->start();
    f.run_for(300ms);
    EXPECT_GT(f.count("Node 11 failed."), 0u);
  }
  pool.set_painting(false);
  const std::size_t used = pool.high_water();
  RecordProperty("stack_high_water_bytes", static_cast<int>(used));
  std::printf("deepest stack use: %zu of %zu bytes\n", used, pool.stack_size());
  EXPECT_GT(used, 0u);
  EXPECT_LT(used, Runtime::default_stack_size / 4);
}

// Runs a simulation of `nodes` that nothing disturbs until its coordinator
// has sent `beats` heartbeats, and calls `at_rest` then, while every task
// still waits. Events take the program's path, console and log, to /dev/null; the only wake-up
// of the test itself comes from the coordinator's heartbeat line.
template <class F>
void run_idle(std::int64_t nodes, int beats, F at_rest) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  Logger log(null_fd);
  Runtime rt;
  Signal beat;
  int sent = 0;
  const std::string heartbeat = "Coordinator " + std::to_string(nodes - 1) + " sent a sync message {}.\n";
  const Output out{null_fd, &log, [&](std::string_view text) {
                     if (text == heartbeat) {
                       ++sent;
                       beat.notify_all();
                     }
                   }};
  {
    // A time-out no run of the test reaches: no election ever starts.
    Simulation sim(rt, out, ms_config(nodes, 1ms, 10min));
    sim.start();
    const auto deadline = Clock::now() + 10s;
    while (sent < beats && beat.wait_until(rt, deadline)) {
    }
    EXPECT_GE(sent, beats) << "the coordinator fell silent";
    if (sent >= beats) at_rest();
    rt.stop();
  }
  ::close(null_fd);
}

// Only the top of each stack is faulted in when it is handed out
// (StackPool::hot_bytes). That is enough for every task of a node that waits
// for a heartbeat or a message; if the waiting path grew past it, each idle
// node would hold more pages, and a hundred thousand nodes would need that
// much more memory than they do.
TEST(Stacks, the_waiting_tasks_of_idle_nodes_stay_in_the_top_faulted_in_at_once) {
#if BULLY_ASAN
  GTEST_SKIP() << "under AddressSanitizer the stacks are heap blocks, and frames are larger";
#elif !defined(__OPTIMIZE__)
  GTEST_SKIP() << "unoptimised frames are larger; the figure is the optimised program's";
#endif
  constexpr std::int64_t nodes = 20;
  // The first call of a library function binds it, several kilobytes deep on
  // whichever stack makes it, once per process: a first run takes those.
  run_idle(nodes, 2, [] {});

  StackPool& pool = StackPool::of_size(Runtime::default_stack_size);
  pool.set_painting(true);
  std::vector<std::size_t> depths;
  run_idle(nodes, 4, [&] { depths = pool.depths(); });
  pool.set_painting(false);

  // The coordinator also keeps a heartbeat watch.
  ASSERT_EQ(depths.size(), static_cast<std::size_t>(3 * nodes + 1)) << "a role loop and two role tasks per node";
  std::sort(depths.begin(), depths.end());
  std::string listing;
  for (std::size_t d : depths) {
    listing += ' ';
    listing += std::to_string(d);
  }
  std::printf("stack use of an idle run, %lld nodes:%s\n", static_cast<long long>(nodes), listing.c_str());
  EXPECT_GT(depths.front(), 0u);
  // The coordinator's heartbeat task too, which wakes every other node.
  EXPECT_LE(depths.back(), StackPool::hot_bytes) << listing;
}

}  // namespace
}  // namespace bully::test
