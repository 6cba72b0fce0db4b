/*
 * Formats event text and sends it to the console, the log and an observer. An event's texts reach
 * emit(), which serves those that are set, in that order, then charges the current runtime, if
 * there is one. Log lines meet in Logger::entry(), which builds each one whole under the mutex,
 * since the buffer and the cached time stamp are shared by all callers of that logger.
 */
#include "logger.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

namespace bully {

Logger* logger = nullptr;

// The letter after '%' is skipped unread: the argument itself says whether it is a number. So "%d:
// 50%%" with 7 gives "7: 50%". Nothing counts the arguments, so the caller must pass one for each
// placeholder, in order.
void format_into(std::string& out, std::string_view text, const FormatArg* args) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    out.append(text, start, i - start);
    ++i;
    if (text[i] == '%') {
      out += '%';
    } else if (args->is_int) {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, args->i);
      (void)ec;
      out.append(buf, end);
      ++args;
    } else {
      out.append(args->s);
      ++args;
    }
    start = i + 1;
  }
  out.append(text, start);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failing write is ignored: the run goes on
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// Keeps the last two digits only: make_stamp() splits 2024 into 20 and 24 for two calls.
void two_digits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "YYYY/MM/DD HH:MM:SS" for the given second, local time or UTC.
void make_stamp(char* out, std::time_t t, bool utc) {
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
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
  // Exactly the 19 characters of the stamp, with no terminating null, hence the explicit size
  // below.
  char buf[19];
  make_stamp(buf, static_cast<std::time_t>(when.sec), when.utc);
  return std::string(buf, sizeof buf);
}

Logger::Logger(int fd) : fd_(fd) {
  // localtime_r(), unlike localtime(), need not read the time zone settings itself.
  tzset();
  buffer_.reserve(256);
}

Logger::Logger(std::function<void(std::string_view)> sink) : Logger(-1) { sink_ = std::move(sink); }

// On failure returns null and puts the system's reason in `error`; on success `error` is left
// untouched.
Logger* Logger::open(const char* path, std::string& error) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return new Logger(fd);
}

void Logger::entry(WallTime when, std::string_view file, std::uint_least32_t line, std::string_view text) {
  std::lock_guard lock(mutex_);
  // Entries within one second reuse the stamp. The UTC flag is compared too, as the same second
  // reads differently in local time.
  if (when.sec != stamp_second_ || when.utc != stamp_utc_) {
    make_stamp(stamp_, static_cast<std::time_t>(when.sec), when.utc);
    stamp_[19] = ' ';
    stamp_second_ = when.sec;
    stamp_utc_ = when.utc;
  }
  buffer_.assign(stamp_, 20);
  buffer_.append(file);
  buffer_ += ':';
  char num[12];
  auto [end, ec] = std::to_chars(num, num + sizeof num, line);
  (void)ec;
  buffer_.append(num, end);
  buffer_.append(": ");
  buffer_.append(text);
  if (text.empty() || text.back() != '\n') buffer_ += '\n';
  if (sink_)
    sink_(buffer_);
  else
    write_all(fd_, buffer_);
}

namespace event_detail {

// One buffer per thread, so no lock is needed; a later call on the same thread returns the same
// string, old contents included.
std::string& console_buffer() {
  thread_local std::string b = [] {
    std::string s;
    s.reserve(256);
    return s;
  }();
  return b;
}

std::string& log_buffer() {
  thread_local std::string b = [] {
    std::string s;
    s.reserve(256);
    return s;
  }();
  return b;
}

void emit(const Output& out, std::string_view console_text, std::string_view file, std::uint_least32_t line,
          std::string_view log_text) {
  if (out.console_fd >= 0) write_all(out.console_fd, console_text);
  if (out.log) out.log->entry(file, line, log_text);
  if (out.observer) out.observer(console_text);
  // Writing takes time on a simulated clock that charges for it.
  if (Runtime* rt = Runtime::current()) rt->charge_event();
}

}  // namespace event_detail

void log_only(Logger& log, std::string_view text, std::source_location where) {
  std::string line(text);
  line += '\n';
  std::string_view path = where.file_name();
  // Keeps the bare file name: "src/a.cpp" becomes "a.cpp".
  const auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  log.entry(path, where.line(), line);
}

}  // namespace bully
