// The frames of tasks: a simulation at rest holds the frames of its waiting
// tasks and nothing more, and takes no new memory for them as it goes on.
#include "frame_pool.hpp"
#include "sim_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace bully::test {
namespace {

// Runs a simulation of `nodes` that nothing disturbs, on the real clock, and
// calls `at(beats)` after each of the coordinator's first `beats` heartbeat
// lines, while every other task waits. Events take the program's path,
// console and log, to /dev/null.
template <class F>
void run_idle(std::int64_t nodes, int beats, F at) {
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
    for (int seen = 0; seen < beats && block_on(beat.wait_until(rt, deadline));) {
      // The heartbeat line is written before the coordinator's sleep: once
      // the others ran, every task waits again.
      block_on(rt.yield());
      if (sent > seen) at(seen = sent);
    }
    EXPECT_GE(sent, beats) << "the coordinator fell silent";
    rt.stop();
  }
  ::close(null_fd);
}

std::size_t in_use() {
  const frame_pool::Usage u = frame_pool::usage();
  return u.carved - u.free;
}

// Every heartbeat wakes each node's watch, which handles the message and
// waits again: the frames of those waits come from the ones given back, so
// the pool carves nothing more, and the frames in use at one heartbeat are
// those in use at the next.
TEST(Frames, a_simulation_at_rest_takes_no_new_memory_for_its_frames) {
#if BULLY_ASAN
  GTEST_SKIP() << "under AddressSanitizer every frame comes from the heap";
#endif
  constexpr std::int64_t nodes = 20;
  std::size_t carved_at_2 = 0, used_at_2 = 0, carved_at_6 = 0, used_at_6 = 0;
  run_idle(nodes, 6, [&](int beat) {
    if (beat == 2) carved_at_2 = frame_pool::usage().carved, used_at_2 = in_use();
    if (beat == 6) carved_at_6 = frame_pool::usage().carved, used_at_6 = in_use();
  });
  EXPECT_GT(used_at_2, 0u);
  EXPECT_EQ(carved_at_6, carved_at_2);
  EXPECT_EQ(used_at_6, used_at_2);
  // And a stop gives every frame back.
  EXPECT_EQ(in_use(), 0u);
}

// What a node at rest holds in frames: its role loop's, its two role
// tasks', and their waits'. A hundred thousand nodes hold a hundred thousand
// times that; if the waiting path grew, the program's memory would with it.
TEST(Frames, an_idle_node_holds_under_one_and_a_half_kilobytes_of_frames) {
#if BULLY_ASAN
  GTEST_SKIP() << "under AddressSanitizer every frame comes from the heap";
#elif !defined(__OPTIMIZE__)
  GTEST_SKIP() << "unoptimised frames are larger; the figure is the optimised program's";
#endif
  constexpr std::int64_t nodes = 50;
  std::size_t used = 0;
  run_idle(nodes, 3, [&](int beat) {
    if (beat == 3) used = in_use();
  });
  std::printf("frames of an idle run: %zu bytes for %lld nodes, %zu a node\n", used, static_cast<long long>(nodes),
              used / nodes);
  RecordProperty("frame_bytes_per_idle_node", static_cast<int>(used / nodes));
  EXPECT_GT(used, 0u);
  EXPECT_LT(used / nodes, 1536u);
}

}  // namespace
}  // namespace bully::test
