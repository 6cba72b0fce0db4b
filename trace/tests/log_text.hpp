// Hand-made logs for tests: lines in the simulation's entry format.
#pragma once

#include "log.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace trace::test {

// One entry at `sec` seconds after 14:00:00.
inline std::string at(int sec, const std::string& text) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "2026/12/15 %02d:%02d:%02d node.cpp:%d: ", 14 + sec / 3600, (sec / 60) % 60,
                sec % 60, 100 + sec);
  return stamp + text;
}

inline std::string banner(int sec = 0) { return at(sec, "===============START==============="); }

inline Log make_log(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return log_from_text(std::move(text), "test.log");
}

}  // namespace trace::test
