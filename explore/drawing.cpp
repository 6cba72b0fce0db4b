/*
 * Replays one seed in memory and turns its recording into a page. draw_run makes the run and hands
 * the recording to run_page, which parses the log text, analyses it into a model and plans the
 * diagram, with the story told beside it.
 */
#include "drawing.hpp"

#include "replay_story.hpp"

#include "diagram.hpp"
#include "log.hpp"
#include "logger.hpp"
#include "model.hpp"
#include "page.hpp"

namespace bully::explore {

std::string run_page(const Setup& setup, const std::string& command, const Outcome& o, const Recording& record,
                     const RunChoices* choices) {
  // The run's entries after the banner a replay writes, so that the page
  // reads them as bully-trace reads the replay's log.
  std::string text;
  Logger banner([&](std::string_view entry) { text += entry; });
  banner.entry(WallTime{Runtime::wall_origin, 0, true}, "drawing.cpp", __LINE__, "===============START===============");
  text += record.log;
  const trace::Log log = trace::log_from_text(std::move(text), "the replay of seed " + std::to_string(o.seed));
  const trace::RunModel m = trace::analyse(log, 0);
  const trace::Story story = story_of(setup, command, o, record, choices);
  return trace::write_html(m, trace::plan_diagram(m), &story);
}

std::string draw_run(const Setup& setup, std::uint64_t seed, const Choices& choices, const std::string& command) {
  Recording record;
  RunChoices guided;
  guided.words = true;
  guided.forced = choices;
  guided.mode = setup.schedule == Policy::delays ? RunChoices::Mode::own : RunChoices::Mode::forced;
  // An empty list still counts under the delays schedule, where it is a schedule with no delays in
  // it; elsewhere it means an unguided run, and both the run and the story get a null pointer.
  const bool listed = !choices.empty() || setup.schedule == Policy::delays;
  const Replay replay{-1, nullptr, listed ? &guided : nullptr, &record};
  const Outcome o = run_once(setup, seed, &replay);
  return run_page(setup, command, o, record, listed ? &guided : nullptr);
}

}  // namespace bully::explore
