#include "reduction.hpp"

#include "duration_text.hpp"
#include "setup_options.hpp"

#include <algorithm>

namespace bully::explore {
namespace {

class Reducer {
 public:
  Reducer(const Setup& setup, std::uint64_t seed, Property property, const GuidedRunFn& run)
      : setup_(setup), seed_(seed), property_(property), run_(run) {}

  // The run with the kept draws and `departures`; whether it breaks the
  // property. `into` gets what it met.
  bool breaks(const Choices& departures, RunChoices* into = nullptr) {
    RunChoices c;
    c.mode = setup_.schedule == Policy::delays ? RunChoices::Mode::own : RunChoices::Mode::forced;
    std::merge(draws.begin(), draws.end(), departures.begin(), departures.end(), std::back_inserter(c.forced),
               [](const Choice& a, const Choice& b) { return a.at < b.at; });
    c.words = into != nullptr;
    ++replays;
    const Outcome o = run_(setup_, seed_, c);
    if (into) *into = std::move(c);
    return o.violates(property_);
  }

  // Zeller's ddmin: a 1-minimal subset of `all` that still breaks it.
  Choices ddmin(Choices all) {
    if (breaks({})) return {};
    std::size_t n = 2;
    while (all.size() >= 2) {
      const std::size_t size = all.size();
      n = std::min(n, size);
      const auto chunk = [&](std::size_t k) {
        return Choices(all.begin() + static_cast<std::ptrdiff_t>(size * k / n),
                       all.begin() + static_cast<std::ptrdiff_t>(size * (k + 1) / n));
      };
      bool reduced = false;
      for (std::size_t k = 0; k < n && !reduced; ++k) {
        Choices part = chunk(k);
        if (breaks(part)) {
          all = std::move(part);
          n = 2;
          reduced = true;
        }
      }
      for (std::size_t k = 0; k < n && !reduced && n > 2; ++k) {
        Choices rest;
        for (std::size_t j = 0; j < n; ++j)
          if (j != k) {
            Choices part = chunk(j);
            rest.insert(rest.end(), part.begin(), part.end());
          }
        if (breaks(rest)) {
          all = std::move(rest);
          n = std::max<std::size_t>(n - 1, 2);
          reduced = true;
        }
      }
      if (!reduced) {
        if (n >= size) break;
        n = std::min(size, 2 * n);
      }
    }
    return all;
  }

  Choices draws;
  std::uint64_t replays = 0;

 private:
  const Setup& setup_;
  std::uint64_t seed_;
  Property property_;
  const GuidedRunFn& run_;
};

// The departures of a run's choices, and its draws.
void split(const RunChoices& c, Choices& departures, Choices& draws) {
  departures.clear();
  draws.clear();
  for (const ChoicePoint& p : c.points) {
    if (p.taken == 0) continue;
    (p.draw ? draws : departures).push_back({p.at, p.taken});
  }
}

}  // namespace

std::string departure_words(const ChoicePoint& p) {
  std::string t = "at " + duration_text(p.when) + " " + p.taken_task + " ran before " + p.first_task;
  if (p.taken > 1) t += " and " + std::to_string(p.taken - 1) + (p.taken == 2 ? " other" : " others");
  return t;
}

Reduction reduce(const Setup& setup, std::uint64_t seed, const Choices& schedule, Property property,
                 const GuidedRunFn& run) {
  Reduction r;
  Reducer reducer(setup, seed, property, run);
  // The run's own choices.
  RunChoices first;
  if (setup.schedule == Policy::random) {
    first.mode = RunChoices::Mode::trail;
    run(setup, seed, first);
    RunChoices follow;
    follow.mode = RunChoices::Mode::follow;
    follow.trail = std::move(first.trail);
    const Outcome o = run(setup, seed, follow);
    if (!o.violates(property)) return r;
    first = std::move(follow);
  } else {
    first.forced = schedule;
    const Outcome o = run(setup, seed, first);
    if (!o.violates(property)) return r;
  }
  Choices departures;
  split(first, departures, reducer.draws);
  if (!reducer.breaks(departures)) return r;  // the choices alone do not make the same run

  // A turn that took a draw's entry: the draw came at another point of the
  // reduced run, and a turn met its entry first. The draws' doing, not a
  // departure: the draws list it still, so setting it back from the
  // departures would make the very same run again.
  const auto a_draw = [&](const Choice& c) {
    return std::find(reducer.draws.begin(), reducer.draws.end(), c) != reducer.draws.end();
  };

  // Reduced, then made sure of: the choices the reduced run made are those
  // its replay takes, and removing any one of them must no longer break it.
  Choices kept = reducer.ddmin(departures);
  RunChoices last;
  for (;;) {
    if (!reducer.breaks(kept, &last)) return r;
    Choices made, draws;
    split(last, made, draws);
    std::erase_if(made, a_draw);
    bool smaller = false;
    for (std::size_t i = 0; i < made.size() && !smaller; ++i) {
      Choices without = made;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      if (reducer.breaks(without)) {
        kept = std::move(without);
        smaller = true;
      }
    }
    if (!smaller) {
      kept = made;
      break;
    }
  }
  r.found = true;
  r.replays = reducer.replays;
  r.choices = last.made;
  for (const ChoicePoint& p : last.points)
    if (p.taken != 0 && !p.draw && !a_draw({p.at, p.taken})) r.departures.push_back(p);
  r.replay = setup_options(setup) + " -replay " + std::to_string(seed);
  if (!r.choices.empty()) r.replay += " -choices " + choices_text(r.choices);
  return r;
}

}  // namespace bully::explore
