#include "library/rekey.h"

#include "fixture.h"

#include <algorithm>

namespace tw::library::test {
namespace {

using Rekey = Home;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Which files an earlier build's lower-cased key names here: every spelling of it on disk, but
// none while the key names a file as it is; only host paths, only keys without capitals.
TEST_F(Rekey, OldKeysNameTheFilesTheySpell) {
  const fs::path lib = root() / "Lib";
  const std::vector<std::string> files{"Hits/Boom.wav", "hits/BOOM.wav", "hits/rain.wav", "Hits/Rain.wav", "Wind/Air.wav"};
  for (const auto& f : files) put(lib / f, "RIFF");
  fs::create_directories(lib / "Folder.wav");
  const std::string K = path_key(lib);
  const std::vector<std::string> sources{lib.string() + "/"};
  auto lowered = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  struct Case {
    const char* key;
    std::vector<std::string> below;  // as an item key below the source
  } cases[] = {
      {"hits/boom.wav", {"Hits/Boom.wav", "hits/BOOM.wav"}},  // two spellings, two files
      {"hits/rain.wav", {}},                                   // names a file as it is
      {"wind/air.wav", {"Wind/Air.wav"}},
      {"Wind/air.wav", {}},                                    // written by this build
      {"wind/gone.wav", {}},
      {"folder.wav", {}},                                      // a folder is not a sound
      {"tarnwick/boom.wav", {}},                               // a server row
      {"", {}},
  };
  FoldedFinder find;
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(find.below(sources, c.key)), sorted(c.below)) << c.key;
    // As a full path key all lower-cased, the folders above the source included: every file it
    // spells (the test's folder has capitals, so the key never names one as it is).
    if (!*c.key || lowered(K) == K || std::string_view(c.key) != lowered(c.key)) continue;
    std::string full = lowered(K) + "\\" + c.key;
    std::replace(full.begin(), full.end(), '/', '\\');
    std::vector<std::string> want;
    for (const auto& f : files)
      if (lowered(f) == c.key) want.push_back(path_key(lib / f));
    EXPECT_EQ(sorted(find.full(full, false)), sorted(want)) << c.key;
  }
  if (lowered(K) != K) {
    EXPECT_EQ(find.full(lowered(K) + "\\wind", true), std::vector<std::string>{K + "\\Wind"});
  }
  EXPECT_TRUE(find.full(K + "\\Wind\\Air.wav", false).empty());  // written by this build
  EXPECT_TRUE(find.full("c:\\lib\\wind\\air.wav", false).empty());  // a Windows text
}

// A record's old keys move to their files: a list joins the file's own, a value the file has
// of its own stays; keys that name nothing stay; a second pass moves nothing.
TEST_F(Rekey, RecordsMoveOnceAndJoin) {
  const fs::path lib = root() / "Lib";
  put(lib / "Boom.wav", "RIFF");
  put(lib / "Rain.wav", "RIFF");
  Config c;
  c.sfx_paths = {lib.string()};
  SfxMetadata m;
  m.folder_associations = {{"boom.wav", {"Избранное", "Кино"}}, {"Boom.wav", {"Кино", "Взрывы"}}, {"gone.wav", {"Старое"}}};
  m.names = {{"boom.wav", "старое имя"}, {"Boom.wav", "Бум"}, {"rain.wav", "Дождь"}};
  FoldedFinder find;
  EXPECT_TRUE(carry_over_keys(m, Section::sfx, c, find));
  using Lists = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(m.folder_associations, (Lists{{"Boom.wav", {"Кино", "Взрывы", "Избранное"}}, {"gone.wav", {"Старое"}}}));
  EXPECT_EQ(m.names, (std::map<std::string, std::string>{{"Boom.wav", "Бум"}, {"Rain.wav", "Дождь"}}));
  EXPECT_FALSE(carry_over_keys(m, Section::sfx, c, find));
  // The music section's layout follows the music folders only.
  SfxMetadata music;
  music.names = {{"rain.wav", "Дождь"}};
  EXPECT_FALSE(carry_over_keys(music, Section::music, c, find));

  TrimDb t;
  const std::string old = paths::folded_windows_separators((lib / "Rain.wav").string());
  t.items[old] = {4, 1, std::nullopt, 0, 0, 1.0, false};
  t.files = {old, path_key(lib / "Boom.wav")};
  t.off = {old};
  EXPECT_TRUE(carry_over_keys(t, find));
  EXPECT_EQ(t.items.count(path_key(lib / "Rain.wav")), 1u);
  EXPECT_EQ(t.items.size(), 1u);
  EXPECT_EQ(t.files, (std::vector<std::string>{path_key(lib / "Rain.wav"), path_key(lib / "Boom.wav")}));
  EXPECT_EQ(t.off, std::vector<std::string>{path_key(lib / "Rain.wav")});
}

}  // namespace
}  // namespace tw::library::test
