/*
 * Turns an event into a console line and a log entry. For the log, Writer::emit() has begin() put
 * the stamp and source position into the logger's buffer, format_to() fill in the text behind
 * them, and finish() end the line and hand the whole entry on in one call. begin() makes room from
 * text_bound(), so the bound and the formatting have to agree: the functions that write the bytes
 * check no limit. Buffer and stamp are reused from entry to entry, so one entry must be finished
 * before the next begins.
 */
#include "logger.hpp"

#include "runtime_core.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

namespace bully {

Logger* logger = nullptr;

namespace {

// 20 bytes hold the longest 64-bit integer, "-9223372036854775808". The characters of the
// conversions are counted too, so "node %d" gives 7 + 20 = 27, more than it can need.
std::size_t text_bound(const FormatPlan& plan, const FormatArg* args) {
  std::size_t n = plan.text.size();
  for (std::size_t k = 0; k < plan.count; ++k) n += args[k].is_int ? 20 : args[k].s.size();
  return n;
}

// Most pieces of an entry are a few bytes long: those are copied in place
// rather than by a call of memcpy.
char* copy(char* out, const char* from, std::size_t n) {
  // Two fixed-size copies that may overlap cover each length in the range: for n = 11 they write
  // bytes 0 to 7 and 3 to 10.
  if (n >= 8 && n <= 16) {
    std::memcpy(out, from, 8);
    std::memcpy(out + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, from, 4);
    std::memcpy(out + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) out[i] = from[i];
  } else {
    std::memcpy(out, from, n);
  }
  return out + n;
}

char* put(char* out, const FormatArg& arg) {
  if (arg.is_int) return std::to_chars(out, out + 20, arg.i).ptr;
  return copy(out, arg.s.data(), arg.s.size());
}

// Writes the text with its conversions filled at `out`, which has room for
// text_bound() bytes; returns its end.
char* format_to(char* out, const FormatPlan& plan, const FormatArg* args) {
  const char* text = plan.text.data();
  // Without "%%" the pieces between conversions are copied whole. For "node %d is %s", at begins
  // with 5 and 11: "node " goes out, then the first argument, then " is " from position 7, then
  // the second argument.
  if (!plan.escaped) {
    std::size_t from = 0;
    for (std::size_t k = 0; k < plan.count; ++k) {
      out = put(copy(out, text + from, plan.at[k] - from), args[k]);
      from = plan.at[k] + 2;
    }
    return copy(out, text + from, plan.text.size() - from);
  }
  // Stepping past a '%' needs no check for the end, because Format refuses a text that ends in a
  // lone one.
  for (std::size_t i = 0; i < plan.text.size(); ++i) {
    if (text[i] != '%') {
      *out++ = text[i];
    } else if (text[++i] == '%') {
      *out++ = '%';
    } else {
      out = put(out, *args++);
    }
  }
  return out;
}

}  // namespace

void format_into(std::string& out, const FormatPlan& plan, const FormatArg* args) {
  const std::size_t from = out.size();
  out.resize(from + text_bound(plan, args));
  char* end = format_to(out.data() + from, plan, args);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

namespace {

void two_digits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "YYYY/MM/DD HH:MM:SS" for the given second, local time or UTC.
void make_stamp(char* out, std::time_t t, bool utc) {
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    // The time zone is read once per process: reading it looks at the
    // zone file, which a logger made for every simulated run would repeat.
    static const bool zone_read = (tzset(), true);
    (void)zone_read;
    localtime_r(&t, &tm);
  }
  // tm_year counts from 1900: 124 gives 2024, written as 20 and 24.
  const int year = tm.tm_year + 1900;
  two_digits(out, year / 100);
  two_digits(out + 2, year % 100);
  out[4] = '/';
  two_digits(out + 5, tm.tm_mon + 1);
  out[7] = '/';
  two_digits(out + 8, tm.tm_mday);
  out[10] = ' ';
  two_digits(out + 11, tm.tm_hour);
  out[13] = ':';
  two_digits(out + 14, tm.tm_min);
  out[16] = ':';
  two_digits(out + 17, tm.tm_sec);
}

}  // namespace

std::string local_stamp() { return stamp_of(wall_now()); }

std::string stamp_of(WallTime when) {
  char buf[19];
  make_stamp(buf, static_cast<std::time_t>(when.sec), when.utc);
  return std::string(buf, sizeof buf);
}

Logger::Logger(int fd) : fd_(fd) {
  capacity_ = 256;
  buffer_ = std::make_unique<char[]>(capacity_);
}

// finish() looks at the sink first, so with one set the descriptor -1 goes unused.
Logger::Logger(std::function<void(std::string_view)> sink) : Logger(-1) { sink_ = std::move(sink); }

// The caller owns the returned logger. O_APPEND puts each write at the file's current end, even
// when others append to it too.
Logger* Logger::open(const char* path, std::string& error) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return new Logger(fd);
}

// A simulated run's clock moves a second at a time, and reads as UTC: within
// one day only the time of day changes, which needs no calendar.
void Logger::restamp(WallTime when) {
  constexpr std::int64_t day_seconds = 86400;
  // Rounds down where the division rounds towards zero: second -1 belongs to day -1, not to day 0.
  const std::int64_t day = when.sec / day_seconds - (when.sec % day_seconds < 0 ? 1 : 0);
  if (when.utc && stamp_utc_ && day == stamp_day_) {
    // 3725 seconds into the day give 01:02:05; the date part and the separators stay as the last
    // full stamp left them.
    const auto of_day = static_cast<int>(when.sec - day * day_seconds);
    two_digits(stamp_ + 11, of_day / 3600);
    two_digits(stamp_ + 14, of_day / 60 % 60);
    two_digits(stamp_ + 17, of_day % 60);
  } else {
    make_stamp(stamp_, static_cast<std::time_t>(when.sec), when.utc);
    stamp_[19] = ' ';
  }
  stamp_day_ = when.utc ? day : -1;
  stamp_second_ = when.sec;
  stamp_utc_ = when.utc;
}

char* Logger::begin(WallTime when, std::string_view file, std::uint_least32_t line, std::size_t text_bound) {
  // The 14 covers two colons, a space and up to ten digits of line number; the final 1 is for the
  // newline finish() may add.
  const std::size_t need = sizeof stamp_ + file.size() + 14 + text_bound + 1;
  if (need > capacity_) {
    capacity_ = std::max(need, 2 * capacity_);
    // The old bytes are not carried over, as nothing of the new entry is written yet. A pointer
    // from an earlier begin() is no longer valid after this.
    buffer_ = std::make_unique<char[]>(capacity_);
  }
  if (when.sec != stamp_second_ || when.utc != stamp_utc_) restamp(when);
  char* out = copy(buffer_.get(), stamp_, sizeof stamp_);
  out = copy(out, file.data(), file.size());
  *out++ = ':';
  out = std::to_chars(out, out + 10, line).ptr;
  *out++ = ':';
  *out++ = ' ';
  return out;
}

void Logger::finish(char* text, char* end) {
  if (end == text || end[-1] != '\n') *end++ = '\n';
  const std::string_view whole(buffer_.get(), static_cast<std::size_t>(end - buffer_.get()));
  if (sink_)
    sink_(whole);
  else
    write_all(fd_, whole);
}

void Logger::entry(WallTime when, std::string_view file, std::uint_least32_t line, std::string_view text) {
  char* start = begin(when, file, line, text.size());
  finish(start, copy(start, text.data(), text.size()));
}

namespace event_detail {

struct Writer {
  static void emit(const Output& out, const FormatPlan& text, const FormatPlan* log_text, const FormatArg* args) {
    std::string_view console;
    if (Logger* log = out.log) {
      const FormatPlan& l = log_text ? *log_text : text;
      char* start = log->begin(wall_now(), l.file, l.line, text_bound(l, args));
      char* end = format_to(start, l, args);
      // With one shared text the console reads it straight from the log's buffer. Its length is
      // fixed before finish() adds a newline, so an added newline goes to the log alone.
      console = log_text ? console_text(text, args) : std::string_view(start, static_cast<std::size_t>(end - start));
      if (out.console_fd >= 0) write_all(out.console_fd, console);
      log->finish(start, end);
    } else {
      console = console_text(text, args);
      if (out.console_fd >= 0) write_all(out.console_fd, console);
    }
    // The view points into the log's buffer or the thread's reused string, which later events
    // overwrite, so an observer that keeps the text must copy it.
    if (out.observer) out.observer(console);
  }

  // A console text of its own, when it differs from the log's.
  static std::string_view console_text(const FormatPlan& plan, const FormatArg* args) {
    thread_local std::string text;
    text.clear();
    format_into(text, plan, args);
    return text;
  }
};

void emit(const Output& out, const FormatPlan& text, const FormatPlan* log_text, const FormatArg* args) {
  Writer::emit(out, text, log_text, args);
}

}  // namespace event_detail

void log_only(Logger& log, std::string_view text, std::source_location where) {
  std::string line(text);
  line += '\n';
  // The default argument is evaluated at the call, so this is the caller's file; "src/main.cpp" is
  // cut to "main.cpp", as Format does for events.
  std::string_view path = where.file_name();
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  log.entry(path, where.line(), line);
}

}  // namespace bully
