// Runs the real program in a directory of its own, with pipes on its
// standard streams, for end-to-end tests. Every wait is for something the
// test needs (a line, an exit, a log of some size) and sleeps on it; its
// bound is only how long to wait before calling the test failed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace bully::test {

// The bound of a wait for what must happen: generous, as a busy machine or
// a sanitizer build may be many times slower, and a test that passes never
// waits it out.
inline constexpr std::chrono::seconds kPatience{60};

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/bully-e2e-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::string s;
  const int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return s;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return s;
}

class Process {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `args` (args[0] is the program) in `dir`. With close_stdin the
  // program finds its standard input at its end at once; with discard_output
  // its standard output goes to /dev/null.
  Process(const std::filesystem::path& dir, const std::vector<std::string>& args, bool close_stdin = false,
          bool discard_output = false) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      if (discard_output) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
      } else {
        dup2(out[1], 1);
      }
      dup2(err[1], 2);
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    exited_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));  // readable once the program ends
    if (exited_ < 0) std::abort();
    if (close_stdin) close_input();
  }
  ~Process() {
    if (!exit_status_) {
      ::kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
    }
    close_input();
    close_output();
    ::close(err_);
    ::close(exited_);
  }

  void write_input(const std::string& s) {
    if (::write(in_, s.data(), s.size()) < 0) {
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Stops reading standard output, as `| head -n 1` does after its line.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    out_eof_ = true;
  }

  // Reads standard output until a line equal to `line` has arrived, or the
  // deadline passes; returns the time since start at which it arrived.
  std::optional<Clock::duration> wait_for_line(const std::string& line, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (; scanned_ < lines.size(); ++scanned_)
        if (lines[scanned_] == line) return arrivals[scanned_++];
      if (!pump(deadline)) return std::nullopt;
    }
  }
  // Reads all output until the process ends or the deadline passes; the exit
  // status (or nullopt if it did not end in time).
  std::optional<int> wait_exit(Clock::duration limit) {
    if (exit_status_) return exit_status_;
    const auto deadline = Clock::now() + limit;
    while (pump(deadline)) {
    }
    pollfd ended = {exited_, POLLIN, 0};
    if (poll(&ended, 1, static_cast<int>(left(deadline))) <= 0) return std::nullopt;
    int st = 0;
    rusage used{};
    if (wait4(pid_, &st, 0, &used) != pid_) return std::nullopt;
    exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    cpu_at_exit_ = to_duration(used.ru_utime) + to_duration(used.ru_stime);
    return exit_status_;
  }

  // Processor time the program has used so far, all its threads (to the
  // clock tick); once wait_exit has seen it end, all it ever used. Unlike a
  // wall-clock span it does not grow while other work holds the cores.
  Clock::duration cpu_time() const {
    if (exit_status_) return cpu_at_exit_;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields 14 and 15, utime and stime, follow the command name in parentheses.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
      if (i >= 14) ticks += std::stoll(field);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK))));
  }

  // Reads the program's output until the file at `path` holds at least
  // `bytes`; false if the deadline passes first or the program ends short.
  bool wait_for_size(const std::filesystem::path& path, std::uintmax_t bytes, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (changes < 0) std::abort();
    inotify_add_watch(changes, path.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    bool reached = false;
    for (;;) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (!ec && size >= bytes) {
        reached = true;
        break;
      }
      pollfd gone = {exited_, POLLIN, 0};
      if (exit_status_ || poll(&gone, 1, 0) > 0) break;  // it will write no more
      if (!pump(deadline, {changes, exited_})) break;
      char events[4096];
      while (::read(changes, events, sizeof events) > 0) {
      }
    }
    ::close(changes);
    return reached;
  }

  std::vector<std::string> lines;         // standard output, by line
  std::vector<Clock::duration> arrivals;  // when each line was read, since start
  std::string err;                        // standard error

 private:
  static long long left(Clock::time_point deadline) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : ms;
  }
  static Clock::duration to_duration(timeval t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  }

  // Reads what is there within the deadline, and returns early too when one
  // of `also` becomes readable; false once both outputs ended (and there is
  // nothing else to wait on) or time is up.
  bool pump(Clock::time_point deadline, std::initializer_list<int> also = {}) {
    if (out_eof_ && err_eof_ && also.size() == 0) return false;
    const long long ms = left(deadline);
    if (ms <= 0) return false;
    pollfd fds[4] = {{out_eof_ ? -1 : out_, POLLIN, 0}, {err_eof_ ? -1 : err_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    nfds_t n = 2;
    for (const int fd : also) fds[n++] = {fd, POLLIN, 0};
    if (poll(fds, n, static_cast<int>(ms)) <= 0) return Clock::now() < deadline;
    char buf[65536];
    if (fds[0].revents) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0)
        out_eof_ = true;
      else {
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
          lines.push_back(partial_.substr(0, nl));
          arrivals.push_back(Clock::now() - started_);
          partial_.erase(0, nl + 1);
        }
      }
    }
    if (fds[1].revents) {
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0)
        err_eof_ = true;
      else
        err.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int exited_ = -1;  // the program's pidfd
  Clock::duration cpu_at_exit_{};
  bool out_eof_ = false, err_eof_ = false;
  std::string partial_;
  std::size_t scanned_ = 0;
  Clock::time_point started_;
  std::optional<int> exit_status_;
};

}  // namespace bully::test
