#include "options.hpp"

#include "flag_set.hpp"

namespace bully {
namespace {

// The program's flags, where their values go in `o`; the usage texts are
// the program's own.
flags::FlagSet declare(Options& o) {
  flags::FlagSet set;  // Go's words; the first argument that is no flag ends the flags
  set.boolean("failcoor", o.fail_coordinator, "if set to true, simulate coordinator fails");
  set.boolean("failcoorvic", o.fail_coor_during_broadcasting,
              "if set to true, simulate newly elected coordinator fails while announcing");
  set.boolean("failworker", o.fail_worker, "if set to true, simulate worker node fails");
  set.boolean("failworkervic", o.fail_worker_during_broadcasting,
              "if set to true, simulate worker node fails while announcing");
  set.integer("nodes", o.num_nodes, "int", "number of nodes");
  set.integer("sync", o.sync_interval_second, "int", "the time interval to sync in second");
  set.integer("timeout", o.timeout_second, "int", "2T(m) + T(p) in second");
  return set;
}

ParsedOptions fail(OptionError kind, std::string message) {
  ParsedOptions r;
  r.error = kind;
  r.message = std::move(message);
  return r;
}

bool fits_nanoseconds(std::int64_t seconds) {
  std::int64_t product = 0;
  return !__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &product);
}

}  // namespace

std::string usage_text(std::string_view program) {
  Options defaults;
  return "Usage of " + std::string(program) + ":\n" + declare(defaults).go_usage();
}

ParsedOptions parse_options(std::span<const std::string> args) {
  ParsedOptions result;
  Options& opt = result.options;
  const flags::FlagSet set = declare(opt);
  const flags::Parsed parsed = set.parse(args);
  switch (parsed.problem) {
    case flags::Problem::none: break;
    case flags::Problem::help: return fail(OptionError::help, "");
    case flags::Problem::bad_syntax: return fail(OptionError::bad_syntax, parsed.error);
    case flags::Problem::not_defined: return fail(OptionError::not_defined, parsed.error);
    case flags::Problem::needs_value: return fail(OptionError::needs_argument, parsed.error);
    case flags::Problem::bad_value: return fail(OptionError::invalid_value, parsed.error);
    case flags::Problem::bad_switch: return fail(OptionError::invalid_boolean, parsed.error);
  }

  // Checks once every flag is read, on the last value given: limits the rest
  // of the program relies on. A later value may mend an earlier one.
  const auto last = [&](std::string_view name) {
    const std::string* v = parsed.last_value(name);
    return v ? *v : std::string();
  };
  if (parsed.last_value("nodes")) opt.nodes_text = last("nodes");
  if (opt.num_nodes < 1)
    return fail(OptionError::invalid_value, set.refusal("nodes", last("nodes"), "must be at least 1"));
  if (!fits_nanoseconds(opt.sync_interval_second))
    return fail(OptionError::invalid_value, set.refusal("sync", last("sync"), "value out of range"));
  if (!fits_nanoseconds(opt.timeout_second))
    return fail(OptionError::invalid_value, set.refusal("timeout", last("timeout"), "value out of range"));
  return result;
}

}  // namespace bully
