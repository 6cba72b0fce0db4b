/*
 * Runs one pass of the tool: the arguments fill an Options, the log is read, and one of its runs
 * is analysed into a model from which the page, the Mermaid text, the JSON and the printed report
 * are made. The flag handlers hold references into that Options, so it must outlive the parse. A
 * bad command line ends with status 2 before the log is read; a Failure thrown later becomes one
 * line on `err` and status 1.
 */
#include "cli.hpp"

#include "flag_set.hpp"

#include "analysis.hpp"
#include "diagram.hpp"
#include "log.hpp"
#include "report.hpp"
#include "writers.hpp"

#include "plural.hpp"
#include "version.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>

namespace trace {
namespace {

// An empty optional means the flag was not given; run_cli relies on that to fall back to the last
// run or to the default page.
struct Options {
  std::string log = "logs.txt";
  std::optional<long long> run;
  bool list = false;
  std::optional<std::string> html, mermaid, json;
  bool version = false;
};

// The tool's flags, where their values go in `o`. The log file may stand
// among them.
void declare(bully::flags::FlagSet& set, Options& o) {
  // `into` refers to a member of the caller's Options, so the returned handler stays usable after
  // declare has returned. The empty string it returns means no error; a path that cannot be opened
  // shows only in write_file.
  const auto file = [](std::optional<std::string>& into) {
    return [&into](std::string_view v) {
      into = std::string(v);
      return std::string();
    };
  };
  set.operand("LOGFILE", "the simulation's log (default logs.txt)");
  set.value("run", "N", "take the N-th run of the log, counting from 1 (default: the last)", "",
            [&set, &o](std::string_view v) {
              std::int64_t n = 0;
              std::string why = set.read_integer(v, n);
              // Only the number's form is checked here. Its range has to wait until the log is
              // read and the count of runs is known.
              if (why.empty()) o.run = n;
              return why;
            });
  set.boolean("list", o.list, "print one line per run and write nothing else");
  set.value("html", "FILE",
            "the page with the report and the sequence diagram\n(default trace.html when no output is named)", "",
            file(o.html));
  set.value("mermaid", "FILE", "the diagram as a Mermaid sequenceDiagram", "", file(o.mermaid));
  set.value("json", "FILE", "the run's entries as JSON Lines", "", file(o.json));
  set.boolean("version", o.version, "print the version and the commit of this build");
}

std::string usage() {
  // A throwaway Options supplies the defaults for the table; nothing is parsed into it.
  Options defaults;
  bully::flags::FlagSet set(bully::flags::tool_wording, bully::flags::Arguments::among_flags);
  declare(set, defaults);
  return "usage: bully-trace [-run N | -list] [-html FILE] [-mermaid FILE] [-json FILE] [LOGFILE]\n" +
         set.table_usage() +
         "Exit status: 0 the outputs written, 1 a log that cannot be read or drawn, or an output\n"
         "file that cannot be written, 2 a bad command line.\n";
}

void write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  const std::size_t n = std::fwrite(text.data(), 1, text.size(), f);
  // errno is kept now because fclose may overwrite it. fclose also flushes what is still buffered,
  // so a full disk may show only there; an earlier write error takes precedence over it, and EIO
  // stands in when a short write left no errno.
  const int werr = n == text.size() ? 0 : errno;
  if (std::fclose(f) != 0 && werr == 0) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  if (werr != 0 || n != text.size()) throw Failure("cannot write " + path + ": " + std::strerror(werr ? werr : EIO));
}

// The first column is r + 1, the number that -run takes for the same run.
void list_runs(const Log& log, std::ostream& out) {
  for (std::size_t r = 0; r < log.runs.size(); ++r) {
    const Run& run = log.runs[r];
    const auto ids = nodes_seen(log, r);
    out << r + 1 << '\t' << log.entries[run.first].stamp() << '\t' << bully::plural(run.entries(), "entry", "entries")
        << '\t' << bully::plural(ids.size(), "node", "nodes");
    if (!ids.empty()) out << " (" << id_ranges(ids) << ')';
    out << '\n';
  }
}

}  // namespace

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options o;
  bully::flags::FlagSet set(bully::flags::tool_wording, bully::flags::Arguments::among_flags);
  declare(set, o);
  const bully::flags::Parsed parsed = set.parse(args);
  // The usage goes where the program's own goes: to standard error.
  if (parsed.problem == bully::flags::Problem::help) {
    err << usage();
    return 0;
  }
  std::string error = parsed.error;
  // An error from the parse comes first; otherwise the message names the second argument, the
  // first one too many.
  if (error.empty() && parsed.arguments.size() > 1) error = "more than one log file given: " + parsed.arguments[1];
  if (!error.empty()) {
    err << "bully-trace: " << error << "\n" << usage();
    return 2;
  }
  if (o.version) {
    out << "bully-trace " << bully::version_text() << "\n";
    return 0;
  }
  if (!parsed.arguments.empty()) o.log = parsed.arguments[0];
  try {
    const Log log = read_log(o.log);
    if (log.runs.empty()) throw Failure(o.log + " holds no run (no start banner)");
    // -list returns before -run and the output flags are looked at, so it ignores them, even a run
    // number out of range.
    if (o.list) {
      list_runs(log, out);
      return 0;
    }
    std::size_t index = log.runs.size() - 1;
    if (o.run) {
      // With three runs, -run 1 gives index 0 and -run 3 gives index 2, while 0 and 4 are refused.
      // Without the test for less than 1, a 0 would pass and wrap to a huge index.
      if (*o.run < 1 || std::size_t(*o.run) > log.runs.size())
        throw Failure("-run " + std::to_string(*o.run) + " is out of range: " + o.log + " holds " +
                      bully::plural(log.runs.size(), "run", "runs"));
      index = std::size_t(*o.run - 1);
    }
    const RunModel m = analyse(log, index);
    // The default page is written only when no output at all is named: -json alone writes no page.
    if (!o.html && !o.mermaid && !o.json) o.html = "trace.html";
    if (o.html || o.mermaid) {
      const Diagram dg = plan_diagram(m);
      if (o.html) write_file(*o.html, write_html(m, dg));
      if (o.mermaid) write_file(*o.mermaid, write_mermaid(m, dg));
    }
    if (o.json) write_file(*o.json, write_json(m));
    // The report comes last, so an output that cannot be written leaves `out` empty, though files
    // written before it remain.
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
