// The task runtime: channel semantics (rendezvous, first come first served,
// the stop check, the bounded receive, taker counts, the send that a stop can
// interrupt), the simulated clock and its schedules, deadlines at the edge of
// the clock's range, and stopping a whole runtime.
#include "runtime.hpp"
#include "frame_pool.hpp"
#include "taker_share.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bully {
namespace {

using namespace std::chrono_literals;

// The order in which tasks run on a runtime of `clock`: one task for each
// letter of `names`, each writing its letter and yielding, `rounds` times.
std::string interleaving(Simulated clock, std::string_view names, int rounds) {
  Runtime rt(clock);
  std::string trace;
  for (char c : names)
    rt.spawn([&, c]() -> Async<> {
      for (int i = 0; i < rounds; ++i) {
        trace += c;
        co_await rt.yield();
      }
    });
  block_on(rt.sleep_for(1ms));
  return trace;
}

struct RuntimeTest : ::testing::Test {
  ~RuntimeTest() override { rt.stop(); }
  // Lets every chain of ready tasks run until it waits.
  void settle() { block_on(rt.idle()); }
  Duration now() const { return rt.now() - Runtime::time_origin; }
  Runtime rt{Simulated{}};
  std::vector<std::string> trace;
};

TEST_F(RuntimeTest, send_completes_only_when_a_receiver_takes_the_message) {
  Channel<int> ch(rt);
  rt.spawn([&]() -> Async<> {
    trace.push_back("offer");
    EXPECT_EQ(co_await ch.send(7), Sent::taken);
    trace.push_back("taken");
  });
  settle();
  EXPECT_EQ(trace, (std::vector<std::string>{"offer"}));  // still waiting: nobody received
  EXPECT_EQ(block_on(ch.recv()), 7);
  settle();
  EXPECT_EQ(trace, (std::vector<std::string>{"offer", "taken"}));
}

TEST_F(RuntimeTest, waiting_senders_are_served_first_come_first_served) {
  Channel<int> ch(rt);
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&ch, i]() -> Async<> { co_await ch.send(i); });
    settle();  // each sender is queued before the next starts
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block_on(ch.recv()), i);
}

TEST_F(RuntimeTest, waiting_receivers_are_served_in_order) {
  Channel<int> ch(rt);
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&, i]() -> Async<> { trace.push_back(std::to_string(i) + ":" + std::to_string(co_await ch.recv())); });
    settle();
  }
  for (int v = 10; v < 13; ++v) block_on(ch.send(v));
  settle();
  EXPECT_EQ(trace, (std::vector<std::string>{"0:10", "1:11", "2:12"}));
}

TEST_F(RuntimeTest, stop_check_takes_only_from_a_sender_already_waiting) {
  Channel<int> ch(rt);
  EXPECT_FALSE(ch.try_recv().has_value());  // nothing offered: reports nothing at once

  // A message sent just after the check is not kept for it; it waits for the next check.
  bool done = false;
  rt.spawn([&]() -> Async<> {
    EXPECT_EQ(co_await ch.send(5), Sent::taken);
    done = true;
  });
  settle();
  EXPECT_FALSE(done);
  EXPECT_EQ(ch.try_recv(), 5);
  settle();
  EXPECT_TRUE(done);
  EXPECT_FALSE(ch.try_recv().has_value());
}

TEST_F(RuntimeTest, bounded_receive_times_out_without_a_sender) {
  Channel<int> ch(rt);
  EXPECT_FALSE(block_on(ch.recv_for(20ms)).has_value());
  EXPECT_EQ(now(), 20ms);
  // A time-out of zero or less ends at once.
  EXPECT_FALSE(block_on(ch.recv_for(0ms)).has_value());
  EXPECT_FALSE(block_on(ch.recv_for(-5ms)).has_value());
}

TEST_F(RuntimeTest, bounded_receive_takes_a_message_before_its_timer) {
  Channel<int> ch(rt);
  rt.spawn([&]() -> Async<> {
    co_await rt.sleep_for(5ms);
    co_await ch.send(3);
  });
  EXPECT_EQ(block_on(ch.recv_for(5s)), 3);
  EXPECT_EQ(now(), 5ms);
  // A sender already waiting is taken even by a zero wait.
  rt.spawn([&]() -> Async<> { co_await ch.send(4); });
  settle();
  EXPECT_EQ(block_on(ch.recv_for(0ms)), 4);
}

TEST_F(RuntimeTest, a_timed_out_receive_leaves_nothing_behind) {
  Channel<int> ch(rt);
  EXPECT_FALSE(block_on(ch.recv_for(1ms)).has_value());
  // The expired receive must not swallow the next message.
  rt.spawn([&]() -> Async<> { co_await ch.send(9); });
  settle();
  EXPECT_EQ(ch.try_recv(), 9);
}

TEST_F(RuntimeTest, with_no_taker_a_send_is_dropped_and_waiting_senders_are_released) {
  Channel<int> ch(rt, 0);
  EXPECT_EQ(block_on(ch.send(1)), Sent::dropped);

  ch.set_takers(1);
  std::vector<Sent> results;
  for (int i = 0; i < 2; ++i) rt.spawn([&]() -> Async<> { results.push_back(co_await ch.send(2)); });
  settle();
  EXPECT_TRUE(results.empty());
  ch.add_takers(-1);
  settle();
  EXPECT_EQ(results, (std::vector<Sent>{Sent::dropped, Sent::dropped}));
}

TEST_F(RuntimeTest, a_sender_that_stands_for_a_taker_itself_is_dropped_when_no_other_is_left) {
  Channel<int> ch(rt, 1);
  EXPECT_EQ(block_on(ch.send(1, 1)), Sent::dropped);  // only the sender's own share
  ch.add_takers(1);
  std::vector<Sent> results;
  rt.spawn([&]() -> Async<> { results.push_back(co_await ch.send(2, 1)); });  // stands for one of the two
  rt.spawn([&]() -> Async<> { results.push_back(co_await ch.send(3)); });
  settle();
  EXPECT_TRUE(results.empty());
  ch.add_takers(-1);  // the other taker goes: the first sender gives up, the second waits on
  settle();
  EXPECT_EQ(results, (std::vector<Sent>{Sent::dropped}));
  EXPECT_EQ(block_on(ch.recv()), 3);
  settle();
  EXPECT_EQ(results, (std::vector<Sent>{Sent::dropped, Sent::taken}));
}

TEST_F(RuntimeTest, send_or_take_prefers_a_waiting_receiver_then_a_waiting_stop) {
  Channel<int> out(rt), stops(rt);
  int got = 0;
  // A receiver already waiting: the send completes, a stop on offer stays.
  rt.spawn([&]() -> Async<> { got = co_await out.recv(); });
  rt.spawn([&]() -> Async<> { co_await stops.send(-1); });
  settle();
  int taken = 0;
  EXPECT_EQ(block_on(out.send_or_take(1, stops, taken)), Sent::taken);
  settle();
  EXPECT_EQ(got, 1);
  // No receiver: the stop on offer is taken and the message withdrawn.
  EXPECT_EQ(block_on(out.send_or_take(2, stops, taken)), Sent::interrupted);
  EXPECT_EQ(taken, -1);
  EXPECT_FALSE(out.try_recv().has_value());
}

TEST_F(RuntimeTest, a_stop_arriving_during_the_send_interrupts_it) {
  Channel<int> out(rt), stops(rt);
  Sent result{};
  int taken = 0;
  rt.spawn([&]() -> Async<> { result = co_await out.send_or_take(1, stops, taken); });
  settle();
  EXPECT_EQ(block_on(stops.send(-7)), Sent::taken);
  settle();
  EXPECT_EQ(result, Sent::interrupted);
  EXPECT_EQ(taken, -7);
  EXPECT_FALSE(out.try_recv().has_value());  // withdrawn
}

TEST_F(RuntimeTest, a_completed_send_or_take_no_longer_takes_stops) {
  Channel<int> out(rt), stops(rt);
  Sent result{};
  int taken = 0;
  rt.spawn([&]() -> Async<> { result = co_await out.send_or_take(1, stops, taken); });
  settle();
  EXPECT_EQ(block_on(out.recv()), 1);
  // The sender has not run yet; a stop offered now must wait for a real taker.
  bool stop_sent = false;
  rt.spawn([&]() -> Async<> {
    co_await stops.send(-1);
    stop_sent = true;
  });
  settle();
  EXPECT_EQ(result, Sent::taken);
  EXPECT_FALSE(stop_sent);
  EXPECT_EQ(stops.try_recv(), -1);
}

TEST_F(RuntimeTest, signal_wakes_every_waiter) {
  Signal sig;
  int woken = 0;
  for (int i = 0; i < 3; ++i)
    rt.spawn([&]() -> Async<> {
      co_await sig.wait(rt);
      ++woken;
    });
  settle();
  EXPECT_EQ(sig.notify_all(), 3u);
  settle();
  EXPECT_EQ(woken, 3);
  EXPECT_FALSE(block_on(sig.wait_until(rt, rt.now() + 1ms)));
  EXPECT_EQ(sig.notify_all(), 0u);
}

TEST(RuntimeStop, stop_ends_tasks_wherever_they_wait) {
  Runtime rt(Simulated{});
  Channel<int> ch(rt), quiet(rt);
  Signal sig;
  rt.spawn([&]() -> Async<> { co_await ch.recv(); });
  rt.spawn([&]() -> Async<> { co_await ch.send(1); });  // pairs with the receiver above
  rt.spawn([&]() -> Async<> { co_await ch.send(2); });  // waits for ever
  rt.spawn([&]() -> Async<> { co_await rt.sleep_for(1h); });
  rt.spawn([&]() -> Async<> { co_await sig.wait(rt); });
  rt.spawn([&]() -> Async<> { co_await rt.park(); });
  rt.spawn([&]() -> Async<> {
    for (;;) co_await quiet.recv_for(1ms);
  });
  block_on(rt.sleep_for(10ms));
  EXPECT_EQ(rt.live_tasks(), 5u);  // the first sender and its receiver are done
  rt.stop();
  EXPECT_EQ(rt.live_tasks(), 0u);
}

// A task started just before the stop, which has not run yet, would act
// without waiting (a send to a receiver already waiting, say) after the
// simulation ended: it never begins.
TEST(RuntimeStop, a_task_that_has_not_begun_when_its_runtime_stops_never_begins) {
  Runtime rt(Simulated{});
  Channel<int> ch(rt);
  bool began = false;
  rt.spawn([&]() -> Async<> { co_await ch.recv(); });
  block_on(rt.idle());  // the receiver waits
  rt.spawn([&]() -> Async<> {
    began = true;
    co_await ch.send(1);
  });
  rt.stop();
  EXPECT_FALSE(began);
  EXPECT_EQ(rt.hand_overs(0), 0u);
  EXPECT_EQ(rt.live_tasks(), 0u);
}

// A stop ends each task where it waits, running nothing more of it, and its
// frames give back what the task had lent out: its entries in the queues of
// channels and signals, its timer, the taker shares that its frames and its
// function hold (but not one it put elsewhere); its function and its frames
// go back too.
TEST(RuntimeStop, a_stop_takes_back_what_the_dropped_tasks_held) {
  const auto captured = std::make_shared<int>(0);  // its use count tells the copies alive
  Runtime rt(Simulated{});
  Channel<int> sends(rt), receives(rt), counted(rt, 0);
  Signal sig;
  std::vector<TakerShare<int>> kept;  // a share one task leaves outside its frames
  const auto frames_in_use = [] { return frame_pool::usage().carved - frame_pool::usage().free; };
  const std::size_t frames_before = frames_in_use();
  bool went_on = false;
  rt.spawn([&]() -> Async<> {
    co_await sends.send(1);
    went_on = true;
  });
  rt.spawn([&]() -> Async<> {
    co_await receives.recv();
    went_on = true;
  });
  rt.spawn([&]() -> Async<> {
    const TakerShare<int> mine(counted);
    co_await sig.wait(rt);
    went_on = true;
  });
  rt.spawn([&, share = TakerShare<int>(counted)]() -> Async<> {
    co_await rt.sleep_for(1h);
    went_on = true;
  });
  rt.spawn([&rt, captured]() -> Async<> { co_await rt.park(); });
  rt.spawn([&]() -> Async<> {
    kept.emplace_back(counted);
    co_await rt.park();
  });
  rt.spawn([&]() -> Async<> {
    KeptTimer time_out(rt);
    co_await receives.recv_for(1h, &time_out);
    went_on = true;
  });
  block_on(rt.idle());
  EXPECT_EQ(counted.takers(), 3);
  EXPECT_EQ(captured.use_count(), 2);
  EXPECT_TRUE(sends.has_waiting_sender());

  rt.stop();
  EXPECT_EQ(rt.live_tasks(), 0u);
  EXPECT_FALSE(went_on);
  EXPECT_FALSE(sends.has_waiting_sender());
  EXPECT_EQ(counted.takers(), 1);  // the share in `kept`
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_EQ(sig.notify_all(), 0u);            // nobody waits on it any more
  EXPECT_FALSE(rt.advance());                 // no timer is pending
  EXPECT_EQ(frames_in_use(), frames_before);  // (under AddressSanitizer the pool keeps no count)
  // A receive that a stop dropped takes no message: a sender finds nobody.
  EXPECT_FALSE(receives.try_recv().has_value());
  kept.clear();
  EXPECT_EQ(counted.takers(), 0);
}

// A stop while tasks are ready leaves nothing of them in the thread's ready
// queue: the next runtime of the thread runs as on a fresh thread, draw for
// draw.
TEST(RuntimeStop, the_next_runtime_of_the_thread_runs_as_on_a_fresh_one) {
  const auto trace_of_a_run = [] { return interleaving(Simulated{5, Schedule::random}, "abc", 4); };
  std::string fresh;
  std::thread([&] { fresh = trace_of_a_run(); }).join();
  {
    Runtime rt(Simulated{9, Schedule::random});
    for (int i = 0; i < 3; ++i)
      rt.spawn([&]() -> Async<> {
        for (;;) co_await rt.yield();
      });
    block_on(rt.yield());
    block_on(rt.yield());
    rt.stop();  // every task is ready, or running just before this
  }
  EXPECT_EQ(trace_of_a_run(), fresh);
}

// ---- the simulated clock ----

TEST_F(RuntimeTest, simulated_time_stands_still_while_a_task_is_ready_and_jumps_to_the_next_deadline) {
  std::vector<std::pair<std::string, Duration>> woke;
  for (auto [name, d] : {std::pair{"b", 30ms}, {"a", 10ms}, {"c", 30ms}, {"d", 1h}})
    rt.spawn([&, name, d]() -> Async<> {
      co_await rt.sleep_for(d);
      woke.emplace_back(name, now());
    });
  rt.spawn([&]() -> Async<> {
    for (int i = 0; i < 1000; ++i) co_await rt.yield();  // busy, but no time passes
    woke.emplace_back("busy", now());
  });
  block_on(rt.sleep_for(2h));
  // Timers due at once fire in the order they were set.
  EXPECT_EQ(woke, (std::vector<std::pair<std::string, Duration>>{
                      {"busy", 0ms}, {"a", 10ms}, {"b", 30ms}, {"c", 30ms}, {"d", 1h}}));
  EXPECT_EQ(now(), 2h);
  EXPECT_EQ(rt.stalls(), 0u);
}

TEST_F(RuntimeTest, a_stall_is_every_task_waiting_with_no_timer_pending) {
  Channel<int> ch(rt);
  rt.spawn([&]() -> Async<> { co_await ch.send(1); });  // nobody will take it
  block_on(rt.sleep_for(5s));
  EXPECT_EQ(rt.stalls(), 1u);
  EXPECT_EQ(rt.first_stall(), Runtime::time_origin);
  EXPECT_EQ(block_on(ch.recv()), 1);  // the send that waited 5 s
  settle();
  EXPECT_EQ(rt.longest_send_wait(), 5s);
}

TEST(SimulatedCosts, event_output_and_hand_overs_take_the_time_they_are_charged) {
  Runtime rt(Simulated{0, Schedule::fifo, 0ms, 7ms});
  Channel<int> ch(rt);
  Duration sender_done{};
  rt.spawn([&]() -> Async<> {
    co_await ch.send(1);
    sender_done = rt.now() - Runtime::time_origin;
  });
  EXPECT_EQ(block_on(ch.recv()), 1);
  block_on(rt.sleep_for(1s));
  EXPECT_EQ(sender_done, 7ms);  // the sender pays, the receiver goes on at once
  EXPECT_EQ(rt.hand_overs(0), 1u);
}

// The order of two tasks that become ready together: first in, first out
// always runs them in that order; the random policy also the other way, and
// each seed always the same way.
TEST(Schedules, the_random_policy_reaches_orders_first_in_first_out_never_does_and_a_seed_repeats_its_run) {
  const auto order = [](Schedule policy, std::uint64_t seed) {
    return interleaving(Simulated{seed, policy}, "abcd", 3);
  };
  std::set<std::string> fifo, random;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    fifo.insert(order(Schedule::fifo, seed));
    random.insert(order(Schedule::random, seed));
    EXPECT_EQ(order(Schedule::random, seed), order(Schedule::random, seed));
  }
  EXPECT_EQ(fifo, (std::set<std::string>{"abcdabcdabcd"}));
  EXPECT_GT(random.size(), 10u);
  EXPECT_FALSE(random.contains("abcdabcdabcd"));
}

// ---- deadlines at the edge of the clock's range ----

TEST(Deadlines, adding_a_duration_saturates_at_the_ends_of_the_clock) {
  constexpr auto max = Duration::max();
  const Time origin = Runtime::time_origin;
  const Time late = Time::max() - 1h;
  struct Case {
    Time t;
    Duration d;
    Time expected;
  };
  const Case cases[] = {
      {origin, 1s, origin + 1s},
      {origin + 1h, max, Time::max()},
      {origin + 1h, max - 1h, Time::max()},  // exactly at the end
      {origin + 1h, max - 2h, Time::max() - 1h},
      {late, 1h, Time::max()},
      {late, 2h, Time::max()},
      {late, -1h, late - 1h},
      {Time::min() + 1h, -2h, Time::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(deadline_after(c.t, c.d), c.expected);
}

// Every duration the command line accepts waits as long as it says; one
// beyond the clock's range waits for ever. The largest accepted are whole
// seconds up to 9223372036 s.
TEST(Deadlines, the_largest_durations_wait_for_ever_instead_of_ending_at_once) {
  const Duration durations[] = {std::chrono::seconds(9223372036), std::chrono::seconds(9223372000),
                                std::chrono::seconds(9223372036) - 1h, Duration::max()};
  for (bool simulated : {true, false}) {
    SCOPED_TRACE(simulated ? "simulated clock" : "real clock");
    std::unique_ptr<Runtime> rt = simulated ? std::make_unique<Runtime>(Simulated{}) : std::make_unique<Runtime>();
    if (simulated) block_on(rt->sleep_for(1h));  // away from the origin, as a real clock always is
    int ended = 0;
    Channel<int> ch(*rt);
    for (Duration d : durations) {
      rt->spawn([&, d]() -> Async<> {
        co_await rt->sleep_for(d);
        ++ended;
      });
      rt->spawn([&, d]() -> Async<> {
        co_await ch.recv_for(d);
        ++ended;
      });
    }
    block_on(rt->sleep_for(simulated ? Duration(std::chrono::hours(24 * 365 * 100)) : Duration(20ms)));
    EXPECT_EQ(ended, 0);
  }
  // A long one within the range waits exactly as long.
  Runtime rt(Simulated{});
  block_on(rt.sleep_for(std::chrono::seconds(9223372000) - 1h));
  EXPECT_EQ(rt.now() - Runtime::time_origin, std::chrono::seconds(9223372000) - 1h);
}

// ---- contracts (debug and sanitizer builds) ----

TEST(Contracts, a_broken_one_ends_the_process_saying_what_broke) {
  if (!contracts_checked) GTEST_SKIP() << "contracts are checked in debug and sanitizer builds";
  EXPECT_DEATH(
      {
        Runtime rt(Simulated{});
        Channel<int> ch(rt);
        ch.set_takers(-1);
      },
      "contract broken: a channel's taker count below zero");
  EXPECT_DEATH(
      {
        Runtime rt(Simulated{});
        rt.spawn([&]() -> Async<> {
          rt.stop();
          co_return;
        });
        block_on(rt.sleep_for(1ms));
      },
      "contract broken: Runtime::stop\\(\\) called from one of its own tasks");
}

}  // namespace
}  // namespace bully
