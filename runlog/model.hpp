// One run of the log, read as messages between nodes and marks on nodes.
#pragma once

#include "events.hpp"
#include "log.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace trace {

inline constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// How the sender of a heartbeat receipt was found (its line does not name it).
enum class Attribution : std::uint8_t {
  named,              // the line names the sender
  next_cycle,         // the next heartbeat cycle line of a higher node
  last_cycle,         // the last higher node that printed a cycle line before it
  known_coordinator,  // the higher node that last took the coordinator role
  none,               // nobody: counted as unattributed
};

struct Event {
  Decoded d;
  std::int32_t arrow = -1;  // the message this entry belongs to
};

// One message, seen from its sender's line, its receiver's line, or both.
struct Arrow {
  bully::Kind kind = bully::Kind::SYNC;
  std::int64_t from = -1;  // -1: the sender could not be told
  std::int64_t to = -1;
  std::size_t row = 0;  // the run entry where it first shows
  std::size_t send_entry = kNone;
  std::size_t recv_entry = kNone;
  Attribution rule = Attribution::named;
};

// A stretch of a lane during which that node held the coordinator role.
struct Stretch {
  std::int64_t node = -1;
  std::size_t begin = 0;        // run entry (0 when it began at start-up)
  std::size_t end = kNone;      // run entry that ended it; kNone: held at the end
  std::size_t down_at = kNone;  // run entry where the holder failed
};

struct CoordinatorChange {
  std::int64_t node = -1;
  std::size_t entry = 0;
  bool startup = false;
};

struct Failover {
  std::int64_t coordinator = -1;
  std::size_t failed_entry = 0;
  std::int64_t successor = -1;  // -1: nobody took over before the run ended
  std::size_t takeover_entry = kNone;
};

struct EndHolder {
  std::int64_t node = -1;
  bool failed = false;
};

// The step that wrote the coordinator id a node names, as the log shows it
// (see names.hpp for how each is read).
enum class NameRule : std::uint8_t {
  start_up,               // every node starts naming the start-up coordinator
  takeover,               // "sent role switch messgae": the node names itself
  follows,                // "follows coordinator %d.": its watch followed a heartbeat's sender
  victory,                // its worker handler took a higher victory, no run of its own under way
  victory_after_stop,     // the same with its run under way, and the run took the handler's stop
  coordinator_victory,    // in the coordinator role, it took a higher victory
  coordinator_heartbeat,  // in the coordinator role, it took a higher node's heartbeat
};

// One write of a node's coordinator id, at the entry that shows it.
struct NameChange {
  std::int64_t node = -1;
  std::size_t entry = 0;
  std::int64_t names = -1;  // -1: the log does not show whom
  NameRule rule = NameRule::start_up;
  bool known = true;  // false: inferred by the rule, the log does not show it for sure
};

// Whom a node names at the end of the run. When the log leaves two readings
// open, `or_names` is the other one and `known` is false.
struct EndName {
  std::int64_t node = -1;
  std::int64_t names = -1;  // -1: the log does not show whom
  std::int64_t or_names = -1;
  NameRule rule = NameRule::start_up;
  bool known = true;
  bool failed = false;
};

inline constexpr std::size_t kMessageKinds = 5;  // indexed by bully::Kind

struct Stats {
  std::size_t entries = 0;
  std::size_t unparsed = 0;  // lines without a date, time and source position
  std::size_t unknown = 0;   // well-formed entries whose text names no event
  std::size_t heartbeat_cycles = 0;
  std::map<std::int64_t, std::size_t> cycles_by_coordinator;
  std::array<std::size_t, kMessageKinds> messages{};  // per bully::Kind; STOP counts taken stop messages
  std::size_t receipt_not_logged = 0;                 // ELECT/ACK/VICTORY sent, no receipt line
  std::size_t sender_not_logged = 0;                  // ELECT/ACK received, no sender line
  std::size_t victory_answers = 0;                    // VICTORY receipts without a broadcast line
  std::array<std::size_t, 5> heartbeats_by_rule{};    // per Attribution
  std::size_t unattributed = 0;                       // lines whose message has no known sender
  std::size_t elections_started = 0;
  std::size_t stopped_early = 0;
  std::size_t stopped_late = 0;
  std::size_t broadcasts = 0;
  std::size_t broadcasts_took_over = 0;
  std::size_t broadcasts_failed = 0;
  std::size_t detections = 0;
  std::size_t failed = 0;                     // "failed"
  std::size_t fail_during_broadcasting = 0;   // "fail_during_broadcasting"
  std::size_t fails_during_broadcasting = 0;  // "fails during broadcasting"
};

struct RunModel {
  const Log* log = nullptr;
  std::size_t run_index = 0;  // 0-based
  Run run;
  std::vector<Event> events;  // one per entry of the run, banner first
  std::vector<Arrow> arrows;
  std::vector<std::int64_t> nodes;  // every id seen, ascending
  std::vector<Stretch> stretches;
  std::vector<CoordinatorChange> changes;
  std::vector<Failover> failovers;
  std::vector<EndHolder> holders;        // coordinator role at the end of the run
  std::vector<NameChange> name_changes;  // in log order, the start-up names first
  std::vector<EndName> names;            // one per node seen, ascending
  std::vector<std::int64_t> failed_nodes;
  std::map<std::int64_t, std::size_t> down_since;  // failed node -> run entry of its failure
  std::vector<std::int64_t> participants;          // took part in elections, failed or coordinated
  std::vector<std::int64_t> key_nodes;             // failed, coordinated, announced a victory or stopped late
  Stats stats;

  const Entry& entry(std::size_t i) const { return log->entries[run.first + i]; }
};

RunModel analyse(const Log& log, std::size_t run_index);

// Nodes seen in a run without the full analysis, for the run listing.
std::vector<std::int64_t> nodes_seen(const Log& log, std::size_t run_index);

std::string_view attribution_name(Attribution a);
std::string_view name_rule_name(NameRule r);

}  // namespace trace
