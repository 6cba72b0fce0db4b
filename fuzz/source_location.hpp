// std::source_location for a clang whose standard library cannot give it
// (clang 14 with libstdc++ 12, Debian bookworm's pair, lacks the builtin the
// library needs). The fuzz build forces this header into every file; with
// another compiler or library it adds nothing. It gives the file and line
// the library's own would (the log's source positions); current() is
// constexpr, as clang 14 refuses a consteval one in the default argument of
// a consteval constructor (logger.hpp's Format).
#pragma once

#include <source_location>

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
namespace std {

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location at;
    at.file_ = file;
    at.function_ = function;
    at.line_ = line;
    at.column_ = column;
    return at;
  }
  constexpr source_location() noexcept = default;
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};

}  // namespace std
#endif
