// JSON values as the summaries bully-explore writes hold them (written with
// the one JSON string writer, src/text/json_string.hpp), read by
// nlohmann-json's parser. Numbers keep their text, so integers of any size
// read back exactly, and each accessor refuses a value of another kind in
// words that say what was expected.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bully::explore::json {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Value {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::string text;  // a number as written, or a string's value
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // Written out: clang 14 with libstdc++ 12 cannot define the implicit one
  // of a type that holds pairs of itself (the fuzz build is such a pair).
  Value() {}

  // The member `key` of an object; throws Error naming `key` when it is
  // missing or this is no object.
  const Value& at(std::string_view key) const;
  const Value* find(std::string_view key) const;
  // Throw Error when the value is not of that kind or does not fit.
  std::uint64_t u64() const;
  std::int64_t i64() const;
  unsigned __int128 u128() const;
  bool boolean_value() const;
  const std::string& string_value() const;
  const std::vector<Value>& array() const;
};

// The whole text must be one value (white space around it allowed); throws
// Error, in nlohmann-json's words, for text that is not JSON. Its
// Document Object Model would not do: a summary carries a 128-bit total
// (simulated_ns), and nlohmann-json keeps no integer beyond 64 bits exactly
// (it falls back to a double); its parser's events hand over the text of
// such a number, which is what we keep.
Value parse(std::string_view text);

std::string to_string(unsigned __int128 v);

}  // namespace bully::explore::json
