#include "cli.hpp"

#include "diagram.hpp"
#include "log.hpp"
#include "model.hpp"
#include "report.hpp"
#include "writers.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>

namespace trace {
namespace {

constexpr const char* kUsage =
    "usage: bully-trace [-run N | -list] [-html FILE] [-mermaid FILE] [-json FILE] [LOGFILE]\n"
    "  LOGFILE        the simulation's log (default logs.txt)\n"
    "  -run N         take the N-th run of the log, counting from 1 (default: the last)\n"
    "  -list          print one line per run and write nothing else\n"
    "  -html FILE     the page with the report and the sequence diagram\n"
    "                 (default trace.html when no output is named)\n"
    "  -mermaid FILE  the diagram as a Mermaid sequenceDiagram\n"
    "  -json FILE     the run's entries as JSON Lines\n";

struct Options {
  std::string log = "logs.txt";
  std::optional<long long> run;
  bool list = false;
  bool help = false;
  std::optional<std::string> html, mermaid, json;
};

struct UsageError {
  std::string what;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  bool have_log = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      if (have_log) throw UsageError{"more than one log file given: " + a};
      o.log = a;
      have_log = true;
      continue;
    }
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto need = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= args.size()) throw UsageError{"option -" + name + " needs a value"};
      return args[++i];
    };
    if (name == "h" || name == "help") {
      o.help = true;
    } else if (name == "list") {
      if (value) throw UsageError{"option -list takes no value"};
      o.list = true;
    } else if (name == "run") {
      const std::string v = need();
      long long n = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size())
        throw UsageError{"option -run needs a whole number, not \"" + v + "\""};
      o.run = n;
    } else if (name == "html") {
      o.html = need();
    } else if (name == "mermaid") {
      o.mermaid = need();
    } else if (name == "json") {
      o.json = need();
    } else {
      throw UsageError{"unknown option " + a};
    }
  }
  return o;
}

void write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  const std::size_t n = std::fwrite(text.data(), 1, text.size(), f);
  const int werr = n == text.size() ? 0 : errno;
  if (std::fclose(f) != 0 && werr == 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  if (werr != 0 || n != text.size()) throw Failure("cannot write " + path + ": " + std::strerror(werr ? werr : EIO));
}

void list_runs(const Log& log, std::ostream& out) {
  for (std::size_t r = 0; r < log.runs.size(); ++r) {
    const Run& run = log.runs[r];
    const auto ids = nodes_seen(log, r);
    out << r + 1 << '\t' << log.entries[run.first].stamp() << '\t' << run.entries() << " entries\t" << ids.size()
        << (ids.size() == 1 ? " node" : " nodes");
    if (!ids.empty()) out << " (" << id_ranges(ids) << ')';
    out << '\n';
  }
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  try {
    o = parse(args);
  } catch (const UsageError& e) {
    err << "bully-trace: " << e.what << "\n" << kUsage;
    return 2;
  }
  if (o.help) {
    out << kUsage;
    return 0;
  }
  try {
    const Log log = read_log(o.log);
    if (log.runs.empty()) throw Failure(o.log + " holds no run (no start banner)");
    if (o.list) {
      list_runs(log, out);
      return 0;
    }
    std::size_t index = log.runs.size() - 1;
    if (o.run) {
      if (*o.run < 1 || std::size_t(*o.run) > log.runs.size())
        throw Failure("-run " + std::to_string(*o.run) + " is out of range: " + o.log + " holds " +
                      std::to_string(log.runs.size()) + (log.runs.size() == 1 ? " run" : " runs"));
      index = std::size_t(*o.run - 1);
    }
    const RunModel m = analyse(log, index);
    if (!o.html && !o.mermaid && !o.json) o.html = "trace.html";
    if (o.html || o.mermaid) {
      const Diagram dg = plan_diagram(m);
      if (o.html) write_file(*o.html, write_html(m, dg));
      if (o.mermaid) write_file(*o.mermaid, write_mermaid(m, dg));
    }
    if (o.json) write_file(*o.json, write_json(m));
    out << report_text(m);
    out.flush();
    return 0;
  } catch (const Failure& e) {
    err << "bully-trace: " << e.what() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    err << "bully-trace: out of memory reading " << o.log << "\n";
    return 1;
  }
}

}  // namespace trace
