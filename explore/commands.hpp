// The three things bully-explore does once its command line is read: an
// exploration, the replay of one seed, and the merge of summaries. Each
// writes only to the streams it is given and returns the exit status; the
// exploration and the replay make their runs with the function they are
// given, so a test can drive them in-process with runs of its own making,
// a run that fails included.
//
// Exit status: 0 no run broke a property (and after any replay made), 1 some
// run did, 2 a bad command line, summary file or output file, 3 a run that
// could not be carried out.
#pragma once

#include "command_line.hpp"
#include "exploration.hpp"
#include "sim_run.hpp"
#include "systematic.hpp"

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace bully::explore {

inline constexpr int status_bad_input = 2;
inline constexpr int status_run_failed = 3;

// Where a command writes: the table or a replay's lines, and the messages
// (each line of them begins "bully-explore: ").
struct Streams {
  int out = STDOUT_FILENO;
  int err = STDERR_FILENO;
};

// One replayed run, writing where `replay` says: the program passes
// run_once.
using ReplayFn = std::function<Outcome(const Setup&, std::uint64_t seed, const Replay& replay)>;

// The error, then the usage, on `err`; status 2.
int refuse_command_line(const std::string& error, const Streams& streams);

// The runs of every configuration, the table on `out`, the summary in -json
// and its page in -html. The runs of the delays schedule, and those of a
// reduction, are made with `guided` (run_once when empty). Each first
// violation of a property is reduced (unless -reduce=false) and printed
// below the table; with -html, its run is drawn in a page of its own, in
// the folder beside the page named after it ("page-runs/" for "page.html"),
// which the page links.
int explore_command(const CommandLine& c, const RunFn& run, const Streams& streams, const GuidedRunFn& guided = {});

// One run of -replay SEED: its lines on `out`, its log appended to -log
// after the program's START banner, and its verdict (ending_text) on `err`;
// with -html, the page of the run with its story (drawing.hpp).
// Status 0 once the run is made, whatever it broke: the verdict is the line,
// and `bully-explore ... -replay SEED && bully-trace` draws it.
int replay_command(const CommandLine& c, const ReplayFn& run, const Streams& streams);

// The table of the -merge files summed, on `out`; the sum in -json, its page
// in -html. Files of different configurations give a row each; rows of
// different formats can be shown but are refused in -json.
int merge_command(const CommandLine& c, const Streams& streams);

// How a replayed run ended, in one line: its seed, simulated time and
// events, whether the event cap cut it off, the live coordinators and
// workers pointing elsewhere, and every property it broke with its words.
std::string ending_text(const Outcome& o);

}  // namespace bully::explore
