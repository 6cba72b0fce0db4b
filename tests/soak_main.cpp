// Soak: runs random simulations in-process for a given wall time and checks
// each one: it must stop at once when asked, and every log entry must be
// whole. Built with the sanitizers, any report ends the program with an error.
//
//   bully_soak SECONDS [SEED]
#include "run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

using namespace bully;
using namespace std::chrono;

namespace {

// Opens the path afresh, so reading begins at offset 0 wherever the logger's own descriptor
// stands.
std::string read_file(const char* path) {
  std::string s;
  const int fd = ::open(path, O_RDONLY);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SECONDS [SEED]\n", argv[0]);
    return 2;
  }
  const auto wall = seconds(std::atoll(argv[1]));
  // The seed fixes the sequence of drawn configurations; the wall time decides how many of them
  // get run.
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : fresh_seed();
  Generator rng(seed);
  // Both ends are meant to be reachable, hence the + 1: pick(1, 50) asks for a number below 50 and
  // adds 1.
  const auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(hi - lo + 1)));
  };
  // Must match a whole line, so a fragment that lost its date, time or source position is
  // rejected.
  const std::regex entry(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [a-z_]+\.cpp:\d+: .*)");
  const int null_fd = ::open("/dev/null", O_WRONLY);
  char log_path[] = "/tmp/bully-soak-XXXXXX";
  // Fills in the X's in place, so log_path must be a writable array; it then names the real file.
  const int log_fd = mkstemp(log_path);

  const auto end = steady_clock::now() + wall;
  std::uint64_t runs = 0, events = 0;
  // Tested only between runs, so a run begun just before the end still finishes.
  while (steady_clock::now() < end) {
    Config c;
    c.num_nodes = pick(1, 50);
    c.sync_interval = milliseconds(pick(0, 20));
    c.timeout = milliseconds(pick(0, 40));
    c.failure_delay = milliseconds(pick(0, 60));
    // One bit per switch: 5 sets fail_coordinator and fail_coor_during_broadcasting.
    const auto switches = pick(0, 15);
    c.fail_coordinator = switches & 1;
    c.fail_worker = switches & 2;
    c.fail_coor_during_broadcasting = switches & 4;
    c.fail_worker_during_broadcasting = switches & 8;
    // Every run draws from the same generator, so adding or reordering draws changes what a given
    // seed reproduces.
    c.seed = rng.next();
    const auto length = milliseconds(pick(20, 400));

    // Truncating does not move the file offset; without the seek, the next entry would land after
    // a gap of zero bytes.
    if (ftruncate(log_fd, 0) != 0 || lseek(log_fd, 0, SEEK_SET) != 0) return 1;
    Logger log(log_fd);
    std::uint64_t run_events = 0;
    Output out{null_fd, &log, [&](std::string_view) { ++run_events; }};
    {
      // Declared before the simulation that refers to it, so it is destroyed after it.
      Runtime rt;
      Simulation sim(rt, out, c);
      sim.start();
      block_on(rt.sleep_for(length));
      const auto asked = steady_clock::now();
      rt.stop();
      const auto took = steady_clock::now() - asked;
      if (took > seconds(1)) {
        // Runs count from 0, and the seed shown is the program's, not c.seed: pass it on the
        // command line to draw the same configurations again.
        std::fprintf(stderr, "soak: run %llu (seed %llu) took %lld ms to stop\n", static_cast<unsigned long long>(runs),
                     static_cast<unsigned long long>(seed),
                     static_cast<long long>(duration_cast<milliseconds>(took).count()));
        return 1;
      }
    }
    std::istringstream lines(read_file(log_path));
    for (std::string line; std::getline(lines, line);) {
      if (!std::regex_match(line, entry)) {
        std::fprintf(stderr, "soak: run %llu (seed %llu): bad log entry: %s\n", static_cast<unsigned long long>(runs),
                     static_cast<unsigned long long>(seed), line.c_str());
        return 1;
      }
    }
    ++runs;
    events += run_events;
  }
  ::unlink(log_path);
  std::printf("soak: %llu runs, %llu events, seed %llu, no failure\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(events), static_cast<unsigned long long>(seed));
  return 0;
}
