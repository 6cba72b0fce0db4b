// What the fuzz targets share: CHECK, which reports a broken property and
// aborts (libFuzzer then keeps the input as a crash), the argument lists
// their inputs stand for, and the texts a property speaks of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define CHECK(cond)                                                                 \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace bully::fuzz {

// The input split at every NUL into an argument list: an empty input is an
// empty list, "a\0" is {"a", ""}.
inline std::vector<std::string> arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size == 0) return args;
  args.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  return args;
}

// A message for one line of a terminal: no line break, and no carriage
// return that would write over the start of the line.
inline bool one_line(std::string_view s) { return s.find_first_of("\n\r") == std::string_view::npos; }

// Text split at single spaces, as a shell splits a line without quotes.
inline std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= s.size();) {
    const std::size_t sp = std::min(s.find(' ', at), s.size());
    out.emplace_back(s.substr(at, sp - at));
    at = sp + 1;
  }
  return out;
}

// Whether `s` is well-formed UTF-8 (no overlong form, surrogate, or code
// point past U+10FFFF).
inline bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      const unsigned char lo = k > 1 ? 0x80 : c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = k > 1 ? 0xBF : c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      if (b < lo || b > hi) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace bully::fuzz
