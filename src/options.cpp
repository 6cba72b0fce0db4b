// Command-line parsing for `bully`, following the conventions of Go's
// standard `flag` package. Pure: no I/O, no exit.
#include "options.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

namespace bully {
namespace {

// Decides how parse_options() finds a value: an integer option may take the next argument, a
// boolean one takes a value only after '='.
enum class Kind { integer, boolean };

// The table drives both the lookup and the usage text. default_text is only printed; parsing never
// reads it, so changing it does not change the value in force.
struct OptionDef {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  std::string_view default_text;  // shown as " (default %v)" for integers only
};

// Sorted by name, as the usage text lists them.
constexpr std::array<OptionDef, 7> kOptions{{
    {"failcoor", Kind::boolean, "if set to true, simulate coordinator fails", ""},
    {"failcoorvic", Kind::boolean, "if set to true, simulate newly elected coordinator fails while announcing", ""},
    {"failworker", Kind::boolean, "if set to true, simulate worker node fails", ""},
    {"failworkervic", Kind::boolean, "if set to true, simulate worker node fails while announcing", ""},
    {"nodes", Kind::integer, "number of nodes", "3"},
    {"sync", Kind::integer, "the time interval to sync in second", "1"},
    {"timeout", Kind::integer, "2T(m) + T(p) in second", "6"},
}};

const OptionDef* find_option(std::string_view name) {
  for (const auto& def : kOptions)
    if (def.name == name) return &def;
  return nullptr;
}

// Only these spellings count; "yes", "tRUE" and an empty text give nullopt, which the caller turns
// into an error.
std::optional<bool> parse_bool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return std::nullopt;
}

// Builds a result from scratch, so values taken from earlier arguments are dropped when a later
// one fails.
ParsedOptions fail(OptionError kind, std::string message) {
  ParsedOptions r;
  r.error = kind;
  r.message = std::move(message);
  return r;
}

}  // namespace

// ---- public functions ------------------------------------------------------

std::string usage_text(std::string_view program) {
  std::string out = "Usage of ";
  out.append(program);
  out += ":\n";
  for (const auto& def : kOptions) {
    out += "  -";
    out.append(def.name);
    // A boolean entry shows neither type nor default, while nodes reads "-nodes int" and, on the
    // next line, "number of nodes (default 3)".
    if (def.kind == Kind::integer) out += " int";
    out += "\n    \t";
    out.append(def.usage);
    if (def.kind == Kind::integer) {
      out += " (default ";
      out.append(def.default_text);
      out += ')';
    }
    out += '\n';
  }
  return out;
}

// Walks the arguments from left to right, a later value for an option replacing an earlier one,
// and returns at the first error. The limits are checked only after the loop, so "-nodes=0
// -nodes=5" passes.
ParsedOptions parse_options(std::span<const std::string> args) {
  ParsedOptions result;
  Options& opt = result.options;
  // The last value given for each integer option, as written.
  std::optional<std::string_view> nodes_text, sync_text, timeout_text;

  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    // An empty argument, a lone "-" or a word without a leading '-' ends the options; it and what
    // follows are left unread.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t minuses = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" is consumed and ends the options
        ++i;
        break;
      }
      minuses = 2;
    }
    std::string_view name = arg.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(OptionError::bad_syntax, "bad flag syntax: " + std::string(arg));
    ++i;

    bool has_value = false;
    std::string_view value;
    // Splits at the first '=', so "-nodes=a=b" has the value "a=b". has_value tells "-nodes=",
    // whose value is empty, from "-nodes", which has none.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    const OptionDef* def = find_option(name);
    if (def == nullptr) {
      if (name == "h" || name == "help") {
        ParsedOptions help;
        help.error = OptionError::help;
        return help;
      }
      return fail(OptionError::not_defined, "flag provided but not defined: -" + std::string(name));
    }

    if (def->kind == Kind::boolean) {
      // A bare boolean is true and leaves the next argument alone: "-failcoor false" sets the
      // option to true, and "false" then ends the options.
      bool b = true;
      if (has_value) {
        const auto parsed = parse_bool(value);
        if (!parsed)
          return fail(OptionError::invalid_boolean,
                      "invalid boolean value " + quote(value) + " for -" + std::string(name) + ": parse error");
        b = *parsed;
      }
      if (name == "failcoor")
        opt.fail_coordinator = b;
      else if (name == "failworker")
        opt.fail_worker = b;
      else if (name == "failcoorvic")
        opt.fail_coor_during_broadcasting = b;
      else
        opt.fail_worker_during_broadcasting = b;
      continue;
    }

    if (!has_value) {
      // i already stands past the option. The next argument is taken whatever it looks like, so
      // "-sync -nodes" tries to read "-nodes" as the number.
      if (i >= args.size()) return fail(OptionError::needs_argument, "flag needs an argument: -" + std::string(name));
      value = args[i];
      ++i;
    }
    std::int64_t n = 0;
    const IntParse pr = parse_int_literal(value, n);
    if (pr != IntParse::ok)
      return fail(OptionError::invalid_value, "invalid value " + quote(value) + " for flag -" + std::string(name) +
                                                  ": " +
                                                  (pr == IntParse::parse_error ? "parse error" : "value out of range"));
    // The last branch takes whichever integer option is not named before it, so a new one in the
    // table needs its own branch here or it would set the time-out.
    if (name == "nodes") {
      opt.num_nodes = n;
      nodes_text = value;
      opt.nodes_text = value;
    } else if (name == "sync") {
      opt.sync_interval_second = n;
      sync_text = value;
    } else {
      opt.timeout_second = n;
      timeout_text = value;
    }
  }

  // Checks after a successful parse: limits the rest of the program relies on.
  if (opt.num_nodes < 1)
    return fail(OptionError::invalid_value,
                "invalid value " + quote(nodes_text.value_or("")) + " for flag -nodes: must be at least 1");
  // The product is thrown away; only the overflow matters. The seconds must fit in 64 bits as
  // nanoseconds: 9223372036 passes, 9223372037 does not.
  std::int64_t product = 0;
  if (__builtin_mul_overflow(opt.sync_interval_second, std::int64_t{1'000'000'000}, &product))
    return fail(OptionError::invalid_value,
                "invalid value " + quote(sync_text.value_or("")) + " for flag -sync: value out of range");
  if (__builtin_mul_overflow(opt.timeout_second, std::int64_t{1'000'000'000}, &product))
    return fail(OptionError::invalid_value,
                "invalid value " + quote(timeout_text.value_or("")) + " for flag -timeout: value out of range");
  return result;
}

}  // namespace bully
