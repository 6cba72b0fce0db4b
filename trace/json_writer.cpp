#include "writers.hpp"

#include <charconv>

namespace trace {
namespace {

void add_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void add_field(std::string& out, std::string_view key, std::int64_t v) {
  out += ",\"";
  out += key;
  out += "\":";
  add_int(out, v);
}

void add_field(std::string& out, std::string_view key, std::string_view v) {
  out += ",\"";
  out += key;
  out += "\":\"";
  json_escape(out, v);
  out += '"';
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one (a torn line may cut a character, foreign text may be any bytes).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07u;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void json_escape(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (const std::size_t n = utf8_length(s, i)) {
        out.append(s.substr(i, n));
        i += n - 1;
      } else {
        out += "\\ufffd";
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += char(c);
        }
    }
  }
}

std::string write_json(const RunModel& m) {
  std::string out;
  out.reserve(m.events.size() * 160);
  for (std::size_t i = 0; i < m.events.size(); ++i) {
    const Entry& e = m.entry(i);
    const Event& ev = m.events[i];
    const Decoded& d = ev.d;
    out += "{\"entry\":";
    add_int(out, std::int64_t(i + 1));
    add_field(out, "line", std::int64_t(e.file_line));
    if (e.well_formed) {
      add_field(out, "time", e.stamp());
      std::string src(e.file);
      src += ':';
      src += std::to_string(e.src_line);
      add_field(out, "source", src);
    }
    add_field(out, "kind", kind_name(d.kind));
    if (d.node >= 0) add_field(out, "node", d.node);
    if (d.state) add_field(out, "state", bully::to_text(*d.state));
    if (d.kind == Kind::detect) add_field(out, "coordinator", d.other);
    if (d.msg) {
      add_field(out, "message", bully::to_text(*d.msg));
      std::int64_t sender = d.sender;
      std::int64_t receiver = d.receiver;
      if (ev.arrow >= 0) {
        const Arrow& a = m.arrows[std::size_t(ev.arrow)];
        sender = a.from;
        receiver = a.to;
        add_field(out, "arrow", ev.arrow);
        if (a.kind == bully::Kind::SYNC) add_field(out, "attributed", attribution_name(a.rule));
      }
      if (sender >= 0)
        add_field(out, "sender", sender);
      else
        out += ",\"sender\":null";
      add_field(out, "receiver", receiver);
    }
    add_field(out, "text", e.well_formed ? e.text : e.raw);
    out += "}\n";
  }
  return out;
}

}  // namespace trace
