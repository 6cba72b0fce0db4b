// The pieces the programs share: the UTF-8 check, the JSON string writer,
// the flag set and the generator of every draw. bully's own command line is
// pinned in options_test.cpp; here are the parts the other two programs and
// the simulation lean on.
#include "flag_set.hpp"
#include "generator.hpp"
#include "json_string.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bully {
namespace {

TEST(Utf8, a_sequence_is_valid_exactly_at_the_bounds_of_utf8) {
  const struct {
    std::string bytes;
    std::size_t length;  // 0: not a sequence
    std::uint32_t cp;
  } cases[] = {
      {"A", 1, 0x41},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},              // the lowest two-byte form
      {"\xC1\xBF", 0, 0},                 // overlong: U+007F in two bytes
      {"\xDF\xBF", 2, 0x7FF},             // the highest two-byte form
      {"\xE0\xA0\x80", 3, 0x800},         // the lowest three-byte form
      {"\xE0\x9F\xBF", 0, 0},             // overlong: U+07FF in three bytes
      {"\xED\x9F\xBF", 3, 0xD7FF},        // just below the surrogates
      {"\xED\xA0\x80", 0, 0},             // a surrogate
      {"\xEE\x80\x80", 3, 0xE000},        // just above them
      {"\xF0\x90\x80\x80", 4, 0x10000},   // the lowest four-byte form
      {"\xF0\x8F\xBF\xBF", 0, 0},         // overlong: U+FFFF in four bytes
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},  // the highest code point
      {"\xF4\x90\x80\x80", 0, 0},         // above it
      {"\xF5\x80\x80\x80", 0, 0},         // a lead byte UTF-8 never uses
      {"\x80", 0, 0},                     // a continuation byte alone
      {"\xE2\x82", 0, 0},                 // cut at the end of the text
      {"\xE2(\xAC", 0, 0},                // cut by an ASCII byte
      {"\xC3\xA9tail", 2, 0xE9},          // only the first sequence counts
      {"\xF0\x9F\x98\x80", 4, 0x1F600},   // an emoji
      {"\xEF\xBF\xBD", 3, 0xFFFD},        // the replacement character itself
      {std::string("\0", 1), 1, 0},       // NUL is a character
      {"\xF4\x8F\xBF", 0, 0},             // four-byte lead, three bytes left
      {"\xC2", 0, 0},                     // two-byte lead, nothing after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.bytes));
    std::uint32_t cp = 0xDEAD;
    EXPECT_EQ(utf8_sequence(c.bytes, 0, cp), c.length);
    if (c.length > 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

TEST(JsonString, escapes_controls_and_replaces_every_byte_that_is_no_utf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"q\" b\\ /", R"("q\" b\\ /")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x08\x0C\x1F\x7F", 6), R"("\u0000\u0001\u0008\u000c\u001f\u007f")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},  // valid UTF-8 passes through
      {"\xC2\x85", "\"\xC2\x85\""},  // a C1 control is valid UTF-8: JSON allows it
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // each byte of a cut sequence
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(json_quote(in), want) << quote(in);
  // Whatever single byte: one character of valid JSON text.
  for (int b = 0; b < 256; ++b) {
    const std::string q = json_quote(std::string(1, static_cast<char>(b)));
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < q.size(); i += utf8_sequence(q, i, cp)) ASSERT_NE(utf8_sequence(q, i, cp), 0u) << b;
    EXPECT_TRUE(b >= 0x20 || q.find('\\') != std::string::npos) << b;
  }
}

// Where the arguments that are no flags may stand, and what a flag given
// twice leaves behind.
TEST(FlagSet, arguments_end_the_flags_or_stand_among_them) {
  const struct {
    flags::Arguments where;
    std::vector<std::string> args;
    std::vector<std::string> arguments;  // what is left that is no flag
    std::int64_t n;                      // the last -n given
    bool v;
  } cases[] = {
      // Go's rule: the first argument ends the flags, even before more of them
      {flags::Arguments::end_flags, {"-n", "2", "file", "-v"}, {"file", "-v"}, 2, false},
      {flags::Arguments::end_flags, {"-", "-n=2"}, {"-", "-n=2"}, 0, false},
      // the tools' rule: arguments anywhere, and only "--" ends the flags
      {flags::Arguments::among_flags, {"-n", "2", "file", "-v", "other"}, {"file", "other"}, 2, true},
      {flags::Arguments::among_flags, {"a", "--", "-v", "--", "b"}, {"a", "-v", "--", "b"}, 0, false},
      {flags::Arguments::among_flags, {"-n=1", "x", "--n", "3", "-v=false"}, {"x"}, 3, false},
  };
  for (const auto& c : cases) {
    std::int64_t n = 0;
    bool v = false;
    flags::FlagSet set(flags::tool_wording, c.where);
    set.integer("n", n, "N", "a number");
    set.boolean("v", v, "a switch");
    const flags::Parsed p = set.parse(c.args);
    ASSERT_EQ(p.problem, flags::Problem::none) << p.error;
    EXPECT_EQ(p.arguments, c.arguments);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(v, c.v);
    if (const std::string* last = p.last_value("n")) {
      EXPECT_EQ(*last, std::to_string(c.n));
    }
  }
}

TEST(FlagSet, usage_as_a_table_lines_up_under_headings) {
  std::int64_t count = 7;
  bool quiet = false;
  flags::FlagSet set(flags::tool_wording, flags::Arguments::among_flags);
  set.operand("FILE", "what to read");
  set.heading("Reading:");
  set.integer("count", count, "N", "how many\nat most");
  set.boolean("quiet", quiet, "say nothing");
  set.heading("Writing:");
  set.value("out", "FILE", "where to write", "out.txt", [](std::string_view) { return std::string(); });
  EXPECT_EQ(set.table_usage(),
            "  FILE       what to read\n"
            "Reading:\n"
            "  -count N   how many\n"
            "             at most (default 7)\n"
            "  -quiet     say nothing\n"
            "Writing:\n"
            "  -out FILE  where to write (default out.txt)\n"
            "  -h, -help  print this text\n");
  // Go's layout puts a one-letter switch's usage on the flag's own line.
  bool v = true;
  flags::FlagSet go;
  go.boolean("v", v, "verbose");
  EXPECT_EQ(go.go_usage(), "  -v\tverbose (default true)\n");
}

// A seed must give the same draws with any standard library: the stream is
// splitmix64's published one, and a draw in a range favours no number.
TEST(Generator, its_stream_is_splitmix64_and_its_draws_in_a_range_favour_no_number) {
  Generator g(0);
  EXPECT_EQ(g.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(g.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(g.next(), 0x06c45d188009454fULL);

  // With n = 3 * 2^62 the plain multiply-shift draws multiples of 3 half the
  // time (each has two products of four mapping to it); unbiased, a third.
  constexpr std::uint64_t n = 3ULL << 62;
  constexpr int draws = 30'000;
  int multiples = 0;
  for (int i = 0; i < draws; ++i) {
    const std::uint64_t d = g.below(n);
    ASSERT_LT(d, n);
    multiples += d % 3 == 0;
  }
  EXPECT_NEAR(multiples, draws / 3, 600);  // about seven standard deviations
  for (int i = 0; i < 100; ++i) EXPECT_EQ(g.below(1), 0u);
}

}  // namespace
}  // namespace bully
