// The headroom of the fiber stacks: a busy simulation with every failure
// switch must use well under a quarter of the default stack size, so that no
// task comes near the end of its stack (there are no guard pages).
#include "sim_fixture.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bully::test
