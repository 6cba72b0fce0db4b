#include "json.hpp"

#include "utf8.hpp"

#include <limits>

namespace bully::explore::json {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Value document() {
    Value v = value(0);
    space();
    if (i_ != s_.size()) fail("text after the end of the document");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  [[noreturn]] void fail(const std::string& what) const { throw Error(what + " at byte " + std::to_string(i_ + 1)); }

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool take(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  Value value(int depth) {
    // Summaries nest four deep; a bound keeps a hostile file from exhausting the stack.
    if (depth > 64) fail("nesting too deep");
    space();
    if (i_ >= s_.size()) fail("unexpected end");
    Value v;
    const char c = s_[i_];
    if (c == '{') {
      v.type = Value::Type::object;
      ++i_;
      space();
      if (take("}")) return v;
      for (;;) {
        space();
        if (i_ >= s_.size() || s_[i_] != '"') fail("expected a member name");
        std::string key = string();
        space();
        if (!take(":")) fail("expected ':'");
        v.members.emplace_back(std::move(key), value(depth + 1));
        space();
        if (take("}")) return v;
        if (!take(",")) fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.type = Value::Type::array;
      ++i_;
      space();
      if (take("]")) return v;
      for (;;) {
        v.items.push_back(value(depth + 1));
        space();
        if (take("]")) return v;
        if (!take(",")) fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.type = Value::Type::string;
      v.text = string();
      return v;
    }
    if (take("true") || take("false")) {
      v.type = Value::Type::boolean;
      v.boolean = s_[i_ - 4] == 't';
      return v;
    }
    if (take("null")) return v;
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.type = Value::Type::number;
      v.text = number();
      return v;
    }
    fail("unexpected character");
  }

  std::string number() {
    const std::size_t from = i_;
    const auto digits = [&] {
      const std::size_t d = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == d) fail("malformed number");
    };
    if (s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0')
      ++i_;
    else
      digits();
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      digits();
    }
    return std::string(s_.substr(from, i_ - from));
  }

  unsigned hex4() {
    if (i_ + 4 > s_.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        fail("bad \\u escape");
    }
    return v;
  }

  static void utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::string string() {
    ++i_;  // the opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (static_cast<unsigned char>(c) >= 0x80) {
        // A JSON text is UTF-8; taking other bytes would read back a text
        // that quote() writes differently.
        std::uint32_t cp = 0;
        const std::size_t len = utf8_sequence(s_, i_ - 1, cp);
        if (len == 0) fail("a string that is not UTF-8");
        out.append(s_.substr(i_ - 1, len));
        i_ += len - 1;
        continue;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated string");
      switch (const char e = s_[i_++]) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && take("\\u")) {
            const unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          utf8(out, cp);
          break;
        }
        default: fail("bad escape");
      }
    }
  }
};

[[noreturn]] void wrong(const char* what) { throw Error(std::string("expected ") + what); }

}  // namespace

Value parse(std::string_view text) { return Parser(text).document(); }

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
