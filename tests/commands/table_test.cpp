// The table against the list it is built from (commands.list, read here as text), and the name
// look-up.
#include "commands/table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tw::cmd {
namespace {

std::string line_of(const Entry& e) {
  std::string l = std::string(e.name) + (e.mode == Mode::Sync ? " sync " : " async ") + std::string(e.feature);
  if (e.n_params == 0) return l + " -";
  for (const Param& p : e.param_list()) {
    l += ' ';
    if (p.kind == Kind::App || p.kind == Kind::Window) l += kind_token(p.kind);
    else l += std::string(p.key) + ":" + std::string(kind_token(p.kind));
  }
  return l;
}

// The entry lines of the list, their words joined by one blank; comments and empty lines left out.
std::vector<std::string> list_lines() {
  std::ifstream f(std::string(TW_SOURCE_DIR) + "/src/commands/commands.list");
  EXPECT_TRUE(f) << "commands.list missing";
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) {
    std::istringstream words(l);
    std::string line;
    for (std::string w; words >> w;) line += (line.empty() ? "" : " ") + w;
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

TEST(Table, MatchesTheList) {
  const auto want = list_lines();
  auto table = all_commands();
  ASSERT_GT(want.size(), 0u);
  ASSERT_EQ(table.size(), want.size());
  ASSERT_EQ(kCommandCount, want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(line_of(table[i]), want[i]) << "entry " << i;
}

TEST(Table, ModesAndParameters) {
  std::size_t sync = 0;
  for (const Entry& e : all_commands()) {
    sync += e.mode == Mode::Sync;
    std::set<std::string_view> keys;
    for (const Param& p : e.param_list()) {
      if (p.kind == Kind::App || p.kind == Kind::Window) {
        EXPECT_TRUE(p.key.empty()) << e.name;
        continue;
      }
      EXPECT_FALSE(p.key.empty()) << e.name;
      // The page's message carries these names itself.
      EXPECT_TRUE(p.key != "cmd" && p.key != "callback" && p.key != "error") << e.name;
      EXPECT_TRUE(keys.insert(p.key).second) << e.name << " repeats " << p.key;
    }
  }
  std::size_t listed_sync = 0;
  for (const auto& l : list_lines()) {
    auto from = l.find(' ') + 1;
    listed_sync += l.substr(from, l.find(' ', from) - from) == "sync";
  }
  EXPECT_EQ(sync, listed_sync);
  EXPECT_GT(sync, 0u);
  EXPECT_GT(all_commands().size() - sync, 0u);
}

TEST(Table, FindsEveryNameAndNothingElse) {
  for (const Entry& e : all_commands()) {
    const Entry* f = find_command(e.name);
    ASSERT_NE(f, nullptr) << e.name;
    EXPECT_EQ(f, &e);
    std::string n(e.name);
    std::vector<std::string> near = {n + " ", " " + n, n.substr(0, n.size() - 1), n + "_", n + '\0'};
    std::string upper = n;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    near.push_back(upper);
    for (const auto& q : near) {
      const Entry* g = find_command(q);
      // A near miss may only find a command whose name it is exactly.
      if (g != nullptr) {
        EXPECT_EQ(g->name, q) << "query " << q;
      }
    }
  }
  EXPECT_EQ(find_command(""), nullptr);
  EXPECT_EQ(find_command("Get_Library"), nullptr);
  EXPECT_EQ(find_command(std::string(300, 'a')), nullptr);
}

}  // namespace
}  // namespace tw::cmd
