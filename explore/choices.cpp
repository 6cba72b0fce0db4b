/*
 * Turns lists of choices into text and back, and decides which ready task or victim a guided run
 * takes. A pick or draw with two or more options is one numbered point: forced_at is asked with
 * the number in next_at_, then keep records the point and moves the number on, so that order must
 * stay. Turns with one ready task take no number, yet they can still advance the step count, the
 * change points and the trail.
 */
#include "choices.hpp"

#include <algorithm>
#include <charconv>

namespace bully::explore {

std::string choices_text(const Choices& c) {
  std::string out;
  for (const Choice& x : c) {
    if (!out.empty()) out += ',';
    out += std::to_string(x.at);
    out += ':';
    out += std::to_string(x.index);
  }
  return out;
}

std::optional<Choices> parse_choices(std::string_view text) {
  Choices out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    Choice c;
    const auto read = [](std::string_view s, auto& v) {
      const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The whole item must be read: from_chars alone would take "4x" as 4.
      return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
    };
    if (!read(item.substr(0, colon), c.at) || !read(item.substr(colon + 1), c.index) || c.index == 0)
      return std::nullopt;
    // Points must strictly ascend, because forced_at walks the list once and never goes back.
    if (!out.empty() && out.back().at >= c.at) return std::nullopt;
    out.push_back(c);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // A comma at the end, as in "412:1,", is refused; without this the loop would end as if the
    // list were complete.
    if (text.empty()) return std::nullopt;
  }
  return out;
}

bool enumerated_before(const Choices& a, const Choices& b) {
  // In order: the empty list, 5:1, then 5:1,9:1, then 5:2, then 7:1.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const Choice& x, const Choice& y) {
    return x.at != y.at ? x.at < y.at : x.index < y.index;
  });
}

bool Guide::in_window() const {
  const Time now = Runtime::current()->now();
  // The end is counted from the later of the two moments, so a further failure can extend the
  // window. This reads through `window`; pick tests it for null first.
  const Time last = window->last_failure ? std::max(*window->last_failure, quiet_until) : quiet_until;
  return now >= opens && now <= deadline_after(last, settle);
}

std::uint32_t Guide::forced_at(std::uint64_t at, std::uint32_t options) {
  while (forced_next_ < forced.size() && forced[forced_next_].at < at) ++forced_next_;
  // Entries passed over on the way here stay unmarked, and unused() reports them.
  if (forced_next_ == forced.size() || forced[forced_next_].at != at) return 0;
  forced_used_.resize(forced.size());
  forced_used_[forced_next_] = true;
  const std::uint32_t i = forced[forced_next_].index;
  if (i < options) return i;
  // The choice counts as used even though its index is too high: index 3 among 3 options takes 0
  // and sets strayed_.
  strayed_ = true;
  return 0;
}

std::uint64_t Guide::priority_of(const Task& t) {
  if (t.serial >= priorities_.size()) priorities_.resize(t.serial + 1, 0);
  std::uint64_t& p = priorities_[t.serial];
  if (p == 0) {
    // Drawn when the task is first seen, from the seed and its serial: above
    // every lowered priority, which are small numbers.
    std::uint64_t state = priority_seed ^ (0x9e3779b97f4a7c15ULL * (t.serial + 1));
    // Setting bit 32 also keeps the value from being 0, which marks a priority not drawn yet.
    p = splitmix64(state) | (std::uint64_t{1} << 32);
  }
  return p;
}

void Guide::keep(std::uint32_t options, std::uint32_t taken, bool draw, bool open, std::span<Task* const> ready) {
  const std::uint64_t at = next_at_++;
  // Noted before the early return, so made() is complete even when no points are kept.
  if (taken != 0) made_.push_back({at, taken});
  if (!keep_points) return;
  ChoicePoint p{
      at, options, taken, draw, open, Runtime::current()->now() - Runtime::time_origin, {}, {}, events ? *events : 0};
  if (words && !ready.empty()) {
    p.taken_task = task_words(*ready[taken]);
    p.first_task = task_words(*ready[0]);
  }
  points_.push_back(std::move(p));
}

std::size_t Guide::pick(std::span<Task* const> ready) {
  const bool open = !window || in_window();
  if (window && open) ++steps_;
  std::size_t j = 0;
  if (picking == Picking::follow) {
    // The trail advances on every turn, also with a single ready task. Past its end the wanted
    // serial is the largest one; if no ready task has it, the run is lost and takes index 0.
    const std::uint32_t want = trail_next_ < trail.size() ? trail[trail_next_++] : UINT32_MAX;
    const auto it = std::find_if(ready.begin(), ready.end(), [&](const Task* t) { return t->serial == want; });
    if (it == ready.end())
      lost_ = true;
    else
      j = static_cast<std::size_t>(it - ready.begin());
  } else if (picking == Picking::priority) {
    const auto highest = [&] {
      std::size_t best = 0;
      for (std::size_t i = 1; i < ready.size(); ++i)
        if (priority_of(*ready[i]) > priority_of(*ready[best])) best = i;
      return best;
    };
    j = highest();
    if (open) {
      while (change_next_ < change_points.size() && change_points[change_next_] <= steps_) {
        if (change_points[change_next_] == steps_) {
          // Called for its side effect: with one ready task highest() compares nothing, so the
          // slot written next may not exist yet.
          priority_of(*ready[j]);
          priorities_[ready[j]->serial] = ++lowered_;
          j = highest();
        }
        ++change_next_;
      }
    }
  }
  if (ready.size() < 2) return j;
  const auto options = static_cast<std::uint32_t>(ready.size());
  if (picking == Picking::first) {
    if (open) j = forced_at(next_at_, options);
  } else if (!forced.empty()) {
    // Here 0 means that nothing is forced, so the task picked above stays.
    if (const std::uint32_t f = forced_at(next_at_, options); f != 0) j = f;
  }
  keep(options, static_cast<std::uint32_t>(j), false, open || picking != Picking::first, ready);
  return j;
}

std::size_t Guide::draw(std::size_t n) {
  if (n < 2) return 0;
  const auto options = static_cast<std::uint32_t>(n);
  const std::uint32_t j = forced_at(next_at_, options);
  keep(options, j, true, true, {});
  return j;
}

Choices Guide::made() const { return made_; }

Choices Guide::unused() const {
  Choices out;
  // forced_used_ is sized only once a forced choice comes up; a shorter one means the rest were
  // not taken.
  for (std::size_t k = 0; k < forced.size(); ++k)
    if (k >= forced_used_.size() || !forced_used_[k]) out.push_back(forced[k]);
  return out;
}

}  // namespace bully::explore
