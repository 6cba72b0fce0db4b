// The command lines of bully, bully-explore and bully-trace, in one syntax
// after Go's `flag` package. A flag is written with one or two hyphens; a
// flag with a value takes it as -name=value or -name value (the next
// argument, whatever it holds); a switch stands alone or takes =true or
// =false (also 1, t, T, TRUE, True and 0, f, F, FALSE, False). "--" ends the
// flags, and so does the first argument that is no flag unless the program
// takes its arguments among the flags. -h and -help, when no flag has that
// name, ask for the usage. The first error ends the parse.
//
// Each program declares its flags once: name, kind, default (the value its
// variable holds when declared), usage, and where the value goes. The set
// parses, words every refusal (Go's words, or the tools' own), and writes
// the usage. Header only, so that bully-trace uses it without linking the
// simulation.
#pragma once

#include "go_quote.hpp"
#include "int_literal.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bully::flags {

// How a set words its refusals. In a pattern {arg} is the argument as
// written ({shown}: the same, quoted when it holds a control character), {name}
// the flag's name, {value} the value refused, quoted as Go quotes it, and
// {why} what its flag found wrong with it.
struct Wording {
  std::string_view bad_syntax;    // "---x", "-=x"
  std::string_view not_defined;   // no flag of that name
  std::string_view needs_value;   // a flag with a value, last on the line
  std::string_view bad_value;     // a value its flag refused
  std::string_view bad_switch;    // a switch's value that is neither true nor false
  std::string_view not_integer;   // {why}: an integer that is no literal
  std::string_view out_of_range;  // {why}: an integer beyond 64 bits
};

// Go's words, as its flag package prints them: the program's own.
inline constexpr Wording go_wording{
    "bad flag syntax: {arg}",
    "flag provided but not defined: -{name}",
    "flag needs an argument: -{name}",
    "invalid value {value} for flag -{name}: {why}",
    "invalid boolean value {value} for -{name}: parse error",
    "parse error",
    "value out of range",
};

// The words of the two tools, bully-explore and bully-trace.
inline constexpr Wording tool_wording{
    "unknown option {shown}",
    "unknown option {shown}",
    "option -{name} needs a value",
    "invalid value {value} for -{name}: {why}",
    "invalid value {value} for -{name}: not true or false",
    "not a whole number",
    "value out of range",
};

// Where the arguments that are no flags may stand.
enum class Arguments {
  end_flags,    // Go's rule: the first of them ends the flags
  among_flags,  // anywhere; only "--" ends the flags
};

enum class Problem { none, help, bad_syntax, not_defined, needs_value, bad_value, bad_switch };

// A flag as the command line gave it.
struct Given {
  std::string name;
  std::string value;  // as written; empty for a switch that stood alone
};

struct Parsed {
  Problem problem = Problem::none;
  std::string error;                   // the refusal, one line without newline; empty for none and help
  std::vector<std::string> arguments;  // the arguments that are no flags, in order
  std::vector<Given> given;            // every flag taken, in order

  // The value last given to flag `name`, if any.
  const std::string* last_value(std::string_view name) const {
    for (auto g = given.rbegin(); g != given.rend(); ++g)
      if (g->name == name) return &g->value;
    return nullptr;
  }
};

class FlagSet {
 public:
  // Takes a flag's value where it goes; returns why it refuses it, or
  // nothing when it took it.
  using Reader = std::function<std::string(std::string_view value)>;

  explicit FlagSet(const Wording& wording = go_wording, Arguments arguments = Arguments::end_flags)
      : wording_(wording), arguments_(arguments) {}

  // A switch: on when it stands alone.
  void boolean(std::string_view name, bool& into, std::string_view usage) {
    add({std::string(name), "", std::string(usage), into ? "true" : "", &into, {}, {}});
  }

  // A whole number in Go's syntax (0x1f, 0o17, 017, 0b101, 1_000), at least
  // `least` when one is given. `arg` names the value in the usage.
  void integer(std::string_view name, std::int64_t& into, std::string_view arg, std::string_view usage,
               std::optional<std::int64_t> least = std::nullopt) {
    add({std::string(name),
         std::string(arg),
         std::string(usage),
         into != 0 ? std::to_string(into) : "",
         nullptr,
         [w = wording_, &into, least](std::string_view v) { return read_integer(w, v, into, least); },
         {}});
  }

  // Any other kind of value: `read` takes it; `default_text` is shown as the
  // default (nothing when empty).
  void value(std::string_view name, std::string_view arg, std::string_view usage, std::string_view default_text,
             Reader read) {
    add({std::string(name),
         std::string(arg),
         std::string(usage),
         std::string(default_text),
         nullptr,
         std::move(read),
         {}});
  }

  // The usage as a table lists the flags declared after this under a heading.
  void heading(std::string_view text) { heading_ = text; }

  // An argument that is no flag, listed first in the usage as a table.
  void operand(std::string_view name, std::string_view usage) {
    operands_.push_back({std::string(name), "", std::string(usage), "", nullptr, {}, {}});
  }

  // An integer for a flag's own reader: why `text` is refused, or nothing.
  std::string read_integer(std::string_view text, std::int64_t& into,
                           std::optional<std::int64_t> least = std::nullopt) const {
    return read_integer(wording_, text, into, least);
  }

  // Words a refusal of the value `value` of flag `name` as this set words
  // its own, for checks a program makes once the parse is done.
  std::string refusal(std::string_view name, std::string_view value, std::string_view why) const {
    return word(wording_.bad_value, "", name, value, why);
  }

  // Pure: sets the variables of the flags given, and nothing else.
  Parsed parse(std::span<const std::string> args) const {
    Parsed p;
    bool flags_ended = false;
    std::size_t i = 0;
    while (i < args.size()) {
      const std::string_view arg = args[i++];
      if (flags_ended || arg.size() < 2 || arg[0] != '-') {
        flags_ended = flags_ended || arguments_ == Arguments::end_flags;
        p.arguments.emplace_back(arg);
        continue;
      }
      std::size_t minuses = 1;
      if (arg[1] == '-') {
        if (arg.size() == 2) {
          flags_ended = true;
          continue;
        }
        minuses = 2;
      }
      std::string_view name = arg.substr(minuses);
      if (name.empty() || name[0] == '-' || name[0] == '=')
        return refuse(std::move(p), Problem::bad_syntax, wording_.bad_syntax, arg, "", "", "");
      std::optional<std::string_view> value;
      if (const auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      const Flag* flag = find(name);
      if (flag == nullptr) {
        if (name == "h" || name == "help") {
          p.problem = Problem::help;
          return p;
        }
        return refuse(std::move(p), Problem::not_defined, wording_.not_defined, arg, name, "", "");
      }
      if (flag->the_switch != nullptr) {
        bool on = true;
        if (value) {
          const std::optional<bool> b = switch_value(*value);
          if (!b) return refuse(std::move(p), Problem::bad_switch, wording_.bad_switch, arg, name, *value, "");
          on = *b;
        }
        *flag->the_switch = on;
      } else {
        if (!value) {
          if (i >= args.size())
            return refuse(std::move(p), Problem::needs_value, wording_.needs_value, arg, name, "", "");
          value = args[i++];
        }
        if (std::string why = flag->read(*value); !why.empty())
          return refuse(std::move(p), Problem::bad_value, wording_.bad_value, arg, name, *value, why);
      }
      p.given.push_back({std::string(name), std::string(value.value_or(""))});
    }
    return p;
  }

  // Go's layout, as its PrintDefaults writes it: the flags by name, each as
  // "  -name arg" and its usage on the next line after four spaces and a tab
  // (on the same line for a one-letter switch), then " (default X)".
  std::string go_usage() const {
    std::vector<const Flag*> sorted;
    for (const Flag& f : flags_) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::string out;
    for (const Flag* f : sorted) {
      std::string line = "  -" + f->name;
      if (!f->arg.empty()) line += " " + f->arg;
      line += line.size() <= 4 ? "\t" : "\n    \t";
      out += line + indented(f->usage, "\n    \t") + default_of(*f) + "\n";
    }
    return out;
  }

  // A table in the order of declaration: the operands, then the flags under
  // their headings, then -h and -help, each usage in one column.
  std::string table_usage() const {
    std::vector<std::pair<std::string, const Flag*>> rows;
    for (const Flag& f : operands_) rows.push_back({"  " + f.name, &f});
    for (const Flag& f : flags_) rows.push_back({"  -" + f.name + (f.arg.empty() ? "" : " " + f.arg), &f});
    const Flag help{"", "", "print this text", "", nullptr, {}, {}};
    rows.push_back({"  -h, -help", &help});
    std::size_t column = 0;
    for (const auto& [left, f] : rows) column = std::max(column, left.size() + 2);
    std::string line_break(column + 1, ' ');
    line_break[0] = '\n';
    std::string out;
    const std::string* heading = nullptr;
    for (const auto& [left, f] : rows) {
      if (!f->heading.empty() && (heading == nullptr || *heading != f->heading)) out += f->heading + "\n";
      heading = &f->heading;
      out += left + std::string(column - left.size(), ' ') + indented(f->usage, line_break) + default_of(*f) + "\n";
    }
    return out;
  }

 private:
  struct Flag {
    std::string name;
    std::string arg;  // what the usage calls the value; empty for a switch
    std::string usage;
    std::string default_text;
    bool* the_switch = nullptr;  // where a switch goes
    Reader read;                 // where a value goes
    std::string heading;
  };

  void add(Flag f) {
    f.heading = heading_;
    flags_.push_back(std::move(f));
  }

  const Flag* find(std::string_view name) const {
    for (const Flag& f : flags_)
      if (f.name == name) return &f;
    return nullptr;
  }

  static std::string read_integer(const Wording& w, std::string_view text, std::int64_t& into,
                                  std::optional<std::int64_t> least) {
    std::int64_t n = 0;
    switch (parse_int_literal(text, n)) {
      case IntParse::ok: break;
      case IntParse::parse_error: return std::string(w.not_integer);
      case IntParse::out_of_range: return std::string(w.out_of_range);
    }
    if (least && n < *least) return "must be at least " + std::to_string(*least);
    into = n;
    return {};
  }

  static std::optional<bool> switch_value(std::string_view v) {
    if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
    return std::nullopt;
  }

  static std::string default_of(const Flag& f) {
    return f.default_text.empty() ? "" : " (default " + f.default_text + ")";
  }

  static std::string indented(std::string_view usage, const std::string& line_break) {
    std::string out;
    for (const char c : usage) {
      if (c == '\n')
        out += line_break;
      else
        out += c;
    }
    return out;
  }

  static std::string word(std::string_view pattern, std::string_view arg, std::string_view name, std::string_view value,
                          std::string_view why) {
    const std::string quoted = quote(value);
    // The argument as given, or quoted when it holds a byte that would break
    // the one line of a refusal.
    const bool plain = std::none_of(arg.begin(), arg.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u < 0x20 || u == 0x7F;
    });
    const std::string shown = plain ? std::string(arg) : quote(arg);
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
      const auto fill = [&](std::string_view key, std::string_view with) {
        if (pattern.substr(i, key.size()) != key) return false;
        out += with;
        i += key.size();
        return true;
      };
      if (!fill("{arg}", arg) && !fill("{shown}", shown) && !fill("{name}", name) && !fill("{value}", quoted) &&
          !fill("{why}", why))
        out += pattern[i++];
    }
    return out;
  }

  static Parsed refuse(Parsed p, Problem problem, std::string_view pattern, std::string_view arg, std::string_view name,
                       std::string_view value, std::string_view why) {
    p.problem = problem;
    p.error = word(pattern, arg, name, value, why);
    return p;
  }

  Wording wording_;
  Arguments arguments_;
  std::vector<Flag> flags_;
  std::vector<Flag> operands_;
  std::string heading_;
};

}  // namespace bully::flags
