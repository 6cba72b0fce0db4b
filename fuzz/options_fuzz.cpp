// libFuzzer target for the command-line parser (src/program/options.cpp).
//
// Input: raw bytes split at every NUL into the argument list (an empty input
// is an empty list; "a\0" is {"a", ""}). Each property violation prints what
// failed and calls abort(), which libFuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "options.hpp"

namespace {

using bully::IntParse;
using bully::OptionError;

// substr clamps to the length of s, so a text shorter than the prefix just compares unequal.
// ends_with needs its size test first, because there the subtraction would wrap below zero.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Expects a code point the caller has already checked: neither a surrogate nor above 0x10FFFF. The
// first byte carries the top bits and the length, each later byte six more bits: 0x20AC takes the
// third branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;  // quote() writes lowercase only
  return -1;
}

// Parses a quoted text at the start of `s` (which must begin with '"').
// Returns the decoded value and sets `consumed` to the length of the quoted
// text, or nullopt if it is malformed or contains a raw control byte.
std::optional<std::string> unquote_prefix(std::string_view s, std::size_t& consumed) {
  if (s.empty() || s[0] != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  // `consumed` is set only on the way out through the closing quote, so it means nothing after a
  // nullopt.
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;  // raw control byte inside quotes
    if (c == '"') {
      consumed = i + 1;
      return out;
    }
    if (c != '\\') {
      // Bytes from 0x80 up are copied as they are; whether they form valid UTF-8 is not judged
      // here.
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    const char e = s[i + 1];
    // Step past the backslash and the letter, so that i stands on the first hex digit of a numeric
    // escape.
    i += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > s.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
          const int d = hex_digit(s[i + k]);
          if (d < 0) return std::nullopt;
          // Eight digits, the longest form, fill the 32 bits exactly, so v cannot overflow.
          v = v * 16 + static_cast<std::uint32_t>(d);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v < 0x80 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          if (e == 'U' && v < 0x10000) return std::nullopt;
          append_utf8(out, v);
        }
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

// Quoting must be reversible. Comparing `consumed` with the whole length catches a quote left
// unescaped inside, which would end the decoding early.
void check_quote(std::string_view s) {
  const std::string q = bully::quote(s);
  CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  std::size_t consumed = 0;
  const auto back = unquote_prefix(q, consumed);
  CHECK(back.has_value());
  CHECK(consumed == q.size());
  CHECK(*back == s);
}

// Writes v as a literal that parse_int_literal must read back, with an underscore after the prefix
// and between digits if asked: -255 in base 16 gives -0xff, or -0x_f_f with underscores.
std::string render(std::int64_t v, unsigned base, bool underscores) {
  const bool neg = v < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude of 2^63 has
  // no signed counterpart.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string digits;
  // The body runs before the test so that zero still yields the digit 0.
  do {
    digits.insert(digits.begin(), "0123456789abcdef"[u % base]);
    u /= base;
  } while (u != 0);
  std::string body;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (underscores && k > 0) body += '_';
    body += digits[k];
  }
  std::string prefix = base == 16 ? "0x" : base == 8 ? "0o" : base == 2 ? "0B" : "";
  if (underscores && !prefix.empty()) prefix += '_';
  return (neg ? "-" : "") + prefix + body;
}

void expect_value(const std::string& text, std::int64_t want) {
  std::int64_t got = 0;
  CHECK(bully::parse_int_literal(text, got) == IntParse::ok);
  CHECK(got == want);
}

// Properties of parse_int_literal on an arbitrary string.
void check_literal(std::string_view s) {
  std::int64_t v = 0;
  const IntParse r = bully::parse_int_literal(s, v);
  std::int64_t v2 = 0;
  CHECK(bully::parse_int_literal(s, v2) == r);  // deterministic
  if (r == IntParse::ok) {
    CHECK(v2 == v);
    // v is written back in several spellings, whatever spelling s used, and each must parse to the
    // same number.
    expect_value(std::to_string(v), v);
    expect_value(render(v, 10, true), v);
    expect_value(render(v, 16, false), v);
    expect_value(render(v, 16, true), v);
    expect_value(render(v, 8, true), v);
    expect_value(render(v, 2, false), v);
    // substr(2) drops the 0o, so 15 goes from 0o17 to 017. A minus sign would shift the prefix and
    // leave the o behind, hence only values from zero up.
    if (v >= 0) expect_value("0" + render(v, 8, false).substr(2), v);  // leading-0 octal
  }
  // Out of range counts here too: such a text is well formed and merely too large, so the same
  // syntax rules apply. Reading s[0] below relies on the empty text being a parse error.
  if (r != IntParse::parse_error) {
    // A literal never ends or starts with an underscore, nor has two signs.
    std::int64_t dummy = 0;
    CHECK(bully::parse_int_literal(std::string(s) + "_", dummy) == IntParse::parse_error);
    CHECK(bully::parse_int_literal("_" + std::string(s), dummy) == IntParse::parse_error);
    // No base has z as a digit. Bad syntax must win over overflow, so a number far too large with
    // a z behind it is a parse error, not out of range.
    CHECK(bully::parse_int_literal(std::string(s) + "z", dummy) == IntParse::parse_error);
    if (s[0] != '+' && s[0] != '-') {
      // An explicit plus changes neither the outcome nor the value, and an out-of-range literal
      // stays out of range.
      CHECK(bully::parse_int_literal("+" + std::string(s), dummy) == r);
      if (r == IntParse::ok) CHECK(dummy == v);
      CHECK(bully::parse_int_literal("--" + std::string(s), dummy) == IntParse::parse_error);
    }
  }
}

// The builtin returns true on overflow, hence the negation. The largest count of seconds that
// passes is 9223372036.
bool fits_nanoseconds(std::int64_t seconds) {
  std::int64_t out = 0;
  return !__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &out);
}

// The quoted value in an invalid_value / invalid_boolean message: it must be
// free of raw control bytes and decode to a value taken from the arguments.
void check_quoted_value(const std::string& msg, std::string_view prefix, const std::vector<std::string>& args) {
  CHECK(starts_with(msg, prefix));
  std::size_t consumed = 0;
  // The prefix ends with the opening quote, so decoding starts one character before the prefix's
  // end.
  const auto value = unquote_prefix(std::string_view(msg).substr(prefix.size() - 1), consumed);
  CHECK(value.has_value());
  bool found = false;
  // The value may have been an argument of its own or the part after the first equals sign: from
  // -nodes=a=b it is a=b.
  for (const auto& a : args) {
    if (a == *value) found = true;
    const auto eq = a.find('=');
    if (eq != std::string::npos && a.substr(eq + 1) == *value) found = true;
  }
  CHECK(found);
  // Quoting the decoded value again must give the very bytes in the message, which ties the
  // message to the output of quote().
  CHECK(msg.compare(prefix.size() - 1, consumed, bully::quote(*value)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = bully::fuzz::arguments(data, size);

  const bully::ParsedOptions r = bully::parse_options(args);
  const bully::ParsedOptions again = bully::parse_options(args);
  CHECK(again.error == r.error && again.message == r.message);

  const std::string& msg = r.message;
  switch (r.error) {
    case OptionError::none: {
      CHECK(msg.empty());
      const bully::Options& o = r.options;
      CHECK(o.num_nodes >= 1);
      // Both durations must still fit an int64 once converted to nanoseconds.
      CHECK(fits_nanoseconds(o.sync_interval_second));
      CHECK(fits_nanoseconds(o.timeout_second));
      for (std::int64_t v : {o.num_nodes, o.sync_interval_second, o.timeout_second}) {
        std::int64_t back = 0;
        CHECK(bully::parse_int_literal(std::to_string(v), back) == IntParse::ok);
        CHECK(back == v);
      }
      break;
    }
    case OptionError::help: CHECK(msg.empty()); break;
    case OptionError::not_defined: CHECK(starts_with(msg, "flag provided but not defined: -")); break;
    case OptionError::bad_syntax: CHECK(starts_with(msg, "bad flag syntax: -")); break;
    case OptionError::needs_argument:
      CHECK(starts_with(msg, "flag needs an argument: -"));
      // Only the flags that take a value can lack one.
      CHECK(ends_with(msg, "-nodes") || ends_with(msg, "-sync") || ends_with(msg, "-timeout"));
      break;
    case OptionError::invalid_value:
      check_quoted_value(msg, "invalid value \"", args);
      CHECK(ends_with(msg, ": parse error") || ends_with(msg, ": value out of range") ||
            ends_with(msg, " for flag -nodes: must be at least 1"));
      break;
    case OptionError::invalid_boolean:
      check_quoted_value(msg, "invalid boolean value \"", args);
      CHECK(ends_with(msg, ": parse error"));
      break;
    // The string literal counts as true, so the condition is false whatever it says; it only
    // labels the failure. An error kind without a case above ends up here.
    default: CHECK(false && "unknown error kind");
  }
  if (r.error != OptionError::none && r.error != OptionError::help) {
    CHECK(!msg.empty());
    CHECK(msg.find('\n') == std::string::npos || r.error == OptionError::not_defined ||
          r.error == OptionError::bad_syntax);  // only these echo raw argument text
  }

  // Properties of the helpers on every argument (and every "=value" part).
  for (const auto& a : args) {
    check_quote(a);
    check_literal(a);
    const auto eq = a.find('=');
    if (eq != std::string::npos) check_literal(std::string_view(a).substr(eq + 1));
  }
  if (!args.empty()) {
    // The first argument stands in for the program name and must appear in the heading byte for
    // byte, control bytes included.
    const std::string u = bully::usage_text(args[0]);
    CHECK(starts_with(u, "Usage of " + args[0] + ":\n") && ends_with(u, "(default 6)\n"));
  }
  return 0;
}
