// What a run must show, and the verdict on what it showed. A run's facts are
// gathered at its end (see run_once); judge() reads nothing else, so every
// verdict can be checked on facts made by hand as on a real run.
//
// After the last failure (or the start, in a run without one) every run
// settles: within the settle bound, and for the rest of the run,
// - agreement: exactly one live node (not "DOWN") holds the coordinator role,
//   and it is the highest live node;
// - names: every live node's coordinator id names that node;
// - normal: every live node is "NORMAL" (judged only where a worker's
//   time-out is longer than the interval plus one whole heartbeat cycle:
//   where they are equal, a time-out and a heartbeat fall due together, and
//   workers keep starting elections that change nothing).
// A configuration where a whole victory broadcast, or the heartbeat interval
// with one whole heartbeat cycle, does not fit in the time-out is outside
// what the algorithm can promise: its runs are judged only by how they end. A run cut off by the event cap stopped at
// no particular moment, and one with no live node has nobody to agree: the
// three are not judged there.
// Besides: stuck (a send waited longer than the stuck bound, or every task
// waited with no timer pending while some node was live) and whole-log (an
// entry of the log that is not a whole line).
#pragma once

#include "setup.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bully::explore {

// The properties checked in every run, in the order of the table.
enum class Property { stuck, agreement, names, normal, whole_log };
inline constexpr int property_count = 5;
const char* property_name(Property p);  // "stuck", "agreement", "names", "normal", "whole-log"

// Ten time-outs, heartbeat cycles or broadcasts, whichever is longest; `p`
// is the configuration's promise.
Duration stuck_bound(const Setup& s, const Promise& p);

// What the checks read of a run. Times are simulated, from the start.
struct Facts {
  bool cut_off = false;
  Duration end{0};
  std::optional<Duration> last_failure;
  // Every node at the end, in id order.
  struct NodeAtEnd {
    NodeId id = 0;
    State state = State::NORMAL;
    Role role = Role::WORKER;
    NodeId coordinator_id = 0;
  };
  std::vector<NodeAtEnd> nodes;
  // Since when each clause has held without a break, as the nodes changed;
  // none when it did not hold at the end.
  std::optional<Duration> agreement_since, names_since, normal_since;
  std::uint64_t stalls = 0;  // moments when every task waited and no timer was pending
  Duration first_stall{0};
  Duration longest_send_wait{0};   // of a send taken, dropped, or still waiting at the end
  std::string longest_send_where;  // " on node N's CHANNEL, still waiting" when a waiting one is longest
  std::string bad_entry;           // the first log entry that is not well formed, if any
};

// The verdict: which properties the run broke, with words on each, and when
// it settled.
struct Verdict {
  std::uint32_t violated = 0;  // bit (1 << Property) per property broken
  std::array<std::string, property_count> details{};
  // From the last failure (or the start) until every clause judged held for
  // good; none if one did not hold at the end.
  std::optional<Duration> settled;
  bool violates(Property p) const { return violated & (1u << static_cast<int>(p)); }
};
// `promised` is the configuration's promise (promise(setup)).
Verdict judge(const Setup& setup, const Promise& promised, const Facts& facts);

// "YYYY/MM/DD HH:MM:SS file.cpp:line: text\n", one line.
bool well_formed(std::string_view entry);

}  // namespace bully::explore
