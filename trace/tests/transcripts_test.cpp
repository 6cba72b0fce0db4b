// The transcripts of the simulation (tests/transcripts): logs that the
// program itself wrote, replayed from fixed seeds. The trace tool must know
// every entry of them, and together they must show every kind of event the
// program writes, so a renamed event text fails here as well as there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "events.hpp"
#include "log.hpp"

namespace trace {
namespace {

TEST(Transcripts, every_entry_decodes_and_every_kind_of_event_occurs) {
  std::set<Kind> seen;
  int logs = 0;
  for (const auto& file : std::filesystem::directory_iterator(TRANSCRIPTS)) {
    if (file.path().extension() != ".log") continue;
    ++logs;
    const Log log = read_log(file.path().string());
    ASSERT_EQ(log.runs.size(), 1u) << file.path();
    for (const Entry& e : log.entries) {
      ASSERT_TRUE(e.well_formed) << file.path() << ":" << e.file_line << ": " << e.raw;
      const Kind k = e.text == kStartBanner ? Kind::start : decode(e.text).kind;
      EXPECT_NE(k, Kind::unknown) << file.path() << ":" << e.file_line << ": " << e.raw;
      EXPECT_NE(k, Kind::unparsed) << file.path() << ":" << e.file_line << ": " << e.raw;
      seen.insert(k);
    }
  }
  EXPECT_GE(logs, 5);
  for (auto k = static_cast<int>(Kind::start); k < static_cast<int>(Kind::unknown); ++k)
    EXPECT_TRUE(seen.contains(static_cast<Kind>(k))) << "no transcript shows " << kind_name(static_cast<Kind>(k));
}

}  // namespace
}  // namespace trace
