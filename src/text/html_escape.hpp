// The one HTML escaper: bully-trace's page and bully-explore's page. The
// result is safe as element text and inside a quoted attribute value,
// whatever the text holds. Header only, for bully-trace.
#pragma once

#include <string>
#include <string_view>

namespace bully {

// Appends `s` with the five characters that can end a text or an attribute
// written as entities.
inline void html_escape(std::string& out, std::string_view s) {
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

}  // namespace bully
