// The one writer of JSON strings: bully-explore's summaries and bully-trace's
// JSON Lines. Whatever bytes the text holds, the output is valid JSON and
// valid UTF-8: a byte that begins no valid sequence becomes U+FFFD, control
// characters are escaped. Header only, for bully-trace.
#pragma once

#include "utf8.hpp"

#include <string>
#include <string_view>

namespace bully {

// Appends `s` escaped for the inside of a JSON string (no quotes).
inline void json_escape(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8_sequence(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\u00";
          out += hex[cp >> 4];
          out += hex[cp & 15];
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
}

// `s` as a JSON string, quotes included.
inline std::string json_quote(std::string_view s) {
  std::string out = "\"";
  json_escape(out, s);
  return out + '"';
}

}  // namespace bully
