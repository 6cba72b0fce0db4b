// Unit tests for the command-line parser.
#include "options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bully {
namespace {

using Args = std::vector<std::string>;

// Takes the arguments without a program name: the first element is already an option. The span
// only borrows the vector, and a braced list written at a call site lives until the end of that
// full expression, long enough for the parser to read it.
ParsedOptions parse(const Args& args) { return parse_options(std::span<const std::string>(args)); }

// Turns the error into text so that a failed comparison prints a word rather than a bare enum
// value. The switch has no default, which lets a compiler that warns about unhandled enumerators
// point here when OptionError gains one.
const char* kind_name(OptionError e) {
  switch (e) {
    case OptionError::none: return "none";
    case OptionError::help: return "help";
    case OptionError::not_defined: return "not_defined";
    case OptionError::bad_syntax: return "bad_syntax";
    case OptionError::needs_argument: return "needs_argument";
    case OptionError::invalid_value: return "invalid_value";
    case OptionError::invalid_boolean: return "invalid_boolean";
  }
  // Reached only by a value that matches no case above; it also keeps the function from running
  // off its end without a return value.
  return "?";
}

// Builds the label added to a failed check. Quoting each argument makes empty strings, blanks and
// control bytes visible: {"-nodes", ""} is shown as {"-nodes" "" }, with a blank after every
// argument, and an empty list as {}. It relies on quote(), which has its own table further down,
// so a fault there would also distort these labels.
std::string show(const Args& args) {
  std::string s = "{";
  for (const auto& a : args) s += quote(a) + " ";
  return s + "}";
}

// ---- errors ---------------------------------------------------------------

struct ErrorCase {
  Args args;
  // Kept apart from the text because one kind covers several wordings: invalid_value stands for
  // "parse error", "value out of range" and "must be at least 1" alike.
  OptionError error;
  // The complete text, compared exactly. An option is named with one dash however it was typed, so
  // "--timeout" is reported as -timeout, whereas a syntax error repeats the argument as given, as
  // in "---nodes".
  std::string message;
};

// Each row must yield both the kind and the exact message. Names are case-sensitive, as -Nodes
// shows, and a lone "-" or "--" is missing here because it ends the options instead of being an
// error.
TEST(ParseOptions, Errors) {
  // Values fail in two phases. A literal that is malformed or does not fit 64 bits ends parsing at
  // once, so "-nodes=x" hides a later "-bogus". The limits on a well-formed number are checked
  // after all arguments are read, on the last value given, and the message quotes that value as
  // typed: "-nodes 0 -nodes -0" reports "-0", and "9_223_372_037" keeps its underscores. Both
  // phases can say "value out of range", so the wording alone does not tell which one refused the
  // value.
  const std::vector<ErrorCase> cases = {
      {{"-bogus"}, OptionError::not_defined, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, OptionError::not_defined, "flag provided but not defined: -bogus"},
      {{"-Nodes", "4"}, OptionError::not_defined, "flag provided but not defined: -Nodes"},
      {{"-nodes", "4", "-x"}, OptionError::not_defined, "flag provided but not defined: -x"},
      {{"-hh"}, OptionError::not_defined, "flag provided but not defined: -hh"},
      {{"---nodes"}, OptionError::bad_syntax, "bad flag syntax: ---nodes"},
      {{"-=4"}, OptionError::bad_syntax, "bad flag syntax: -=4"},
      {{"--=x"}, OptionError::bad_syntax, "bad flag syntax: --=x"},
      {{"---"}, OptionError::bad_syntax, "bad flag syntax: ---"},
      {{"-nodes"}, OptionError::needs_argument, "flag needs an argument: -nodes"},
      {{"--timeout"}, OptionError::needs_argument, "flag needs an argument: -timeout"},
      {{"-nodes", "4", "-sync"}, OptionError::needs_argument, "flag needs an argument: -sync"},
      {{"-nodes", "abc"}, OptionError::invalid_value, "invalid value \"abc\" for flag -nodes: parse error"},
      {{"-nodes="}, OptionError::invalid_value, "invalid value \"\" for flag -nodes: parse error"},
      {{"-sync", "--x"}, OptionError::invalid_value, "invalid value \"--x\" for flag -sync: parse error"},
      {{"-timeout=1.5"}, OptionError::invalid_value, "invalid value \"1.5\" for flag -timeout: parse error"},
      {{"-nodes", "9223372036854775808"},
       OptionError::invalid_value,
       "invalid value \"9223372036854775808\" for flag -nodes: value out of range"},
      {{"-nodes=a\tb\"c"}, OptionError::invalid_value, "invalid value \"a\\tb\\\"c\" for flag -nodes: parse error"},
      {{"-failcoor=yes"}, OptionError::invalid_boolean, "invalid boolean value \"yes\" for -failcoor: parse error"},
      {{"--failworker="}, OptionError::invalid_boolean, "invalid boolean value \"\" for -failworker: parse error"},
      {{"-failcoorvic=tRUE"},
       OptionError::invalid_boolean,
       "invalid boolean value \"tRUE\" for -failcoorvic: parse error"},
      {{"-failworkervic=\x01"},
       OptionError::invalid_boolean,
       "invalid boolean value \"\\x01\" for -failworkervic: parse error"},
      // The first error ends parsing.
      {{"-nodes=x", "-bogus"}, OptionError::invalid_value, "invalid value \"x\" for flag -nodes: parse error"},
      {{"-bogus", "-nodes=x"}, OptionError::not_defined, "flag provided but not defined: -bogus"},
      // Post-parse checks.
      {{"-nodes", "0"}, OptionError::invalid_value, "invalid value \"0\" for flag -nodes: must be at least 1"},
      {{"-nodes", "-5"}, OptionError::invalid_value, "invalid value \"-5\" for flag -nodes: must be at least 1"},
      {{"-nodes=0x0"}, OptionError::invalid_value, "invalid value \"0x0\" for flag -nodes: must be at least 1"},
      {{"-nodes", "0", "-nodes", "-0"},
       OptionError::invalid_value,
       "invalid value \"-0\" for flag -nodes: must be at least 1"},
      {{"-sync", "9223372037"},
       OptionError::invalid_value,
       "invalid value \"9223372037\" for flag -sync: value out of range"},
      {{"-sync", "-9223372037"},
       OptionError::invalid_value,
       "invalid value \"-9223372037\" for flag -sync: value out of range"},
      {{"-timeout", "9_223_372_037"},
       OptionError::invalid_value,
       "invalid value \"9_223_372_037\" for flag -timeout: value out of range"},
      // Order of the post-parse checks: nodes, then sync, then timeout.
      {{"-timeout", "9223372037", "-sync", "9223372037", "-nodes", "0"},
       OptionError::invalid_value,
       "invalid value \"0\" for flag -nodes: must be at least 1"},
      {{"-timeout", "9223372037", "-sync", "9223372037"},
       OptionError::invalid_value,
       "invalid value \"9223372037\" for flag -sync: value out of range"},
  };
  // The checks in this loop do not abort, so one bad row does not hide the rows after it.
  for (const auto& c : cases) {
    const ParsedOptions r = parse(c.args);
    // One side is made a std::string so that the characters are compared; two const char pointers
    // would be compared by address.
    EXPECT_EQ(kind_name(r.error), std::string(kind_name(c.error))) << show(c.args);
    EXPECT_EQ(r.message, c.message) << show(c.args);
  }
}

// ---- help -----------------------------------------------------------------

TEST(ParseOptions, Help) {
  // A value attached with "=" does not change a help request, so "-help=x" and "-h=1" still count.
  // The request ends parsing on the spot, which is why the faulty arguments after it in the last
  // two rows go unreported.
  const std::vector<Args> cases = {
      {"-h"},
      {"--h"},
      {"-help"},
      {"--help"},
      {"-help=x"},
      {"-h=1"},
      {"-nodes", "4", "-h"},
      {"-h", "-bogus"},
      {"-failcoor", "--help", "-nodes=x"},
  };
  for (const auto& args : cases) {
    const ParsedOptions r = parse(args);
    EXPECT_EQ(kind_name(r.error), std::string("help")) << show(args);
    // A help request carries no text, just like a successful parse, so a caller must look at the
    // error kind and not at whether the message is empty.
    EXPECT_EQ(r.message, "") << show(args);
  }
  // An error before the help request wins.
  EXPECT_EQ(parse({"-bogus", "-h"}).error, OptionError::not_defined);
  // Help after the end of the options is ignored.
  EXPECT_EQ(parse({"--", "-h"}).error, OptionError::none);
}

// ---- successful parses ----------------------------------------------------

struct OkCase {
  Args args;
  // Fields that a row does not name keep the defaults of Options, so each row also checks that the
  // other options were left alone. Designated initializers must follow the order in which Options
  // declares its fields.
  Options want;
};

// Covers what is accepted: both dash forms, "=" or a separate value, where parsing stops, and
// which of several occurrences counts.
TEST(ParseOptions, Success) {
  // A boolean option never takes the next argument. In "-failcoor false -nodes 4" the flag becomes
  // true, "false" is the first argument that is not an option, and parsing stops there, leaving
  // num_nodes at its default. A lone "-" and an empty string stop it in the same way. Because
  // limits are checked after parsing, "-nodes 0 -nodes 5" succeeds with 5, and "-sync 9223372037
  // -sync 2" with 2.
  const std::vector<OkCase> cases = {
      {{}, Options{}},
      {{"-nodes=4"}, {.num_nodes = 4}},
      {{"-nodes", "4"}, {.num_nodes = 4}},
      {{"--nodes", "4"}, {.num_nodes = 4}},
      {{"--nodes=4"}, {.num_nodes = 4}},
      {{"-nodes", "0x10", "-sync", "0", "-timeout", "-3"},
       {.num_nodes = 16, .sync_interval_second = 0, .timeout_second = -3}},
      {{"-sync=-9223372036", "-timeout=9223372036"},
       {.sync_interval_second = -9223372036, .timeout_second = 9223372036}},
      {{"-nodes", "1_000"}, {.num_nodes = 1000}},
      // Stop rules.
      {{"5", "-nodes", "4"}, Options{}},
      {{"-", "-nodes", "4"}, Options{}},
      {{"--", "-nodes", "4"}, Options{}},
      {{"-nodes", "4", "--", "-bogus"}, {.num_nodes = 4}},
      {{"-nodes", "4", "run", "-nodes", "x"}, {.num_nodes = 4}},
      {{"", "-nodes", "4"}, Options{}},
      {{"-failcoor", "false", "-nodes", "4"}, {.fail_coordinator = true}},
      // Later occurrence wins.
      {{"-nodes", "4", "-nodes=7"}, {.num_nodes = 7}},
      {{"-nodes", "0", "-nodes", "5"}, {.num_nodes = 5}},
      {{"-sync", "9223372037", "-sync", "2"}, {.sync_interval_second = 2}},
      {{"-failcoor", "-failcoor=false"}, Options{}},
      {{"-failcoor=0", "-failcoor"}, {.fail_coordinator = true}},
      // Boolean forms.
      {{"-failcoor"}, {.fail_coordinator = true}},
      {{"--failworker"}, {.fail_worker = true}},
      {{"-failcoorvic"}, {.fail_coor_during_broadcasting = true}},
      {{"-failworkervic"}, {.fail_worker_during_broadcasting = true}},
      {{"-failcoor", "-failworker", "-failcoorvic", "-failworkervic"},
       {.fail_coordinator = true,
        .fail_worker = true,
        .fail_coor_during_broadcasting = true,
        .fail_worker_during_broadcasting = true}},
  };
  for (const auto& c : cases) {
    const ParsedOptions r = parse(c.args);
    // A failure here leaves the whole test, not just this row, since comparing the options of a
    // refused command line would say nothing useful. The message is added to show why the parse
    // was refused.
    ASSERT_EQ(kind_name(r.error), std::string("none")) << show(c.args) << " " << r.message;
    EXPECT_EQ(r.message, "");
    // The fields are compared one by one so that a failure names the option concerned. An option
    // added to Options needs its own line here, or the table will not check it.
    EXPECT_EQ(r.options.num_nodes, c.want.num_nodes) << show(c.args);
    EXPECT_EQ(r.options.sync_interval_second, c.want.sync_interval_second) << show(c.args);
    EXPECT_EQ(r.options.timeout_second, c.want.timeout_second) << show(c.args);
    EXPECT_EQ(r.options.fail_coordinator, c.want.fail_coordinator) << show(c.args);
    EXPECT_EQ(r.options.fail_worker, c.want.fail_worker) << show(c.args);
    EXPECT_EQ(r.options.fail_coor_during_broadcasting, c.want.fail_coor_during_broadcasting) << show(c.args);
    EXPECT_EQ(r.options.fail_worker_during_broadcasting, c.want.fail_worker_during_broadcasting) << show(c.args);
  }
}

// An option that needs a value and has no "=" takes the next argument whatever it looks like, even
// if it reads as an option, a help request or the end marker.
TEST(ParseOptions, NextArgumentIsValue) {
  // "-nodes --" takes "--" as its value, which is not a literal.
  auto r = parse({"-nodes", "--"});
  EXPECT_EQ(r.error, OptionError::invalid_value);
  EXPECT_EQ(r.message, "invalid value \"--\" for flag -nodes: parse error");
  r = parse({"-timeout", "-h"});
  // "-h" is used up as the value of -timeout, so the result is a bad number and not a help
  // request.
  EXPECT_EQ(r.error, OptionError::invalid_value);
  EXPECT_EQ(r.message, "invalid value \"-h\" for flag -timeout: parse error");
  // The same rule lets a negative number be given without "=": "-5" is the value, and parsing goes
  // on with "-nodes".
  r = parse({"-timeout", "-5", "-nodes", "2"});
  ASSERT_EQ(r.error, OptionError::none);
  EXPECT_EQ(r.options.timeout_second, -5);
  EXPECT_EQ(r.options.num_nodes, 2);
}

// Three groups of spellings are tried: those that mean true, those that mean false, and near
// misses that must be refused.
TEST(ParseOptions, BooleanValues) {
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Every true spelling is tried on all four flags, 24 parses in all, so that a flag wired to
    // the wrong field is noticed.
    for (const char* name : {"failcoor", "failworker", "failcoorvic", "failworkervic"}) {
      const ParsedOptions r = parse({std::string("-") + name + "=" + v});
      ASSERT_EQ(r.error, OptionError::none) << name << "=" << v;
      const Options& o = r.options;
      // The expected value is worked out from the name: in the round for "failworker" only
      // fail_worker may be true and the other three must stay false. The conversion to std::string
      // again avoids comparing addresses.
      EXPECT_EQ(o.fail_coordinator, std::string(name) == "failcoor");
      EXPECT_EQ(o.fail_worker, std::string(name) == "failworker");
      EXPECT_EQ(o.fail_coor_during_broadcasting, std::string(name) == "failcoorvic");
      EXPECT_EQ(o.fail_worker_during_broadcasting, std::string(name) == "failworkervic");
    }
  }
  // Each flag is first switched on and then given the false spelling. Without the first step the
  // test would pass even if "=f" were ignored, because the flags are false to begin with.
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    const ParsedOptions r =
        parse({"-failcoor", "-failworker", "-failcoorvic", "-failworkervic", std::string("-failcoor=") + v,
               std::string("--failworker=") + v, std::string("-failcoorvic=") + v, std::string("-failworkervic=") + v});
    ASSERT_EQ(r.error, OptionError::none) << v;
    EXPECT_FALSE(r.options.fail_coordinator);
    EXPECT_FALSE(r.options.fail_worker);
    EXPECT_FALSE(r.options.fail_coor_during_broadcasting);
    EXPECT_FALSE(r.options.fail_worker_during_broadcasting);
  }
  // Near misses: mixed case other than "True" and "False", shortened words, other numbers, and
  // surrounding blanks, which are not trimmed.
  for (const char* v : {"yes", "no", "2", "tr", "FaLsE", " true", "true ", "on"}) {
    const ParsedOptions r = parse({std::string("-failcoor=") + v});
    EXPECT_EQ(r.error, OptionError::invalid_boolean) << v;
    // The message repeats the refused value through quote(), so the blank in " true" stays visible
    // between the quotation marks.
    EXPECT_EQ(r.message, "invalid boolean value " + quote(v) + " for -failcoor: parse error");
  }
}

// ---- integer literals -------------------------------------------------------

struct IntCase {
  // A std::string rather than a char pointer, so that a row can hold a zero byte:
  // std::string("1\0", 2) has two characters and must be refused, not read as "1".
  std::string text;
  IntParse result;
  std::int64_t value;  // checked only for ok
};

// Gives parse results readable names in failure output, as kind_name does for option errors.
const char* int_name(IntParse p) {
  switch (p) {
    case IntParse::ok: return "ok";
    case IntParse::parse_error: return "parse_error";
    case IntParse::out_of_range: return "out_of_range";
  }
  return "?";
}

// Exercises the integer reader directly, without the option parser around it: sign, base prefix,
// digits, underscores and the limits of a signed 64-bit value.
TEST(ParseIntLiteral, Table) {
  // The magnitude 2^63 is valid only with a minus sign: "-9223372036854775808" gives kMin, while
  // the same digits without the sign are out of range. A reader that stored the positive value in
  // a signed 64-bit integer before negating it would lose this case.
  constexpr std::int64_t kMin = INT64_MIN;
  constexpr std::int64_t kMax = INT64_MAX;
  // A malformed text outranks one that is too large: "99999999999999999999x" is a parse error
  // although its digits already overflow. The reader therefore has to look at the rest of the text
  // after an overflow before it can answer out_of_range.
  const IntParse ok = IntParse::ok, pe = IntParse::parse_error, oor = IntParse::out_of_range;
  // A leading 0 without a letter means octal: "017" is 1*8 + 7 = 15, and "08" is refused because 8
  // is no octal digit. An underscore may stand singly between digits or right after a base prefix,
  // so "0x_1f" and "0_7" are valid, but "_1", "1_" and "1__0" are not. The row
  // 18446744073709551616 is 2^64, which would wrap to 0 in unsigned 64-bit arithmetic, so overflow
  // has to be detected while the digits are added up.
  const std::vector<IntCase> cases = {
      // decimal and sign
      {"0", ok, 0},
      {"7", ok, 7},
      {"42", ok, 42},
      {"+42", ok, 42},
      {"-42", ok, -42},
      {"-0", ok, 0},
      {"+0", ok, 0},
      {"9223372036854775807", ok, kMax},
      {"-9223372036854775808", ok, kMin},
      {"9223372036854775808", oor, 0},
      {"-9223372036854775809", oor, 0},
      {"18446744073709551615", oor, 0},
      {"18446744073709551616", oor, 0},
      {"99999999999999999999999999", oor, 0},
      // hex, octal, binary prefixes
      {"0x1f", ok, 31},
      {"0X1F", ok, 31},
      {"0xAbC", ok, 0xabc},
      {"-0x10", ok, -16},
      {"0x7fffffffffffffff", ok, kMax},
      {"-0x8000000000000000", ok, kMin},
      {"0x8000000000000000", oor, 0},
      {"0xffffffffffffffffff", oor, 0},
      {"0o17", ok, 15},
      {"0O17", ok, 15},
      {"0b101", ok, 5},
      {"0B11", ok, 3},
      {"-0b1", ok, -1},
      {"017", ok, 15},
      {"00", ok, 0},
      {"-010", ok, -8},
      {"0777777777777777777777", ok, kMax},
      {"01000000000000000000000", oor, 0},
      {"0b" + std::string(63, '1'), ok, kMax},
      {"0b1" + std::string(63, '0'), oor, 0},
      // bad digits for the base, missing digits
      {"08", pe, 0},
      {"09", pe, 0},
      {"0o8", pe, 0},
      {"0b2", pe, 0},
      {"0xg", pe, 0},
      {"12a", pe, 0},
      {"0x", pe, 0},
      {"0X", pe, 0},
      {"0o", pe, 0},
      {"0b", pe, 0},
      {"-0x", pe, 0},
      {"0xx1", pe, 0},
      {"", pe, 0},
      {"+", pe, 0},
      {"-", pe, 0},
      {"+-1", pe, 0},
      {"--1", pe, 0},
      {"++1", pe, 0},
      {" 1", pe, 0},
      {"1 ", pe, 0},
      {"1.0", pe, 0},
      {"1e3", pe, 0},
      {"abc", pe, 0},
      {"0d10", pe, 0},
      {"x10", pe, 0},
      {"1-", pe, 0},
      {std::string("1\0", 2), pe, 0},
      {"\xef\xbc\x91", pe, 0},
      // underscores
      {"1_000", ok, 1000},
      {"1_0_0_0", ok, 1000},
      {"-1_000", ok, -1000},
      {"0x_1f", ok, 31},
      {"0x1_f", ok, 31},
      {"0_7", ok, 7},
      {"0_1_7", ok, 15},
      {"0o_7", ok, 7},
      {"0b_1_0", ok, 2},
      {"+0b_1", ok, 1},
      {"_1", pe, 0},
      {"1_", pe, 0},
      {"1__0", pe, 0},
      {"0x_", pe, 0},
      {"+_1", pe, 0},
      {"-_1", pe, 0},
      {"_", pe, 0},
      {"0_", pe, 0},
      {"0x__1", pe, 0},
      {"0x1_", pe, 0},
      {"_0x1", pe, 0},
      {"0_x1", pe, 0},
      {"0b_", pe, 0},
      {"0o1__2", pe, 0},
      // a non-literal is a parse error even if it also overflows
      {"99999999999999999999x", pe, 0},
      {"99999999999999999999_", pe, 0},
      {"0x" + std::string(30, 'f') + "g", pe, 0},
      {"9_223_372_036_854_775_808", oor, 0},
  };
  for (const auto& c : cases) {
    // A starting value that no row expects, so a reader that reports ok without storing a result
    // is caught.
    std::int64_t v = 12345;
    const IntParse r = parse_int_literal(c.text, v);
    EXPECT_EQ(int_name(r), std::string(int_name(c.result))) << quote(c.text);
    // The number is compared only when success was both expected and reported. A wrong result has
    // already been reported above, and the 0 in the error rows is a filler: nothing is checked
    // about v after a failure.
    if (c.result == IntParse::ok && r == IntParse::ok) {
      EXPECT_EQ(v, c.value) << quote(c.text);
    }
  }
}

// ---- quoting --------------------------------------------------------------

TEST(Quote, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a b ~", "\"a b ~\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"'", "\"'\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0", 1), "\"\\x00\""},
      {"\x01\x1f\x1b", "\"\\x01\\x1f\\x1b\""},
      {"\x7f", "\"\\x7f\""},
      // invalid UTF-8: each offending byte as \xNN
      {"\xff", "\"\\xff\""},
      {"\x80", "\"\\x80\""},
      {"a\xc3", "\"a\\xc3\""},
      {"\xc3(", "\"\\xc3(\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                    // overlong '/'
      {"\xe0\x80\xaf", "\"\\xe0\\x80\\xaf\""},           // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},           // surrogate U+D800
      {"\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", "\"\\xf8\\x88\\x80\\x80\\x80\""},
      // printable non-ASCII kept as is
      {"\xc3\xa9", "\"\xc3\xa9\""},                                  // é
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},  // 中文
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                  // U+1F600
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                          // U+FFFD itself is printable
      {"e\xcc\x81", "\"e\xcc\x81\""},                                // combining mark
      // non-printable non-ASCII escaped
      {"\xc2\xa0", "\"\\u00a0\""},  // no-break space
      {"\xc2\x85", "\"\\u0085\""},  // C1 control
      {"\xc2\xad", "\"\\u00ad\""},  // soft hyphen
      {"\xe2\x80\x80", "\"\\u2000\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xe2\x80\xae", "\"\\u202e\""},
      {"\xe3\x80\x80", "\"\\u3000\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\xee\x80\x80", "\"\\ue000\""},  // private use
      {"\xcd\xb8", "\"\\u0378\""},      // unassigned
      {"\xef\xbf\xbe", "\"\\ufffe\""},  // noncharacter
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"\xf4\x8f\xbf\xbd", "\"\\U0010fffd\""},
      {"a\xff\xc3\xa9\n", "\"a\\xff\xc3\xa9\\n\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << want;
}

// ---- usage text -------------------------------------------------------------

TEST(Usage, ExactText) {
  // The options are listed by name in alphabetical order. The number options show the type "int"
  // and a default, the booleans neither. Line breaks, blanks and tabs count, because the text is
  // compared as a whole.
  const std::string want =
      "Usage of ./build/bully:\n"
      "  -failcoor\n"
      "    \tif set to true, simulate coordinator fails\n"
      "  -failcoorvic\n"
      "    \tif set to true, simulate newly elected coordinator fails while announcing\n"
      "  -failworker\n"
      "    \tif set to true, simulate worker node fails\n"
      "  -failworkervic\n"
      "    \tif set to true, simulate worker node fails while announcing\n"
      "  -nodes int\n"
      "    \tnumber of nodes (default 3)\n"
      "  -sync int\n"
      "    \tthe time interval to sync in second (default 1)\n"
      "  -timeout int\n"
      "    \t2T(m) + T(p) in second (default 6)\n";
  EXPECT_EQ(usage_text("./build/bully"), want);
  // The program name is inserted as passed in. The count of 16 covers the whole first line: 9
  // characters for "Usage of ", 5 for "bully", then the colon and the line break.
  EXPECT_EQ(usage_text("bully").substr(0, 16), "Usage of bully:\n");
}

// ---- post-parse checks ----------------------------------------------------

TEST(ParseOptions, PostParseLimits) {
  // The largest accepted number of seconds. Multiplied by 1,000,000,000 it is 9223372036000000000,
  // which still fits a signed 64-bit integer, whose maximum is 9223372036854775807; one second
  // more gives 9223372037000000000, which does not.
  auto r = parse({"-sync", "9223372036"});
  ASSERT_EQ(r.error, OptionError::none) << r.message;
  EXPECT_EQ(r.options.sync_interval_second, 9223372036);
  // The lower limit mirrors the upper one, so the same magnitude is accepted with a minus sign.
  r = parse({"-timeout", "-9223372036"});
  ASSERT_EQ(r.error, OptionError::none) << r.message;
  EXPECT_EQ(r.options.timeout_second, -9223372036);
  r = parse({"-sync", "9223372037"});
  EXPECT_EQ(r.error, OptionError::invalid_value);
  EXPECT_EQ(r.message, "invalid value \"9223372037\" for flag -sync: value out of range");
  r = parse({"-timeout", "9223372037"});
  EXPECT_EQ(r.error, OptionError::invalid_value);
  EXPECT_EQ(r.message, "invalid value \"9223372037\" for flag -timeout: value out of range");
  r = parse({"-nodes", "0"});
  EXPECT_EQ(r.error, OptionError::invalid_value);
  EXPECT_EQ(r.message, "invalid value \"0\" for flag -nodes: must be at least 1");
  // The minimum applies to the value that remains at the end, so an earlier 0, or the -1 in the
  // next case, does no harm once it is replaced.
  r = parse({"-nodes", "0", "-nodes", "1"});
  ASSERT_EQ(r.error, OptionError::none) << r.message;
  EXPECT_EQ(r.options.num_nodes, 1);
  r = parse({"-nodes=-1", "--nodes=2"});
  ASSERT_EQ(r.error, OptionError::none) << r.message;
  EXPECT_EQ(r.options.num_nodes, 2);
  // Zero and negative sync/timeout are accepted.
  r = parse({"-sync=0", "-timeout=-1"});
  ASSERT_EQ(r.error, OptionError::none) << r.message;
  // Unlike the node count, these two have no minimum of their own, so code that uses them must
  // expect zero and negative numbers.
  EXPECT_EQ(r.options.sync_interval_second, 0);
  EXPECT_EQ(r.options.timeout_second, -1);
}

}  // namespace
}  // namespace bully
