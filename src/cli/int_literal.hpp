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

namespace int_literal {

constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = lower(c);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  return 99;
}

// The base a literal's body (its sign taken off) is written in, and where
// its digits begin.
struct Base {
  unsigned base = 10;
  std::size_t digits_from = 0;
  bool prefixed = false;  // 0x, 0o or 0b
};

constexpr Base base_of(std::string_view body) {
  Base b;
  if (body[0] == '0') {
    const char p = body.size() >= 2 ? lower(body[1]) : '\0';
    if (p == 'x' || p == 'o' || p == 'b') {
      b.base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      b.digits_from = 2;
      b.prefixed = true;
    } else {
      b.base = 8;  // "0" alone, or a leading 0 before more digits: octal
      b.digits_from = 1;
    }
  }
  return b;
}

// The value of the digits, underscores between them, into `value`; a digit
// outside the base or a misplaced underscore is a parse_error even when the
// value would also overflow.
constexpr IntParse read_digits(std::string_view body, const Base& b, std::uint64_t& value) {
  // A base prefix, or the leading 0 of an octal literal, counts as a digit
  // for the rule "an underscore only between digits".
  bool prev_digit = b.digits_from > 0;
  bool prev_underscore = false;
  std::size_t digits = 0;
  bool overflow = false;
  value = 0;
  for (std::size_t pos = b.digits_from; pos < body.size(); ++pos) {
    const char c = body[pos];
    if (c == '_') {
      if (!prev_digit) return IntParse::parse_error;
      prev_digit = false;
      prev_underscore = true;
      continue;
    }
    const int d = digit_value(c);
    if (d >= static_cast<int>(b.base)) return IntParse::parse_error;
    prev_digit = true;
    prev_underscore = false;
    ++digits;
    if (!overflow) {
      const auto ud = static_cast<std::uint64_t>(d);
      if (value > (std::numeric_limits<std::uint64_t>::max() - ud) / b.base)
        overflow = true;
      else
        value = value * b.base + ud;
    }
  }
  if (prev_underscore) return IntParse::parse_error;
  if (b.prefixed && digits == 0) return IntParse::parse_error;
  if (overflow) return IntParse::out_of_range;
  return IntParse::ok;
}

// The magnitude with its sign, if a 64-bit signed number holds it.
constexpr IntParse with_sign(std::uint64_t value, bool negative, std::int64_t& out) {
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

}  // namespace int_literal

// Sets `out` only for IntParse::ok. Text that is not a literal is a
// parse_error even when its digits would also overflow.
constexpr IntParse parse_int_literal(std::string_view s, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::string_view body = s.substr(i);
  if (body.empty()) return IntParse::parse_error;
  std::uint64_t value = 0;
  if (const IntParse read = int_literal::read_digits(body, int_literal::base_of(body), value); read != IntParse::ok)
    return read;
  return int_literal::with_sign(value, negative, out);
}

}  // namespace bully
