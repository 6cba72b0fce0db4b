// The pieces the three programs share: the UTF-8 check and the JSON string
// writer (Go's quoting is pinned in options_test.cpp).
#include "go_quote.hpp"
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

}  // namespace
}  // namespace bully
