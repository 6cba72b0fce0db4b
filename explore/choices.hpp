// The choices of a guided run, and the chooser that makes them.
//
// A choice point is a turn where two or more of the simulation's own tasks
// are ready (the runtime's dispatcher and the thread's own flow are no
// choice), or, under the delays schedule, a failure scenario's draw of its
// victim. Choice points are numbered in the order a run meets them; a run
// that makes the same choices meets the same points. A choice is the index
// taken at one point: among the ready tasks in the order they became ready
// (0 is first in, first out; taking index i costs i delays, the i tasks
// before it going to the back), or among the valid victims. A list of
// choices names every choice that is not 0; it reads and writes as
// "412:1,977:2" (point 412, index 1; point 977, index 2).
#pragma once

#include "chooser.hpp"
#include "clock.hpp"
#include "generator.hpp"
#include "node.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bully::explore {

struct Choice {
  std::uint64_t at = 0;
  std::uint32_t index = 0;
  friend bool operator==(const Choice&, const Choice&) = default;
};
// Sorted by point, every index above 0.
using Choices = std::vector<Choice>;

std::string choices_text(const Choices& c);
// nullopt for a text that is not such a list (empty: no choice).
std::optional<Choices> parse_choices(std::string_view text);
// The order in which the delays schedule enumerates: a list before every
// list that extends it, and otherwise by the first choice that differs
// (earlier point first, then lower index).
bool enumerated_before(const Choices& a, const Choices& b);

// A point a run met.
struct ChoicePoint {
  std::uint64_t at = 0;
  std::uint32_t options = 0;  // ready tasks, or valid victims
  std::uint32_t taken = 0;
  bool draw = false;                   // a victim's draw, not a turn
  bool open = true;                    // the delays schedule may choose there (within its window)
  Duration when{0};                    // simulated time since the start
  std::string taken_task, first_task;  // in words, when asked for
  std::uint64_t events = 0;            // events written before it: the next is its place in the log
};

// How a chooser picks at the points where the list says nothing.
enum class Picking {
  first,     // index 0: first in, first out
  priority,  // the ready task of highest priority (probabilistic concurrency testing)
  follow,    // the task that the followed random run gave the turn to
};

class Guide final : public Chooser {
 public:
  // The choices to make; others as `picking` says.
  Choices forced;
  Picking picking = Picking::first;
  // Only turns within the window are open to choice (the delays schedule):
  // from `opens` until `settle` after the last failure, or after
  // `quiet_until` before any.
  const Tally* window = nullptr;
  Time opens{};
  Time quiet_until{};
  Duration settle{0};
  // For priority: change points (steps within the window, counted from 1,
  // ascending) where the running task drops below every other; the seed
  // of the priorities.
  std::vector<std::uint64_t> change_points;
  std::uint64_t priority_seed = 0;
  // For follow: the serials of the tasks the random run gave turns to.
  std::vector<std::uint32_t> trail;
  // Whether the points met are kept, and with words.
  bool keep_points = true;
  bool words = false;
  // The events the run has written, when the points' places in its log are wanted.
  const std::uint64_t* events = nullptr;

  std::size_t pick(std::span<Task* const> ready) override;
  std::size_t draw(std::size_t n) override;

  const std::vector<ChoicePoint>& points() const { return points_; }
  // The choices made, as a list (victims' draws included).
  Choices made() const;
  // Whether a forced choice named an index that was not there.
  bool strayed() const { return strayed_; }
  // The forced choices never taken up: their point was not met, or was met
  // where no choice is open (outside the window).
  Choices unused() const;
  // The choice points met so far.
  std::uint64_t points_met() const { return next_at_; }
  // Steps taken within the window: how long a run is, for change points.
  std::uint64_t steps_in_window() const { return steps_; }
  bool followed_whole_trail() const { return !lost_; }

 private:
  bool in_window() const;
  std::uint32_t forced_at(std::uint64_t at, std::uint32_t options);
  std::uint64_t priority_of(const Task& t);
  void keep(std::uint32_t options, std::uint32_t taken, bool draw, bool open, std::span<Task* const> ready);

  std::uint64_t next_at_ = 0;
  std::size_t forced_next_ = 0;
  std::vector<bool> forced_used_;
  std::vector<ChoicePoint> points_;
  Choices made_;
  bool strayed_ = false;
  std::uint64_t steps_ = 0;
  std::size_t change_next_ = 0;
  std::vector<std::uint64_t> priorities_;  // by serial; 0: not drawn yet
  std::uint64_t lowered_ = 0;
  std::size_t trail_next_ = 0;
  bool lost_ = false;
};

// Keeps the trail of a random run (see Picking::follow).
class TrailKeeper final : public Chooser {
 public:
  std::vector<std::uint32_t> trail;
  std::size_t pick(std::span<Task* const>) override { return 0; }
  void ran(const Task& t) override { trail.push_back(t.serial); }
};

}  // namespace bully::explore
