// Channel semantics on the fiber runtime: rendezvous, first come first
// served, the stop check, the bounded receive, taker counts, the send that a
// stop can interrupt, and stopping a whole runtime.
#include "runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bully {
namespace {

using namespace std::chrono_literals;

struct RuntimeTest : ::testing::Test {
  ~RuntimeTest() override { rt.stop(); }
  // Lets every chain of ready tasks run until it blocks. Tasks interleave only
  // where they wait, so this is deterministic on the one scheduler thread.
  void settle() {
    for (int i = 0; i < 50; ++i) rt.yield();
  }
  Runtime rt;
  std::vector<std::string> trace;
};

TEST_F(RuntimeTest, send_completes_only_when_a_receiver_takes_the_message) {
  Channel<int> ch(rt);
  rt.spawn([&] {
    trace.push_back("offer");
    EXPECT_EQ(ch.send(7), Sent::taken);
    trace.push_back("taken");
  });
  settle();
  EXPECT_EQ(trace, (std::vector<std::string>{"offer"}));  // still waiting: nobody received
  EXPECT_EQ(ch.recv(), 7);
  settle();
  EXPECT_EQ(trace, (std::vector<std::string>{"offer", "taken"}));
}

TEST_F(RuntimeTest, waiting_senders_are_served_first_come_first_served) {
  Channel<int> ch(rt);
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&ch, i] { ch.send(i); });
    settle();  // each sender is queued before the next starts
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ch.recv(), i);
}

TEST_F(RuntimeTest, waiting_receivers_are_served_in_order) {
  Channel<int> ch(rt);
  for (int i = 0; i < 3; ++i) {
    rt.spawn([&, i] { trace.push_back(std::to_string(i) + ":" + std::to_string(ch.recv())); });
    settle();
  }
  for (int v = 10; v < 13; ++v) ch.send(v);
  settle();
  EXPECT_EQ(trace, (std::vector<std::string>{"0:10", "1:11", "2:12"}));
}

TEST_F(RuntimeTest, stop_check_takes_only_from_a_sender_already_waiting) {
  Channel<int> ch(rt);
  EXPECT_FALSE(ch.try_recv().has_value());  // nothing offered: reports nothing at once

  // A message sent just after the check is not kept for it; it waits for the next check.
  bool done = false;
  rt.spawn([&] {
    EXPECT_EQ(ch.send(5), Sent::taken);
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
  const auto start = Clock::now();
  EXPECT_FALSE(ch.recv_for(20ms).has_value());
  EXPECT_GE(Clock::now() - start, 20ms);
  // A time-out of zero or less ends at once.
  EXPECT_FALSE(ch.recv_for(0ms).has_value());
  EXPECT_FALSE(ch.recv_for(-5ms).has_value());
}

TEST_F(RuntimeTest, bounded_receive_takes_a_message_before_its_timer) {
  Channel<int> ch(rt);
  rt.spawn([&] {
    rt.sleep_for(5ms);
    ch.send(3);
  });
  const auto start = Clock::now();
  EXPECT_EQ(ch.recv_for(5s), 3);
  EXPECT_LT(Clock::now() - start, 4s);
  // A sender already waiting is taken even by a zero wait.
  rt.spawn([&] { ch.send(4); });
  settle();
  EXPECT_EQ(ch.recv_for(0ms), 4);
}

TEST_F(RuntimeTest, a_timed_out_receive_leaves_nothing_behind) {
  Channel<int> ch(rt);
  EXPECT_FALSE(ch.recv_for(1ms).has_value());
  // The expired receive must not swallow the next message.
  rt.spawn([&] { ch.send(9); });
  settle();
  EXPECT_EQ(ch.try_recv(), 9);
}

TEST_F(RuntimeTest, with_no_taker_a_send_is_dropped_and_waiting_senders_are_released) {
  Channel<int> ch(rt, 0);
  EXPECT_EQ(ch.send(1), Sent::dropped);

  ch.set_takers(1);
  std::vector<Sent> results;
  for (int i = 0; i < 2; ++i) rt.spawn([&] { results.push_back(ch.send(2)); });
  settle();
  EXPECT_TRUE(results.empty());
  ch.add_takers(-1);
  settle();
  EXPECT_EQ(results, (std::vector<Sent>{Sent::dropped, Sent::dropped}));
}

TEST_F(RuntimeTest, send_or_take_prefers_a_waiting_receiver_then_a_waiting_stop) {
  Channel<int> out(rt), stops(rt);
  int got = 0;
  // A receiver already waiting: the send completes, a stop on offer stays.
  rt.spawn([&] { got = out.recv(); });
  rt.spawn([&] { stops.send(-1); });
  settle();
  int taken = 0;
  EXPECT_EQ(out.send_or_take(1, stops, taken), Sent::taken);
  settle();
  EXPECT_EQ(got, 1);
  // No receiver: the stop on offer is taken and the message withdrawn.
  EXPECT_EQ(out.send_or_take(2, stops, taken), Sent::interrupted);
  EXPECT_EQ(taken, -1);
  EXPECT_FALSE(out.try_recv().has_value());
}

TEST_F(RuntimeTest, a_stop_arriving_during_the_send_interrupts_it) {
  Channel<int> out(rt), stops(rt);
  Sent result{};
  int taken = 0;
  rt.spawn([&] { result = out.send_or_take(1, stops, taken); });
  settle();
  EXPECT_EQ(stops.send(-7), Sent::taken);
  settle();
  EXPECT_EQ(result, Sent::interrupted);
  EXPECT_EQ(taken, -7);
  EXPECT_FALSE(out.try_recv().has_value());  // withdrawn
}

TEST_F(RuntimeTest, a_completed_send_or_take_no_longer_takes_stops) {
  Channel<int> out(rt), stops(rt);
  Sent result{};
  int taken = 0;
  rt.spawn([&] { result = out.send_or_take(1, stops, taken); });
  settle();
  EXPECT_EQ(out.recv(), 1);
  // The sender has not run yet; a stop offered now must wait for a real taker.
  bool stop_sent = false;
  rt.spawn([&] {
    stops.send(-1);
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
  for (int i = 0; i < 3; ++i) rt.spawn([&] {
      sig.wait(rt);
      ++woken;
    });
  settle();
  EXPECT_EQ(sig.notify_all(), 3u);
  settle();
  EXPECT_EQ(woken, 3);
  EXPECT_FALSE(sig.wait_until(rt, Clock::now() + 1ms));
  EXPECT_EQ(sig.notify_all(), 0u);
}

TEST(RuntimeStop, stop_ends_tasks_wherever_they_wait) {
  Runtime rt;
  Channel<int> ch(rt);
  Signal sig;
  rt.spawn([&] { ch.recv(); });
  rt.spawn([&] { ch.send(1); });  // pairs with the receiver above
  rt.spawn([&] { ch.send(2); });  // waits for ever
  rt.spawn([&] { rt.sleep_for(1h); });
  rt.spawn([&] { sig.wait(rt); });
  rt.spawn([&] { rt.park(); });
  rt.spawn([&] {
    for (;;) ch.recv_for(1ms);
  });
  rt.sleep_for(10ms);
  EXPECT_GT(rt.live_tasks(), 0u);
  const auto start = Clock::now();
  rt.stop();
  EXPECT_EQ(rt.live_tasks(), 0u);
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace bully
