// Runs the real program in a directory of its own, with pipes on its
// standard streams, for end-to-end tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bully::test {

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
    const auto deadline = Clock::now() + limit;
    while (pump(deadline)) {
    }
    for (;;) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return exit_status_;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      usleep(2000);
    }
  }

  std::vector<std::string> lines;         // standard output, by line
  std::vector<Clock::duration> arrivals;  // when each line was read, since start
  std::string err;                        // standard error

 private:
  // Reads what is there within the deadline; false once both outputs ended or time is up.
  bool pump(Clock::time_point deadline) {
    if (out_eof_ && err_eof_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{out_eof_ ? -1 : out_, POLLIN, 0}, {err_eof_ ? -1 : err_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) <= 0) return Clock::now() < deadline;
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
  bool out_eof_ = false, err_eof_ = false;
  std::string partial_;
  std::size_t scanned_ = 0;
  Clock::time_point started_;
  std::optional<int> exit_status_;
};

}  // namespace bully::test
