#include "library/rekey.h"

#include "fixture.h"

#include <algorithm>
#include <chrono>

namespace tw::library::test {
namespace {

using Rekey = Home;

// Which file an earlier build's lower-cased key names here: the one spelling of it on disk, and
// none where two fit, through a link back into a folder on the way, or while the key names a
// file as it is; only host paths, only keys without capitals.
TEST_F(Rekey, OldKeysNameTheOneFileTheySpell) {
  const fs::path lib = root() / "Lib";
  const std::vector<std::string> files{"Hits/Boom.wav", "hits/BOOM.wav", "hits/rain.wav", "Hits/Rain.wav", "Wind/Air.wav",
                                       "hits/Only.wav"};
  for (const auto& f : files) put(lib / f, "RIFF");
  fs::create_directories(lib / "Folder.wav");
  fs::create_directory_symlink("..", lib / "Wind" / "Back");
  const std::string K = path_key(lib);
  const std::vector<std::string> sources{lib.string() + "/"};
  auto lowered = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  struct Case {
    const char* key;
    std::optional<std::string> below;  // as an item key below the source
  } cases[] = {
      {"hits/boom.wav", {}},                // two spellings, two files: left as it was
      {"hits/only.wav", "hits/Only.wav"},   // two folders fit, one holds the file
      {"hits/rain.wav", {}},                // names a file as it is
      {"wind/air.wav", "Wind/Air.wav"},
      {"wind/back/wind/air.wav", {}},       // through a link back into a folder on the way
      {"Wind/air.wav", {}},                 // written by this build
      {"wind/gone.wav", {}},
      {"folder.wav", {}},                   // a folder is not a sound
      {"tarnwick/boom.wav", {}},            // a server row
      {"", {}},
  };
  FoldedFinder find;
  for (const auto& c : cases) {
    EXPECT_EQ(find.below(sources, c.key), c.below) << c.key;
    // As a full path key all lower-cased, the folders above the source included: the file it
    // spells (the test's folder has capitals, so the key never names one as it is).
    if (!*c.key || lowered(K) == K || std::string_view(c.key) != lowered(c.key)) continue;
    std::string full = lowered(K) + "\\" + c.key;
    std::replace(full.begin(), full.end(), '/', '\\');
    std::optional<std::string> want;
    if (c.below) want = path_key(lib / *c.below);
    EXPECT_EQ(find.full(full, false), want) << c.key;
  }
  if (lowered(K) != K) {
    EXPECT_EQ(find.full(lowered(K) + "\\wind", true), K + "\\Wind");
    EXPECT_EQ(find.full(lowered(K) + "\\wind\\back", true), std::nullopt);  // back into the way
  }
  EXPECT_EQ(find.full(K + "\\Wind\\Air.wav", false), std::nullopt);  // written by this build
  EXPECT_EQ(find.full("c:\\lib\\wind\\air.wav", false), std::nullopt);  // a Windows text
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

// Links "K" and "\u212A" (the Kelvin sign, which lower-cases to "k") to the sound folder itself:
// an old key of 18 levels spells through them in 2^18 ways, none of them a real file reached
// without going back into a folder already on the way. The key stays as it was, one key, and the
// first ask answers at once, for an item key and for a full path key alike.
TEST_F(Rekey, LinksBackIntoTheWayLeaveAKeyAsItWas) {
  const fs::path lib = root() / "Lib";
  put(lib / "Boom.wav", "RIFF");
  fs::create_directory_symlink(".", lib / "K");
  fs::create_directory_symlink(lib, lib / "\u212A");
  configure([&](Config& c) { c.sfx_paths = {lib.string()}; });
  std::string item;
  for (int i = 0; i < 18; ++i) item += "k/";
  item += "boom.wav";
  std::string full = paths::lower_full(path_key(lib)) + "\\" + item;
  std::replace(full.begin(), full.end(), '/', '\\');
  SfxMetadata old;
  old.folder_associations[item] = {"Избранное"};
  ASSERT_TRUE(store::Document<SfxMetadata>(data() / "sfx_data_v2.json").save(old));
  ASSERT_TRUE(store::Document<DurDb>(data() / "sfx_durs.json").save(DurDb{{full, {4, 1, 2.5}}}));

  using Clock = std::chrono::steady_clock;
  // Only a hang fails this: a loaded machine answers in well under a second.
  constexpr auto kBound = std::chrono::seconds(10);
  auto start = Clock::now();
  auto m = load_metadata(Section::sfx);
  EXPECT_LT(Clock::now() - start, kBound);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->folder_associations, old.folder_associations);
  start = Clock::now();
  auto durs = load_sfx_durs();
  EXPECT_LT(Clock::now() - start, kBound);
  ASSERT_EQ(durs->size(), 1u);
  EXPECT_EQ(durs->begin()->first, full);
}

}  // namespace
}  // namespace tw::library::test
