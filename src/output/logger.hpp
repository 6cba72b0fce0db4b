// Event output: every event is a console line on standard output followed by
// an entry in the log file, which adds the local date and time and the source
// position of the statement that logged it.
//
// Event texts are printf-style formats, checked against their arguments at
// compile time: "%d" takes an integer (a node id), "%s" a text, a payload, a
// state or a role, "%%" is a percent sign. A mismatch does not compile.
#pragma once

#include "clock.hpp"
#include "message.hpp"
#include "write_all.hpp"  // write_all(): how the output and the programs write whole lines

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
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

// clang 14 (the fuzz build's compiler) crashes generating code for an
// immediate Format given to an event, by value or by reference alike. For it
// alone the format is taken apart by a constexpr constructor, still checked
// wherever it is a constant expression; every other build checks each event
// text at compile time.
#if defined(__clang__) && __clang_major__ < 15
#define BULLY_FORMAT_CONSTEVAL constexpr
// Not constexpr: reaching it during constant evaluation is the compile error.
[[noreturn]] inline void format_does_not_match_its_arguments() { std::abort(); }
#else
#define BULLY_FORMAT_CONSTEVAL consteval
// Not constexpr: reaching it during constant evaluation is the compile error.
void format_does_not_match_its_arguments();
#endif

BULLY_FORMAT_CONSTEVAL std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace format_detail

// A format as the event output reads it: the text, where each conversion
// stands in it, and the position of the statement that logs it.
struct FormatPlan {
  static constexpr std::size_t max_conversions = 8;
  std::string_view text;
  std::string_view file;
  std::uint_least32_t line;
  std::uint16_t at[max_conversions + 1] = {};  // where each conversion stands; at[count]: the end
  std::uint8_t count = 0;
  bool escaped = false;  // holds "%%": the text is read character by character
};

// A format text checked against the argument types; it also records where it
// stands in the source, which is the position a log entry reports. It is
// taken apart at compile time, so that writing an event only copies pieces.
template <class... Args>
struct Format : FormatPlan {
  template <std::size_t N>
  BULLY_FORMAT_CONSTEVAL Format(const char (&s)[N], std::source_location here = std::source_location::current())
      : FormatPlan{{s, N - 1}, format_detail::base_name(here.file_name()), here.line()} {
    static_assert(sizeof...(Args) <= max_conversions, "an event text with more conversions than it can hold");
    static_assert(N - 1 <= 0xFFFF, "an event text longer than 65535 bytes");
    constexpr char wanted[] = {format_detail::conversion_of<Args>()..., '\0'};
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      if (i + 1 == text.size()) format_detail::format_does_not_match_its_arguments();
      if (text[i + 1] == '%') {
        escaped = true;
        ++i;
        continue;
      }
      if (next >= sizeof...(Args) || text[i + 1] != wanted[next]) format_detail::format_does_not_match_its_arguments();
      at[next++] = static_cast<std::uint16_t>(i);
      ++i;
    }
    if (next != sizeof...(Args)) format_detail::format_does_not_match_its_arguments();
    at[next] = static_cast<std::uint16_t>(text.size());
    count = static_cast<std::uint8_t>(next);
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

// Appends `plan`'s text with its conversions filled from `args` (already
// checked).
void format_into(std::string& out, const FormatPlan& plan, const FormatArg* args);

namespace event_detail {
struct Writer;
}

// The log file writer. Each entry is formed in full and handed to the file
// in one write, so entries never mix with those of other writers. A Logger
// is used by one thread at a time (the one that runs the simulation).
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
  friend struct event_detail::Writer;
  // Room for an entry of `text_bound` bytes of text at most, its stamp and
  // position written: where its text goes.
  char* begin(WallTime when, std::string_view file, std::uint_least32_t line, std::size_t text_bound);
  // The entry's text, from `text` to `end`, is complete (a newline is added
  // if it lacks one): the entry is written.
  void finish(char* text, char* end);
  void restamp(WallTime when);

  int fd_;
  std::function<void(std::string_view)> sink_;
  std::int64_t stamp_second_ = -1;  // the second that stamp_ was made for
  bool stamp_utc_ = false;          // and whether in UTC
  std::int64_t stamp_day_ = -1;     // (UTC) the day of stamp_, whose date part stands
  char stamp_[20] = {};             // "YYYY/MM/DD HH:MM:SS "
  std::unique_ptr<char[]> buffer_;  // the entry being formed
  std::size_t capacity_ = 0;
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

namespace event_detail {
void emit(const Output& out, const FormatPlan& text, const FormatPlan* log_text, const FormatArg* args);
}  // namespace event_detail

// An event whose console line and log entry have the same text. Writing it
// takes time on a simulated clock that charges for it: a task that writes
// one then awaits Runtime::charge_event(), in a statement of its own (so that
// what the call is made of stays out of the task's frame).
template <class... Args>
requires(!std::is_array_v<Args> && ...) void event(const Output& out, const FormatFor<Args...>& f,
                                                   const Args&... args) {
  const FormatArg list[] = {format_arg(args)..., FormatArg{}};
  event_detail::emit(out, f, nullptr, list);
}

// An event whose log text differs from its console text; the log entry
// gives the position of the log text.
template <class... Args>
void event(const Output& out, const FormatFor<Args...>& console, const FormatFor<Args...>& log, const Args&... args) {
  const FormatArg list[] = {format_arg(args)..., FormatArg{}};
  event_detail::emit(out, console, &log, list);
}

// A log entry with no console line (the start banner); a newline is added.
void log_only(Logger& log, std::string_view text, std::source_location where = std::source_location::current());

}  // namespace bully
