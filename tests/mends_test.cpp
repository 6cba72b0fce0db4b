// The table of mends is the one list: every switch has its row, -without
// reads the names it gives, the README's table says what it says, and the
// docs count as many.
#include "mends.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bully {
namespace {

// Every switch of Mends has a row of its own (a switch added without a row
// would make this count wrong).
static_assert(sizeof(Mends) == std::size(mend_table) * sizeof(bool), "a switch of Mends without its row");

TEST(Mends, each_row_turns_off_its_own_switch_by_its_name_and_all_turns_off_every_one) {
  std::set<std::string> names;
  std::string all;
  for (const Mend& row : mend_table) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "a name given twice";
    const std::optional<Mends> off = mends_without(row.name);
    ASSERT_TRUE(off.has_value());
    for (const Mend& other : mend_table) EXPECT_EQ((*off).*other.on, &other != &row) << other.name;
    EXPECT_EQ(mends_off(*off), row.name);
    if (!all.empty()) all += ',';
    all += row.name;
  }
  const std::optional<Mends> plain = mends_without("all");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(mends_off(*plain), all);
  EXPECT_EQ(mends_off(plain_rules()), all);
  EXPECT_EQ(mends_off(Mends{}), "");
  EXPECT_FALSE(mends_without("no-such-mend").has_value());
}

// The README's table of mends: one line a mend, in the table's order, with
// its name, the plain rule, what the nodes do instead and the road without it.
TEST(Mends, the_readmes_table_is_the_table_the_code_reads) {
  std::ifstream in(BULLY_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "README.md not found";
  std::vector<std::vector<std::string>> rows;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("| Mend |")) {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("|")) break;
    std::vector<std::string> cells;
    for (std::size_t at = 1; at < line.size();) {
      const std::size_t bar = line.find(" |", at);
      if (bar == std::string::npos) break;
      cells.push_back(line.substr(at + 1, bar - at - 1));
      at = bar + 2;
    }
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), std::size(mend_table));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Mend& m = mend_table[i];
    const std::vector<std::string> want = {std::string("`").append(m.name).append("`"), m.plain_rule, m.instead,
                                           m.without_it};
    EXPECT_EQ(rows[i], want) << "README row " << i + 1;
  }
}

// Where the docs count the mends ("in six places", "all six mends off"),
// the count is the table's.
TEST(Mends, the_docs_count_as_many_mends_as_the_table_has) {
  static constexpr const char* kWords[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                           "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  static_assert(std::size(mend_table) < std::size(kWords), "more mends than the words counted here");
  const std::regex count(
      R"(\b(zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)\s+(mends|places)\b)",
      std::regex::icase);
  int counts = 0;
  for (const char* doc : {"/README.md", "/docs/explore.md"}) {
    std::ifstream in(std::string(BULLY_SOURCE_DIR) + doc);
    ASSERT_TRUE(in) << doc << " not found";
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), count); it != std::sregex_iterator(); ++it, ++counts) {
      std::string word = (*it)[1];
      for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(word, kWords[std::size(mend_table)]) << doc << ": \"" << it->str() << "\"";
    }
  }
  EXPECT_GT(counts, 0) << "the docs no longer count the mends: this test reads nothing";
}

}  // namespace
}  // namespace bully
