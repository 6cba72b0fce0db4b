// Where the nodes depart from the plain rules of the algorithm so that every
// election ends with one coordinator, the highest live node. Each is on
// unless a run turns it off, to show the road it closes; each stands alone,
// so any of them can be off while the others keep doing what they say.
//
// The table below is the one list of the mends: the explorer's -without,
// the README's table (a test holds the two together), the run tests of the
// roads and bench/search_power read it. A new mend is a switch in Mends, a
// row here, its decision (decisions.hpp) and its act in the node.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bully {

struct Mends {
  // A coordinator that hears a higher victory gives up its role: its
  // coordinator tasks end and the role loop starts the worker tasks.
  bool step_down = true;
  // A coordinator keeps a heartbeat watch, and gives up its role on a
  // heartbeat from a higher node.
  bool coordinator_watch = true;
  // An election run's wait of one time-out ends as soon as a stop is offered.
  bool prompt_stop = true;
  // A node starts no election run while one of its runs is under way.
  bool one_run = true;
  // A worker that takes a heartbeat from another node than the one it names
  // as its coordinator names the sender from then on.
  bool follow_heartbeat = true;
  // A node whose promotion is under way (it holds the coordinator role, its
  // worker tasks not yet stopped) leaves a higher victory to the
  // coordinator's rules instead of naming the winner while it coordinates.
  bool promotion_first = true;
};

// One mend, as users meet it.
struct Mend {
  bool Mends::*on;         // its switch
  const char* name;        // as -without takes it
  const char* plain_rule;  // what the plain rules of the algorithm do
  const char* instead;     // what the nodes do instead
  const char* without_it;  // the road that opens without it
  // A configuration whose runs break a property without the mend (and none
  // with every mend on), as bully-explore's options.
  const char* road;
};

inline constexpr Mend mend_table[] = {
    {
        .on = &Mends::step_down,
        .name = "step-down",
        .plain_rule = "A coordinator that hears a higher \"VICTORY\" keeps its role.",
        .instead = "It gives up its role and becomes a worker.",
        .without_it =
            "The watch heals the split a heartbeat later, but when the winner fails during its broadcast the old "
            "coordinator names a failed node for good.",
        .road = "-nodes 3 -failcoor -failworker -failcoorvic -timeout 1s -schedule random",
    },
    {
        .on = &Mends::coordinator_watch,
        .name = "coordinator-watch",
        .plain_rule = "A coordinator stops its heartbeat watch for good.",
        .instead = "It keeps one; a heartbeat from a higher node makes it give up its role.",
        .without_it = "A split stays for good.",
        .road = "-nodes 3 -failcoor -failworkervic -timeout 1s -schedule fifo",
    },
    {
        .on = &Mends::prompt_stop,
        .name = "prompt-stop",
        .plain_rule = "An election run waits a whole time-out before its second stop check.",
        .instead = "The wait ends as soon as a stop is offered.",
        .without_it = "The handler sending the stop is held up to a time-out; the \"ACK\"s it owes come too late, and "
                      "lower nodes "
                      "take over.",
        .road = "-nodes 8 -failcoor -timeout 3s -schedule random",
    },
    {
        .on = &Mends::one_run,
        .name = "one-run",
        .plain_rule = "An election handler starts a run on the state it read before its \"ACK\".",
        .instead = "A run starts only from \"NORMAL\", checked and set in one hold of the lock.",
        .without_it = "Two runs of one node: one takes over after a higher node won.",
        .road = "-nodes 5 -timeout 1s -schedule random",
    },
    {
        .on = &Mends::follow_heartbeat,
        .name = "follow-heartbeat",
        .plain_rule = "A worker names the node whose victory it last followed.",
        .instead =
            "A heartbeat from another node makes the worker name the sender (\"Node %d follows coordinator %d.\").",
        .without_it = "Workers keep naming a node that gave the role up.",
        .road = "-nodes 5 -failcoor -failworkervic -timeout 6s -schedule random",
    },
    {
        .on = &Mends::promotion_first,
        .name = "promotion-first",
        .plain_rule = "A worker's handler follows a higher \"VICTORY\" while \"NORMAL\".",
        .instead = "A node whose promotion is under way leaves it to the coordinator's rules.",
        .without_it = "A node that took over while a higher node announced its victory and failed doing so coordinates "
                      "naming the "
                      "failed node, for good.",
        .road = "-nodes 3 -failcoor -failworker -failcoorvic -timeout 1s -schedule random",
    },
};

// The names of the mends that are off, in the table's order, joined by
// commas ("" when all are on).
std::string mends_off(const Mends& m);
// Reads such a list: names of mends, and "all" for every one (the plain
// rules); nullopt when a name is none of these.
std::optional<Mends> mends_without(std::string_view list);
// Every mend off: the plain rules of the algorithm.
Mends plain_rules();

}  // namespace bully
