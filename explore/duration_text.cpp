/*
 * Converts between durations and their text. parse_duration takes either bare digits, read as
 * seconds, or a run of number and unit pairs that it adds up; it returns an error text, empty on
 * success, and sets `out` only on success. Totals are kept in nanoseconds and checked before each
 * multiplication or addition, so signed overflow cannot occur. duration_text writes a form that
 * parse_duration reads back to the same value, negative durations excepted.
 */
#include "duration_text.hpp"

#include "go_quote.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace bully::explore {
namespace {

constexpr std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max();

struct Unit {
  std::string_view name;
  std::int64_t ns;
};
constexpr std::array<Unit, 8> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1'000},  // U+03BC Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string parse_duration(std::string_view text, Duration& out) {
  std::string_view s = text;
  if (s.empty()) return "empty duration";
  if (s[0] == '-') return "a duration cannot be negative";
  if (s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return "not a duration";

  // Compares by subtraction because total + v could itself overflow; it relies on both being zero
  // or more.
  const auto add = [](std::int64_t& total, std::int64_t v) {
    if (v > kMaxNs - total) return false;
    total += v;
    return true;
  };
  constexpr const char* too_long = "too long (at most 2562047h47m16.854775807s)";

  if (std::all_of(s.begin(), s.end(), is_digit)) {  // a bare integer is seconds
    std::int64_t secs = 0;
    for (const char c : s) {
      if (secs > (kMaxNs - (c - '0')) / 10) return too_long;
      secs = secs * 10 + (c - '0');
    }
    if (secs > kMaxNs / 1'000'000'000) return too_long;
    out = Duration(secs * 1'000'000'000);
    return {};
  }

  std::int64_t total = 0;
  while (!s.empty()) {
    // Integer part, kept exact; past int64 it is too long whatever the unit.
    std::int64_t whole = 0;
    std::size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      const int d = s[i] - '0';
      // Noted rather than returned at once, so that a missing or unknown unit further on is
      // reported before the length.
      if (whole > (kMaxNs - d) / 10)
        overflow = true;
      else
        whole = whole * 10 + d;
    }
    const bool has_whole = i > 0;
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
      const std::size_t from = ++i;
      while (i < s.size() && is_digit(s[i])) ++i;
      fraction = s.substr(from, i - from);
    }
    // Digits on one side of the point are enough: .5s and 5.s both pass, a lone point does not.
    if (!has_whole && fraction.empty()) return "not a duration (write it as 6s, 500ms, 1m30s or 1.5s)";
    // The unit runs up to the next digit or point, so 1m30s splits after the m, and any stray
    // character becomes part of the unit and is refused as unknown.
    std::size_t j = i;
    while (j < s.size() && !is_digit(s[j]) && s[j] != '.') ++j;
    const std::string_view unit_text = s.substr(i, j - i);
    if (unit_text.empty()) return "missing unit (ns, us, ms, s, m or h)";
    const auto unit = std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.name == unit_text; });
    if (unit == kUnits.end()) return "unknown unit " + quote(unit_text) + " (ns, us, ms, s, m or h)";
    if (overflow || whole > kMaxNs / unit->ns) return too_long;
    // The fraction's nanoseconds, truncated, computed exactly from the last
    // digit up: floor((u*d + floor(r)) / 10) == floor((u*d + r) / 10).
    std::int64_t part = 0;
    // For 0.25us: (1000 * 5 + 0) / 10 = 500, then (1000 * 2 + 500) / 10 = 250 ns. The part stays
    // below one unit, so no number of digits can overflow it.
    for (auto k = fraction.size(); k-- > 0;) part = (unit->ns * (fraction[k] - '0') + part) / 10;
    if (!add(total, whole * unit->ns) || !add(total, part)) return too_long;
    s.remove_prefix(j);
  }
  out = Duration(total);
  return {};
}

std::string duration_text(Duration d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  if (ns < 0) {  // never read back, but printed faithfully
    out = "-";
    // The minimum has no positive counterpart in 64 bits, so the nearest value that fits stands in
    // for it.
    ns = ns == std::numeric_limits<std::int64_t>::min() ? kMaxNs : -ns;
  }
  // A whole number of `unit` and its fraction, trailing zeros dropped.
  const auto with_fraction = [&](std::int64_t value, std::int64_t unit, int digits, const char* name) {
    out += std::to_string(value / unit);
    if (std::int64_t rest = value % unit; rest != 0) {
      std::string f = std::to_string(rest);
      // Restores the leading zeros lost by to_string: 1050 ns in us leaves a rest of 50, padded to
      // 050 and trimmed to 05, giving 1.05us. `digits` must be the number of zeros in `unit`.
      f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
      while (f.back() == '0') f.pop_back();
      out += '.' + f;
    }
    out += name;
  };
  if (ns < 1'000) return out + std::to_string(ns) + "ns";
  if (ns < 1'000'000'000) {
    if (ns < 1'000'000)
      with_fraction(ns, 1'000, 3, "us");
    else
      with_fraction(ns, 1'000'000, 6, "ms");
    return out;
  }
  const std::int64_t hours = ns / 3'600'000'000'000;
  ns %= 3'600'000'000'000;
  const std::int64_t minutes = ns / 60'000'000'000;
  ns %= 60'000'000'000;
  if (hours) out += std::to_string(hours) + "h";
  if (minutes) out += std::to_string(minutes) + "m";
  // Zero parts are left out, so an hour and a half second reads 1h0.5s. At least one part is
  // written, as the value here is a second or more.
  if (ns) with_fraction(ns, 1'000'000'000, 9, "s");
  return out;
}

}  // namespace bully::explore
