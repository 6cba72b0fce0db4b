// Event output: every event is a console line on standard output followed by
// an entry in the log file, which adds the local date and time and the source
// position of the statement that logged it.
//
// Event texts are printf-style formats, checked against their arguments at
// compile time: "%d" takes an integer (a node id), "%s" a text, a payload, a
// state or a role, "%%" is a percent sign. A mismatch does not compile.
#pragma once

#include "message.hpp"
#include "runtime.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

namespace bully {

namespace format_detail {

template <class T>
constexpr char conversion_of() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool> && !std::is_same_v<U, char>)
    return 'd';
  else if constexpr (std::is_convertible_v<const U&, std::string_view> || std::is_same_v<U, Payload> ||
                     std::is_same_v<U, State> || std::is_same_v<U, Role> || std::is_same_v<U, Kind>)
    return 's';
  else
    return '?';
}

// Not constexpr: reaching it during constant evaluation is the compile error.
void format_does_not_match_its_arguments();

consteval std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace format_detail

// A format text checked against the argument types; it also records where it
// stands in the source, which is the position a log entry reports.
template <class... Args>
struct Format {
  std::string_view text;
  std::string_view file;
  std::uint_least32_t line;

  template <std::size_t N>
  consteval Format(const char (&s)[N], std::source_location where = std::source_location::current())
      : text(s, N - 1), file(format_detail::base_name(where.file_name())), line(where.line()) {
    constexpr char wanted[] = {format_detail::conversion_of<Args>()..., '\0'};
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      if (++i == text.size()) format_detail::format_does_not_match_its_arguments();
      if (text[i] == '%') continue;
      if (next >= sizeof...(Args) || text[i] != wanted[next]) format_detail::format_does_not_match_its_arguments();
      ++next;
    }
    if (next != sizeof...(Args)) format_detail::format_does_not_match_its_arguments();
  }
};

template <class... Args>
using FormatFor = Format<std::type_identity_t<Args>...>;

// One formatted argument.
struct FormatArg {
  bool is_int;
  std::int64_t i;
  std::string_view s;
};

inline FormatArg format_arg(std::int64_t v) { return {true, v, {}}; }
inline FormatArg format_arg(std::string_view v) { return {false, 0, v}; }
inline FormatArg format_arg(const Payload& p) { return {false, 0, payload_text(p)}; }
inline FormatArg format_arg(State v) { return {false, 0, to_text(v)}; }
inline FormatArg format_arg(Role v) { return {false, 0, to_text(v)}; }
inline FormatArg format_arg(Kind v) { return {false, 0, to_text(v)}; }
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>) FormatArg format_arg(T v) {
  return {true, static_cast<std::int64_t>(v), {}};
}

// Appends `text` with its conversions filled from `args` (already checked).
void format_into(std::string& out, std::string_view text, const FormatArg* args);

// The log file writer. Entries are formed in full and handed to the file in
// one write, under the writer's own lock, so entries never mix.
class Logger {
 public:
  explicit Logger(int fd);
  // A writer that hands each whole entry to `sink` instead of a file.
  explicit Logger(std::function<void(std::string_view)> sink);
  // Opens `path` write-only for appending, created with mode 0666 (less the
  // umask). On failure returns nullptr and sets `error` to the system's text.
  static Logger* open(const char* path, std::string& error);

  // "YYYY/MM/DD HH:MM:SS file:line: text", a newline added if text lacks one;
  // the date and time are `when`'s, local or UTC as it says.
  void entry(WallTime when, std::string_view file, std::uint_least32_t line, std::string_view text);
  // The same, at the calendar time of the calling thread's runtime.
  void entry(std::string_view file, std::uint_least32_t line, std::string_view text) {
    entry(wall_now(), file, line, text);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::function<void(std::string_view)> sink_;
  std::mutex mutex_;
  std::int64_t stamp_second_ = -1;  // the second that stamp_ was made for
  bool stamp_utc_ = false;          // and whether in UTC
  char stamp_[21] = {};             // "YYYY/MM/DD HH:MM:SS "
  std::string buffer_;
};

// The local date and time as a log entry shows it, without the trailing space.
std::string local_stamp();
// The same for a given time.
std::string stamp_of(WallTime when);

// The process-wide log writer; made by the program's first step.
extern Logger* logger;

// Where a simulation's events go.
struct Output {
  int console_fd = 1;  // none when negative
  Logger* log = nullptr;
  // Sees the console text of every event after both lines are written.
  std::function<void(std::string_view)> observer;
};

void write_all(int fd, std::string_view bytes);  // errors are ignored

namespace event_detail {
void emit(const Output& out, std::string_view console_text, std::string_view file, std::uint_least32_t line,
          std::string_view log_text);
std::string& console_buffer();
std::string& log_buffer();
}  // namespace event_detail

// An event whose console line and log entry have the same text.
template <class... Args>
requires(!std::is_array_v<Args> && ...) void event(const Output& out, FormatFor<Args...> f, const Args&... args) {
  const FormatArg list[] = {format_arg(args)..., FormatArg{}};
  std::string& text = event_detail::console_buffer();
  text.clear();
  format_into(text, f.text, list);
  event_detail::emit(out, text, f.file, f.line, text);
}

// An event whose log text differs from its console text.
template <class... Args>
void event(const Output& out, FormatFor<Args...> console, FormatFor<Args...> log, const Args&... args) {
  const FormatArg list[] = {format_arg(args)..., FormatArg{}};
  std::string& c = event_detail::console_buffer();
  std::string& l = event_detail::log_buffer();
  c.clear();
  l.clear();
  format_into(c, console.text, list);
  format_into(l, log.text, list);
  event_detail::emit(out, c, log.file, log.line, l);
}

// A log entry with no console line (the start banner); a newline is added.
void log_only(Logger& log, std::string_view text, std::source_location where = std::source_location::current());

}  // namespace bully
