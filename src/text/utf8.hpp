// The one check of UTF-8 that every program here uses: where a valid
// sequence begins and what it encodes. Text from a command line or a torn
// log line may hold any bytes; quoting and JSON writing decide per sequence.
// Header only, so that bully-trace uses it without linking the simulation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bully {

// The length (1 to 4) of the valid UTF-8 sequence at s[i], with its code
// point in `cp`; 0 when the bytes there are not one: a stray continuation
// byte, a cut sequence, an overlong form, a surrogate or a value above
// U+10FFFF. `i` must be inside `s`.
constexpr std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  const std::size_t left = s.size() - i;
  const unsigned char b0 = b(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !cont(b(1))) return 0;
    cp = (std::uint32_t(b0 & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    // The second byte's range rules out the overlong forms (E0) and the surrogates (ED).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b(1) < lo || b(1) > hi || !cont(b(2))) return 0;
    cp = (std::uint32_t(b0 & 0x0F) << 12) | (std::uint32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    // And here the overlong forms (F0) and the values above U+10FFFF (F4).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b(1) < lo || b(1) > hi || !cont(b(2)) || !cont(b(3))) return 0;
    cp = (std::uint32_t(b0 & 0x07) << 18) | (std::uint32_t(b(1) & 0x3F) << 12) | (std::uint32_t(b(2) & 0x3F) << 6) |
         (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

}  // namespace bully
