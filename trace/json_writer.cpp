/*
 * Writes a run as JSON lines, one object for each event, malformed entries included. The objects
 * are put together by hand: the first member is written without a comma and add_field() puts one
 * before its own, so "entry" has to stay first.
 */
#include "writers.hpp"

#include "json_string.hpp"

#include <charconv>

namespace trace {
namespace {

void add_int(std::string& out, std::int64_t v) {
  // The longest 64-bit value, the lowest negative one, takes 20 characters, so to_chars() cannot
  // run out of room and its error code needs no check.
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
  bully::json_escape(out, v);
  out += '"';
}

}  // namespace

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
    if (d.kind == Kind::detect || d.kind == Kind::follows) add_field(out, "coordinator", d.other);
    if (d.msg) {
      add_field(out, "message", bully::to_text(*d.msg));
      std::int64_t sender = d.sender;
      std::int64_t receiver = d.receiver;
      // The ends of the matched arrow replace those decoded from the text, since a heartbeat's
      // receipt does not name its sender.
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
    // A malformed entry has no separate text, so its whole line is given.
    add_field(out, "text", e.well_formed ? e.text : e.raw);
    out += "}\n";
  }
  return out;
}

}  // namespace trace
