// Command-line parsing for `bully`, following the conventions of Go's
// standard `flag` package. Pure: no I/O, no exit.
#include "options.hpp"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

namespace bully {
namespace {

enum class Kind { integer, boolean };

struct OptionDef {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  std::string_view default_text;  // shown as " (default %v)" for integers only
};

// Sorted by name, as the usage text lists them.
constexpr std::array<OptionDef, 7> kOptions{{
    {"failcoor", Kind::boolean, "if set to true, simulate coordinator fails", ""},
    {"failcoorvic", Kind::boolean, "if set to true, simulate newly elected coordinator fails while announcing", ""},
    {"failworker", Kind::boolean, "if set to true, simulate worker node fails", ""},
    {"failworkervic", Kind::boolean, "if set to true, simulate worker node fails while announcing", ""},
    {"nodes", Kind::integer, "number of nodes", "3"},
    {"sync", Kind::integer, "the time interval to sync in second", "1"},
    {"timeout", Kind::integer, "2T(m) + T(p) in second", "6"},
}};

const OptionDef* find_option(std::string_view name) {
  for (const auto& def : kOptions)
    if (def.name == name) return &def;
  return nullptr;
}

std::optional<bool> parse_bool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = lower(c);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  return 99;
}

ParsedOptions fail(OptionError kind, std::string message) {
  ParsedOptions r;
  r.error = kind;
  r.message = std::move(message);
  return r;
}

// ---- quoting -------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i]. Returns its length (1-4) and sets cp,
// or returns 0 if the byte at s[i] does not start a valid sequence
// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char b0 = b(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !cont(b(1))) return 0;
    cp = (std::uint32_t(b0 & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char lo = (b0 == 0xE0) ? 0xA0 : 0x80;
    const unsigned char hi = (b0 == 0xED) ? 0x9F : 0xBF;
    if (b(1) < lo || b(1) > hi || !cont(b(2))) return 0;
    cp = (std::uint32_t(b0 & 0x0F) << 12) | (std::uint32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = (b0 == 0xF0) ? 0x90 : 0x80;
    const unsigned char hi = (b0 == 0xF4) ? 0x8F : 0xBF;
    if (b(1) < lo || b(1) > hi || !cont(b(2)) || !cont(b(3))) return 0;
    cp = (std::uint32_t(b0 & 0x07) << 18) | (std::uint32_t(b(1) & 0x3F) << 12) | (std::uint32_t(b(2) & 0x3F) << 6) |
         (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

locale_t utf8_locale() {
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
constexpr Range kNotPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool is_printable(std::uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  for (const auto& r : kNotPrintable)
    if (cp >= r.lo && cp <= r.hi) return false;
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  const auto wc = static_cast<wint_t>(cp);
  return iswprint_l(wc, loc) != 0 && iswspace_l(wc, loc) == 0;
}

}  // namespace

// ---- public functions ------------------------------------------------------

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(s, i, cp);
    if (len == 0) {  // invalid UTF-8: one byte at a time
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (is_printable(cp)) {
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

IntParse parse_int_literal(std::string_view s, std::int64_t& out) {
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

  constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (value > kMaxPos + 1) return IntParse::out_of_range;
    out = value == kMaxPos + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  } else {
    if (value > kMaxPos) return IntParse::out_of_range;
    out = static_cast<std::int64_t>(value);
  }
  return IntParse::ok;
}

std::string usage_text(std::string_view program) {
  std::string out = "Usage of ";
  out.append(program);
  out += ":\n";
  for (const auto& def : kOptions) {
    out += "  -";
    out.append(def.name);
    if (def.kind == Kind::integer) out += " int";
    out += "\n    \t";
    out.append(def.usage);
    if (def.kind == Kind::integer) {
      out += " (default ";
      out.append(def.default_text);
      out += ')';
    }
    out += '\n';
  }
  return out;
}

ParsedOptions parse_options(std::span<const std::string> args) {
  ParsedOptions result;
  Options& opt = result.options;
  // The last value given for each integer option, as written.
  std::optional<std::string_view> nodes_text, sync_text, timeout_text;

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t minuses = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" is consumed and ends the options
        ++i;
        break;
      }
      minuses = 2;
    }
    std::string_view name = arg.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(OptionError::bad_syntax, "bad flag syntax: " + std::string(arg));
    ++i;

    bool has_value = false;
    std::string_view value;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const OptionDef* def = find_option(name);
    if (def == nullptr) {
      if (name == "h" || name == "help") {
        ParsedOptions help;
        help.error = OptionError::help;
        return help;
      }
      return fail(OptionError::not_defined, "flag provided but not defined: -" + std::string(name));
    }

    if (def->kind == Kind::boolean) {
      bool b = true;
      if (has_value) {
        const auto parsed = parse_bool(value);
        if (!parsed)
          return fail(OptionError::invalid_boolean,
                      "invalid boolean value " + quote(value) + " for -" + std::string(name) + ": parse error");
        b = *parsed;
      }
      if (name == "failcoor")
        opt.fail_coordinator = b;
      else if (name == "failworker")
        opt.fail_worker = b;
      else if (name == "failcoorvic")
        opt.fail_coor_during_broadcasting = b;
      else
        opt.fail_worker_during_broadcasting = b;
      continue;
    }

    if (!has_value) {
      if (i >= args.size()) return fail(OptionError::needs_argument, "flag needs an argument: -" + std::string(name));
      value = args[i];
      ++i;
    }
    std::int64_t n = 0;
    const IntParse pr = parse_int_literal(value, n);
    if (pr != IntParse::ok)
      return fail(OptionError::invalid_value, "invalid value " + quote(value) + " for flag -" + std::string(name) +
                                                  ": " +
                                                  (pr == IntParse::parse_error ? "parse error" : "value out of range"));
    if (name == "nodes") {
      opt.num_nodes = n;
      nodes_text = value;
      opt.nodes_text = value;
    } else if (name == "sync") {
      opt.sync_interval_second = n;
      sync_text = value;
    } else {
      opt.timeout_second = n;
      timeout_text = value;
    }
  }

  // Checks after a successful parse: limits the rest of the program relies on.
  if (opt.num_nodes < 1)
    return fail(OptionError::invalid_value,
                "invalid value " + quote(nodes_text.value_or("")) + " for flag -nodes: must be at least 1");
  std::int64_t product = 0;
  if (__builtin_mul_overflow(opt.sync_interval_second, std::int64_t{1'000'000'000}, &product))
    return fail(OptionError::invalid_value,
                "invalid value " + quote(sync_text.value_or("")) + " for flag -sync: value out of range");
  if (__builtin_mul_overflow(opt.timeout_second, std::int64_t{1'000'000'000}, &product))
    return fail(OptionError::invalid_value,
                "invalid value " + quote(timeout_text.value_or("")) + " for flag -timeout: value out of range");
  return result;
}

}  // namespace bully
