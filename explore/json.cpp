#include "json.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace bully::explore::json {
namespace {

// Builds our Value from the events of nlohmann-json's SAX parser. Every
// integer that fits 64 bits arrives as its value, which its decimal text
// gives back exactly; a larger one arrives as a floating-point number with
// the text it was written with, which we keep: so integers of any size read
// back exactly.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value result;

  bool null() override { return put(Value()); }
  bool boolean(bool v) override {
    Value x;
    x.type = Value::Type::boolean;
    x.boolean = v;
    return put(std::move(x));
  }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return number(text); }
  bool string(string_t& v) override {
    Value x;
    x.type = Value::Type::string;
    x.text = std::move(v);
    return put(std::move(x));
  }
  bool binary(binary_t&) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return open(Value::Type::object); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::Type::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...",
    // without its label, nor the bytes last read, which may be anything.
    std::string what = e.what();
    if (const std::size_t label = what.find("] "); label != std::string::npos) what.erase(0, label + 2);
    if (const std::size_t read = what.find("; last read"); read != std::string::npos) what.erase(read);
    throw Error(what);
  }

 private:
  // The objects and arrays open, innermost last.
  std::vector<Value*> open_;
  std::string key_;

  bool number(std::string text) {
    Value x;
    x.type = Value::Type::number;
    x.text = std::move(text);
    return put(std::move(x));
  }

  // Places `v` as the document, the next item of the open array, or the
  // member of the open object under the key just read.
  Value* place(Value v) {
    if (open_.empty()) {
      result = std::move(v);
      return &result;
    }
    Value& in = *open_.back();
    if (in.type == Value::Type::array) {
      in.items.push_back(std::move(v));
      return &in.items.back();
    }
    in.members.emplace_back(std::move(key_), std::move(v));
    return &in.members.back().second;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value::Type type) {
    // Summaries nest four deep; a bound keeps a hostile file from exhausting
    // the stack when its values are taken apart.
    if (open_.size() >= 64) throw Error("nesting too deep");
    Value x;
    x.type = type;
    open_.push_back(place(std::move(x)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

[[noreturn]] void wrong(const char* what) { throw Error(std::string("expected ") + what); }

}  // namespace

Value parse(std::string_view text) {
  Builder b;
  nlohmann::json::sax_parse(text, &b);
  return std::move(b.result);
}

const Value* Value::find(std::string_view key) const {
  if (type != Type::object) return nullptr;
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

const Value& Value::at(std::string_view key) const {
  if (type != Type::object) wrong("an object");
  if (const Value* v = find(key)) return *v;
  throw Error("missing \"" + std::string(key) + "\"");
}

unsigned __int128 Value::u128() const {
  if (type != Type::number || text.empty() || text[0] == '-' || text.find_first_of(".eE") != std::string::npos)
    wrong("a whole number of at least 0");
  unsigned __int128 v = 0;
  constexpr auto max = ~static_cast<unsigned __int128>(0);
  for (const char c : text) {
    const unsigned d = unsigned(c - '0');
    if (v > (max - d) / 10) throw Error("number too large: " + text);
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t Value::u64() const {
  const unsigned __int128 v = u128();
  if (v > std::numeric_limits<std::uint64_t>::max()) throw Error("number too large: " + text);
  return static_cast<std::uint64_t>(v);
}

std::int64_t Value::i64() const {
  if (type == Type::number && !text.empty() && text[0] == '-') {
    Value magnitude = *this;
    magnitude.text.erase(0, 1);
    const unsigned __int128 m = magnitude.u128();
    if (m > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1)
      throw Error("number too small: " + text);
    return static_cast<std::int64_t>(-static_cast<__int128>(m));
  }
  const unsigned __int128 v = u128();
  if (v > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
    throw Error("number too large: " + text);
  return static_cast<std::int64_t>(v);
}

bool Value::boolean_value() const {
  if (type != Type::boolean) wrong("true or false");
  return boolean;
}

const std::string& Value::string_value() const {
  if (type != Type::string) wrong("a string");
  return text;
}

const std::vector<Value>& Value::array() const {
  if (type != Type::array) wrong("an array");
  return items;
}

std::string to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  for (; v; v /= 10) s.insert(s.begin(), char('0' + int(v % 10)));
  return s;
}

}  // namespace bully::explore::json
