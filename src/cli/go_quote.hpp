// Text quoted as Go's %q quotes it: the command-line errors of every program
// here show the value they refuse this way, so that any bytes, even
// invalid UTF-8 or control characters, come out readable on one line and
// read back exactly. Header only, for bully-trace.
#pragma once

#include "utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace bully {

namespace quote_detail {

inline void append_hex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

inline locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;  // may be null: then nothing non-ASCII counts as printable
  }();
  return loc;
}

struct Range {
  std::uint32_t lo, hi;
};

// Code points that glibc's "print" class admits but Go's strconv.IsPrint
// rejects: spaces other than U+0020 (Zs, Zl, Zp), format characters (Cf),
// private use (Co), plus C1 controls for safety.
inline constexpr Range not_printable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

inline bool is_printable(std::uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  for (const auto& r : not_printable)
    if (cp >= r.lo && cp <= r.hi) return false;
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  const auto wc = static_cast<wint_t>(cp);
  return iswprint_l(wc, loc) != 0 && iswspace_l(wc, loc) == 0;
}

}  // namespace quote_detail

// `s` in double quotes, escaped as Go's strconv.Quote escapes it: printable
// characters as they are, the usual backslash escapes, other code points as
// \uXXXX or \UXXXXXXXX, and each byte of invalid UTF-8 as \xNN.
inline std::string quote(std::string_view s) {
  using quote_detail::append_hex;
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = utf8_sequence(s, i, cp);
    if (len == 0) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (quote_detail::is_printable(cp)) {
      out.append(s.substr(i, len));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            append_hex(out, cp, 2);
          } else if (cp < 0x10000) {
            out += "\\u";
            append_hex(out, cp, 4);
          } else {
            out += "\\U";
            append_hex(out, cp, 8);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace bully
