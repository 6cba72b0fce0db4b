// The log file of the simulation, cut into entries and runs.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

// A problem that ends the program with status 1 and one line on stderr.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::string_view raw;   // the whole line, without its line break
  std::string_view text;  // the message text, after "file:line: "
  std::string_view file;  // source base name
  std::uint32_t src_line = 0;
  std::uint32_t file_line = 0;  // 1-based line number in the log file
  std::int64_t time = 0;        // seconds on a continuous local-time scale
  bool well_formed = false;     // the date, time and source prefix parsed

  // "YYYY/MM/DD HH:MM:SS" as written in the log.
  std::string_view stamp() const { return raw.substr(0, 19); }
};

struct Run {
  std::size_t first = 0;  // index of the banner entry
  std::size_t end = 0;    // one past the last entry of the run
  std::size_t entries() const { return end - first; }
};

struct Log {
  std::string path;
  // Owns the bytes that every Entry views; held by pointer so that moving
  // a Log never moves the bytes (a short string lives inside the object).
  std::unique_ptr<std::string> data = std::make_unique<std::string>();
  std::vector<Entry> entries;
  std::vector<Run> runs;
  std::size_t before_first_run = 0;  // lines ahead of the first banner
};

// Parses one line; well_formed stays false when the prefix does not parse.
Entry parse_entry(std::string_view line);

// Splits text that is already in memory; `log.data` must hold it.
void index_log(Log& log);

// Reads and indexes a file. Throws Failure when it cannot be read.
Log read_log(const std::string& path);

// Builds a Log from text in memory (tests, tools).
Log log_from_text(std::string text, std::string path = "<memory>");

}  // namespace trace
