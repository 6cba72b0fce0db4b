// A whole number as Go's strconv.ParseInt reads it with base 0, which is how
// Go's flag package reads an int: an optional sign, then decimal, 0x/0X hex,
// 0o/0O or a leading 0 octal, or 0b/0B binary, with underscores allowed
// between digits (and after a base prefix). Header only, for bully-trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace bully {

enum class IntParse { ok, parse_error, out_of_range };

// Sets `out` only for IntParse::ok. Text that is not a literal is a
// parse_error even when its digits would also overflow.
constexpr IntParse parse_int_literal(std::string_view s, std::int64_t& out) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto digit_value = [&](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char l = lower(c);
    if (l >= 'a' && l <= 'z') return l - 'a' + 10;
    return 99;
  };
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::string_view body = s.substr(i);
  if (body.empty()) return IntParse::parse_error;

  unsigned base = 10;
  std::size_t pos = 0;
  bool has_prefix = false;
  if (body[0] == '0') {
    const char p = body.size() >= 2 ? lower(body[1]) : '\0';
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      pos = 2;
      has_prefix = true;
    } else {
      base = 8;  // "0" alone, or a leading 0 before more digits: octal
      pos = 1;
    }
  }

  // A base prefix, or the leading 0 of an octal literal, counts as a digit
  // for the rule "an underscore only between digits".
  bool prev_digit = pos > 0;
  bool prev_underscore = false;
  std::size_t digits = 0;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; pos < body.size(); ++pos) {
    const char c = body[pos];
    if (c == '_') {
      if (!prev_digit) return IntParse::parse_error;
      prev_digit = false;
      prev_underscore = true;
      continue;
    }
    const int d = digit_value(c);
    if (d >= static_cast<int>(base)) return IntParse::parse_error;
    prev_digit = true;
    prev_underscore = false;
    ++digits;
    if (!overflow) {
      const auto ud = static_cast<std::uint64_t>(d);
      if (value > (std::numeric_limits<std::uint64_t>::max() - ud) / base)
        overflow = true;
      else
        value = value * base + ud;
    }
  }
  if (prev_underscore) return IntParse::parse_error;
  if (has_prefix && digits == 0) return IntParse::parse_error;
  if (overflow) return IntParse::out_of_range;

  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (value > max_positive + 1) return IntParse::out_of_range;
    out = value == max_positive + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  } else {
    if (value > max_positive) return IntParse::out_of_range;
    out = static_cast<std::int64_t>(value);
  }
  return IntParse::ok;
}

}  // namespace bully
