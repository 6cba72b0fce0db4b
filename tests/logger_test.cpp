// Event output: the console line, the log entry with its date, time and
// source position, and the texts of both.
#include "logger.hpp"
#include "sim_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <regex>
#include <string>

namespace bully {
namespace {

using test::TempFile;

struct Captured {
  TempFile console, log;
  Logger logger{log.fd};
  Output out{console.fd, &logger, {}};
};

TEST(EventOutput, log_entry_carries_date_time_and_the_position_of_the_logging_statement) {
  // The simulated calendar starts at 2026/01/01 00:00:00 UTC.
  Runtime rt(Simulated{});
  block_on(rt.sleep_for(std::chrono::hours(24 * 37 + 13) + std::chrono::minutes(5) + std::chrono::seconds(9)));
  Captured c;
  const int line = __LINE__ + 1;
  event(c.out, "Node %d detected coordinator %d failed.\n", NodeId{0}, NodeId{2});
  EXPECT_EQ(c.console.read(), "Node 0 detected coordinator 2 failed.\n");
  EXPECT_EQ(c.log.read(), "2026/02/07 13:05:09 logger_test.cpp:" + std::to_string(line) +
                              ": Node 0 detected coordinator 2 failed.\n");
}

// One logger keeps the stamp of the last entry and rewrites only what the
// new second changes: the time of day within a day, the date across days,
// months and years, and everything when the clock goes back or changes zone.
TEST(EventOutput, each_entry_carries_its_own_second_as_the_clock_moves_on) {
  Runtime rt(Simulated{});
  Captured c;
  const auto at = [&](std::int64_t sec, bool utc = true) { c.logger.entry({sec, 0, utc}, "x.cpp", 1, "t"); };
  const std::int64_t jan1 = Runtime::wall_origin;  // 2026/01/01 00:00:00 UTC
  at(jan1);
  at(jan1 + 59);              // seconds only
  at(jan1 + 3600 + 60);       // hour and minute
  at(jan1 + 86399);           // the last second of the day
  at(jan1 + 86400);           // the next day
  at(jan1 + 31 * 86400 - 1);  // the last second of January
  at(jan1 + 365 * 86400);     // the next year
  at(jan1 + 86400 + 5);       // back by a year
  at(jan1 - 1);               // back across the year
  const std::string log = c.log.read();
  EXPECT_EQ(log,
            "2026/01/01 00:00:00 x.cpp:1: t\n"
            "2026/01/01 00:00:59 x.cpp:1: t\n"
            "2026/01/01 01:01:00 x.cpp:1: t\n"
            "2026/01/01 23:59:59 x.cpp:1: t\n"
            "2026/01/02 00:00:00 x.cpp:1: t\n"
            "2026/01/31 23:59:59 x.cpp:1: t\n"
            "2027/01/01 00:00:00 x.cpp:1: t\n"
            "2026/01/02 00:00:05 x.cpp:1: t\n"
            "2025/12/31 23:59:59 x.cpp:1: t\n");
  // The same second in local time is stamped anew, as the C library has it.
  at(jan1 + 7, false);
  const std::time_t t = static_cast<std::time_t>(jan1 + 7);
  std::tm tm{};
  localtime_r(&t, &tm);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y/%m/%d %H:%M:%S", &tm);
  EXPECT_TRUE(c.log.read().ends_with(std::string(expected) + " x.cpp:1: t\n"));
}

// Texts with "%%" are read character by character; those without, in pieces
// found at compile time. Both give the same lines.
TEST(EventOutput, a_percent_sign_and_many_conversions_are_filled_in_order) {
  Captured c;
  event(c.out, "%d%% of %s, %d, %s and %d%%\n", NodeId{100}, std::string_view("a"), NodeId{-7}, State::DOWN, NodeId{0});
  event(c.out, "%s|%d|%s|%d\n", std::string_view(""), NodeId{INT64_MIN}, Role::COORDINATOR, NodeId{42});
  event(c.out, "no conversion\n");
  EXPECT_EQ(c.console.read(),
            "100% of a, -7, DOWN and 0%\n"
            "|-9223372036854775808|COORDINATOR|42\n"
            "no conversion\n");
  EXPECT_TRUE(c.log.read().ends_with(": no conversion\n"));
}

TEST(EventOutput, on_the_real_clock_the_stamp_is_the_local_date_and_time) {
  Captured c;
  // One reading of the clock, rendered by the logger and by the C library.
  const WallTime now = wall_now();
  ASSERT_FALSE(now.utc);
  c.logger.entry(now, "x.cpp", 1, "text");
  const std::time_t t = static_cast<std::time_t>(now.sec);
  std::tm tm{};
  localtime_r(&t, &tm);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y/%m/%d %H:%M:%S", &tm);
  EXPECT_EQ(c.log.read(), std::string(expected) + " x.cpp:1: text\n");
}

TEST(EventOutput, console_and_log_texts_may_differ) {
  Captured c;
  event(c.out, "execute: Node %d's state: %s.\n", "execute Node %d's state: %s.\n", NodeId{1}, State::BROADCASTING);
  EXPECT_EQ(c.console.read(), "execute: Node 1's state: BROADCATING.\n");
  EXPECT_NE(c.log.read().find("logger_test.cpp:"), std::string::npos);
  EXPECT_TRUE(c.log.read().ends_with(": execute Node 1's state: BROADCATING.\n"));
}

TEST(EventOutput, payloads_print_as_text_and_heartbeats_as_braces) {
  struct Case {
    Message msg;
    const char* line;
  };
  const Case cases[] = {
      {SYNCMessage(2, Data{}), "Node 0 received a message {}."},
      {STOPMessage(0), "Node 0 received a message Stop the goroutine."},
      {ELECTMessage(3, 3), "Node 0 received a message Elect 3 as new coordinator.."},
      {ACKMessage(0, 4), "Node 0 received a message Request from node 0 is refused by node 4.."},
      {VICTORYMessage(5, 5), "Node 0 received a message Node 5 is the new coordinator."},
  };
  for (const auto& [msg, line] : cases) {
    Captured c;
    event(c.out, "Node %d received a message %s.\n", NodeId{0}, msg.message);
    EXPECT_EQ(c.console.read(), std::string(line) + "\n");
    EXPECT_TRUE(c.log.read().ends_with(std::string(line) + "\n"));
  }
}

TEST(EventOutput, newline_is_added_only_when_missing_and_the_banner_is_log_only) {
  Captured c;
  c.logger.entry("x.cpp", 7, "with newline\n");
  c.logger.entry("x.cpp", 8, "without");
  log_only(c.logger, "===============START===============");
  const std::string log = c.log.read();
  const std::regex entries(R"(^\S+ \S+ x\.cpp:7: with newline\n\S+ \S+ x\.cpp:8: without\n)"
                           R"(\S+ \S+ logger_test\.cpp:\d+: ===============START===============\n$)");
  EXPECT_TRUE(std::regex_match(log, entries)) << log;
  EXPECT_EQ(c.console.read(), "");
}

TEST(EventOutput, a_failing_write_is_ignored_and_the_other_line_still_written) {
  TempFile log;
  Logger logger(log.fd);
  int lines_seen = 0;
  Output out{-1, &logger, [&](std::string_view) { ++lines_seen; }};  // console write fails (bad fd)
  event(out, "Node %d failed.\n", NodeId{3});
  EXPECT_TRUE(log.read().ends_with(": Node 3 failed.\n"));
  EXPECT_EQ(lines_seen, 1);
}

TEST(Messages, constructors_fill_kind_sender_and_payload) {
  struct Case {
    Message msg;
    Kind kind;
    NodeId sender;
    std::string payload;
  };
  const Case cases[] = {
      {ELECTMessage(1, 1), Kind::ELECT, 1, "Elect 1 as new coordinator."},
      // The refusing node is the sender.
      {ACKMessage(0, 2), Kind::ACK, 2, "Request from node 0 is refused by node 2."},
      // No closing full stop.
      {VICTORYMessage(4, 4), Kind::VICTORY, 4, "Node 4 is the new coordinator"},
      {SYNCMessage(3, Data{}), Kind::SYNC, 3, "{}"},
      {STOPMessage(5), Kind::STOP, 5, "Stop the goroutine"},
      // The longest payload there is, with two ids of 20 characters, fits whole
      // in the message.
      {ACKMessage(INT64_MIN, INT64_MIN), Kind::ACK, INT64_MIN,
       "Request from node -9223372036854775808 is refused by node -9223372036854775808."},
      // And a copy carries the text with it.
      {[] {
         const Message m = ELECTMessage(7, INT64_MAX);
         return m;
       }(),
       Kind::ELECT, 7, "Elect 9223372036854775807 as new coordinator."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.msg.message_type, c.kind);
    EXPECT_EQ(c.msg.sender_id, c.sender);
    EXPECT_EQ(payload_text(c.msg.message), c.payload);
  }
  EXPECT_TRUE(std::holds_alternative<Data>(SYNCMessage(3, Data{}).message));
  EXPECT_EQ(to_text(State::BROADCASTING), "BROADCATING");
}

}  // namespace
}  // namespace bully
