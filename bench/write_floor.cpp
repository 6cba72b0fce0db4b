// The floor of the program's output: the same console lines and log entries
// that a run wrote, each written again with one write() to a console file and
// one to a log file, as the program does, and nothing else. bench/run holds
// the program's processor time per console line against this one.
//
//   bully_write_floor CONSOLE LOG FIRST COUNT
//
// writes console lines FIRST to FIRST+COUNT-1 (counted from 0) and the log
// entries that go with them (the log's first entry is the start banner, so
// entry i+1 goes with line i) to two fresh files beside CONSOLE, and prints
// the processor time per line in nanoseconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> lines_of(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.emplace_back(text.data() + from, nl + 1 - from);
  return lines;
}

std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s CONSOLE LOG FIRST COUNT\n", argv[0]);
    return 2;
  }
  const std::string console_text = read(argv[1]);
  const std::string log_text = read(argv[2]);
  const std::vector<std::string_view> console = lines_of(console_text);
  const std::vector<std::string_view> log = lines_of(log_text);
  const std::size_t first = std::strtoull(argv[3], nullptr, 10);
  const std::size_t count = std::strtoull(argv[4], nullptr, 10);
  if (count == 0 || first + count > console.size() || first + count + 1 > log.size()) {
    std::fprintf(stderr, "%s: the files hold %zu lines and %zu entries\n", argv[0], console.size(), log.size());
    return 1;
  }
  const std::string dir = std::string(argv[1]).substr(0, std::string(argv[1]).rfind('/') + 1);
  const std::string console_copy = dir + "floor-console.txt", log_copy = dir + "floor-log.txt";
  const int console_fd = ::open(console_copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int log_fd = ::open(log_copy.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (console_fd < 0 || log_fd < 0) {
    std::perror("open");
    return 1;
  }
  const double start = cpu_seconds();
  for (std::size_t i = first; i < first + count; ++i) {
    if (::write(console_fd, console[i].data(), console[i].size()) < 0) return 1;
    if (::write(log_fd, log[i + 1].data(), log[i + 1].size()) < 0) return 1;
  }
  const double took = cpu_seconds() - start;
  ::close(console_fd);
  ::close(log_fd);
  ::unlink(console_copy.c_str());
  ::unlink(log_copy.c_str());
  std::printf("%.1f\n", took / static_cast<double>(count) * 1e9);
  return 0;
}
