/*
 * Loads a log into one buffer and cuts it into lines, which become entries and are grouped into
 * runs by the start banner. read_log and log_from_text both fill log.data first and then call
 * index_log, which hands each line to parse_entry. Entries are views into that buffer, so its
 * bytes must not change or move after indexing. Lines that do not parse are kept as entries too,
 * so an entry's index is one less than its file_line.
 */
#include "log.hpp"

#include "events.hpp"
#include "memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace trace {
namespace {

// The caller must make sure that at + n lies within s; out is written only on success.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date, so that durations
// across midnight or a month's end come out right.
std::int64_t days_from_civil(int y, int m, int d) {
  // Counting years from March puts the leap day last, so January and February belong to the year
  // before.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970/01/01 era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return std::int64_t(era) * 146097 + doe - 719468;
}

}  // namespace

Entry parse_entry(std::string_view line) {
  Entry e;
  e.raw = line;
  // "YYYY/MM/DD HH:MM:SS " is 20 characters, then "file:line: ".
  if (line.size() < 20) return e;
  int y, mo, d, h, mi, s;
  if (!digits(line, 0, 4, y) || line[4] != '/' || !digits(line, 5, 2, mo) || line[7] != '/' || !digits(line, 8, 2, d) ||
      line[10] != ' ' || !digits(line, 11, 2, h) || line[13] != ':' || !digits(line, 14, 2, mi) || line[16] != ':' ||
      !digits(line, 17, 2, s) || line[19] != ' ')
    return e;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return e;

  std::string_view rest = line.substr(20);
  const std::size_t sp = rest.find(' ');
  // In "node.go:42: Node 3 failed." the first space is at 11, which makes pos "node.go:42".
  if (sp == std::string_view::npos || sp < 3 || rest[sp - 1] != ':') return e;
  std::string_view pos = rest.substr(0, sp - 1);  // "file:line"
  const std::size_t colon = pos.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == pos.size()) return e;
  std::uint64_t ln = 0;
  for (char c : pos.substr(colon + 1)) {
    if (c < '0' || c > '9') return e;
    ln = ln * 10 + std::uint64_t(c - '0');
    // Checked after each digit, so ln never gets large enough to wrap its 64 bits.
    if (ln > 0xffffffffu) return e;
  }
  e.file = pos.substr(0, colon);
  e.src_line = std::uint32_t(ln);
  e.text = rest.substr(sp + 1);
  e.time = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  e.well_formed = true;
  return e;
}

void index_log(Log& log) {
  std::string_view all = *log.data;
  log.entries.clear();
  log.runs.clear();
  log.before_first_run = 0;
  // One entry per 60 bytes is about what the simulation writes.
  reserve_huge(log.entries, all.size() / 60 + 16);
  std::size_t at = 0;
  std::uint32_t line_no = 0;
  while (at < all.size()) {
    const void* nl = std::memchr(all.data() + at, '\n', all.size() - at);
    const std::size_t stop = nl ? std::size_t(static_cast<const char*>(nl) - all.data()) : all.size();
    std::string_view line = all.substr(at, stop - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = stop + 1;
    ++line_no;
    Entry e = parse_entry(line);
    e.file_line = line_no;
    if (e.well_formed && e.text == kStartBanner) {
      if (!log.runs.empty()) log.runs.back().end = log.entries.size();
      // The end stays 0 until the next banner or the end of the text fills it in.
      log.runs.push_back({log.entries.size(), 0});
    } else if (log.runs.empty()) {
      ++log.before_first_run;
    }
    log.entries.push_back(e);
  }
  if (!log.runs.empty()) log.runs.back().end = log.entries.size();
}

Log read_log(const std::string& path) {
  Log log;
  log.path = path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure("cannot read " + path + ": " + std::strerror(EISDIR));
  }
  // Read straight into the buffer; a file that grows meanwhile (a run still
  // appending) is read up to where it ends when the read gets there.
  std::string& data = *log.data;
  std::size_t have = 0;
  // Without a usable size, as for a pipe, reading starts with 64 KiB.
  const std::size_t expect = st.st_size > 0 ? std::size_t(st.st_size) : std::size_t(1) << 16;
  reserve_huge(data, expect);
  data.resize(expect);
  for (;;) {
    // A full buffer must grow first: a read of zero bytes returns 0, which would pass for the end
    // of the file.
    if (have == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw Failure("cannot read " + path + ": " + std::strerror(err));
    }
    have += std::size_t(n);
  }
  data.resize(have);
  ::close(fd);
  index_log(log);
  return log;
}

Log log_from_text(std::string text, std::string path) {
  Log log;
  log.path = std::move(path);
  *log.data = std::move(text);
  index_log(log);
  return log;
}

}  // namespace trace
