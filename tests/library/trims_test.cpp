/*
 * Covers the store of trimmed copies and the naming of those copies. The first tests write JSON by
 * hand or through the save functions and check what comes back; the next asks current_trim whether
 * a recorded entry still applies to a sound. The last two work out where a copy goes:
 * trimmed_copy_path picks the folder from the source folders, and choose_copy_path picks a name
 * not claimed for another sound. Sounds are identified throughout by path keys, not by the paths
 * as typed.
 */
#include "library/trims.h"

#include "fixture.h"
#include "library/sections.h"

namespace tw::library {
namespace {

using test::get;
using test::put;

class Trims : public test::Home {
 protected:
  // The trim functions take no path, so this must name the place they use themselves.
  fs::path file() const { return data() / "sfx_trims.json"; }
};

TEST_F(Trims, LoadingRules) {
  // Size and mtime are enough for an entry. Outer whitespace and unknown members are accepted, and
  // absent lists load as empty.
  put(file(), R"( {"items":{"d:\\a.wav":{"size":5,"mtime":7,"extra":1}},"more":[]} )");
  auto db = load_sfx_trims();
  ASSERT_EQ(db->items.size(), 1u);
  EXPECT_EQ(db->items.at("d:\\a.wav"), (TrimEntry{5, 7, std::nullopt, 0, 0, 0, false}));
  EXPECT_TRUE(db->folders.empty() && db->files.empty() && db->off.empty());

  // A null out reads the same as a missing one.
  put(file(), R"({"items":{"k":{"size":1,"mtime":2,"out":null,"err":true}}})");
  EXPECT_TRUE(load_sfx_trims()->items.at("k").err);
  EXPECT_FALSE(load_sfx_trims()->items.at("k").out);

  // In turn: no mtime, a fractional mtime, a repeated member, a byte order mark, text after the
  // end, and a folder that is not a string. Each discards the whole store and moves the file
  // aside.
  for (const char* bad : {R"({"items":{"k":{"size":1}}})", R"({"items":{"k":{"size":1,"mtime":2.5}}})",
                          R"({"files":[],"files":[]})", "\xEF\xBB\xBF{}", R"({"off":[]}])", R"({"folders":[1]})"}) {
    put(file(), bad);
    auto r = load_sfx_trims();
    EXPECT_TRUE(r->items.empty() && r->files.empty()) << bad;
    EXPECT_TRUE(fs::exists(data() / "sfx_trims.json.bad")) << bad;
    fs::remove(data() / "sfx_trims.json.bad");
  }
}

TEST_F(Trims, SavedForm) {
  ASSERT_TRUE(save_sfx_trims({}));
  EXPECT_EQ(get(file()), R"({"folders":[],"items":{},"files":[],"off":[]})");
  TrimDb db;
  db.folders = {"D:\\SFX"};
  // The fields run size, mtime, out, lead, tail, dur, err. In the file, out is left out when there
  // is no copy and err when it is false, while zero times are still written.
  db.items["d:\\sfx\\a.wav"] = {10, 20, std::nullopt, 0, 0, 1.5, false};
  db.items["d:\\sfx\\b.wav"] = {10, 20, std::string("E:\\copy.wav"), 0.1, 0.5, 1.0, false};
  db.items["d:\\sfx\\c.wav"] = {0, 0, std::nullopt, 0, 0, 0, true};
  ASSERT_TRUE(update_sfx_trims([&](TrimDb& d) { d = db; }));
  EXPECT_EQ(get(file()), R"({"folders":["D:\\SFX"],"items":{"d:\\sfx\\a.wav":{"size":10,"mtime":20,"lead":0.0,"tail":0.0,"dur":1.5},)"
                         R"("d:\\sfx\\b.wav":{"size":10,"mtime":20,"out":"E:\\copy.wav","lead":0.1,"tail":0.5,"dur":1.0},)"
                         R"("d:\\sfx\\c.wav":{"size":0,"mtime":0,"lead":0.0,"tail":0.0,"dur":0.0,"err":true}},"files":[],"off":[]})");
  EXPECT_EQ(*load_sfx_trims(), db);
}

TEST_F(Trims, CurrentEntries) {
  // The copy has to exist on disk, because current_trim checks for it.
  const fs::path copy = root() / "copy.wav";
  put(copy, "RIFF");
  TrimDb db;
  db.folders = {"d:\\sfx\\"};
  db.files = {"e:\\one.wav"};
  db.off = {"d:\\sfx\\off.wav"};
  // Four sounds share one record, so the different answers below come from the folders, files and
  // off lists alone.
  for (const char* k : {"d:\\sfx\\a.wav", "e:\\one.wav", "d:\\sfx\\off.wav", "f:\\other.wav"})
    db.items[k] = {10, 20, copy.string(), 0.1, 0.2, 1.0, false};
  db.items["d:\\sfx\\plain.wav"] = {10, 20, std::nullopt, 0, 0, 2.0, false};
  db.items["d:\\sfx\\gone.wav"] = {10, 20, (root() / "gone.wav").string(), 0, 0, 2.0, false};
  // Both failure flags are set; such an entry gives no hit although its signature matches and its
  // folder is listed.
  db.items["d:\\sfx\\unwritten.wav"] = {10, 20, std::nullopt, 0, 0, 2.0, true, true};
  std::vector<std::string> folder_keys{path_key(db.folders[0])};
  const paths::FileSignature sig{10, 20};
  // The signature passed in stands for the sound's present state on disk; a differing size or
  // mtime makes the entry stale.
  auto hit = [&](const char* k, paths::FileSignature s) { return current_trim(db, folder_keys, k, s); };
  ASSERT_TRUE(hit("d:\\sfx\\a.wav", sig));
  EXPECT_TRUE(hit("d:\\sfx\\a.wav", sig)->copy_exists);
  // No listed folder holds this sound; its own line in files is enough.
  EXPECT_TRUE(hit("e:\\one.wav", sig));
  // The off list wins over the folder that contains the sound.
  EXPECT_FALSE(hit("d:\\sfx\\off.wav", sig));
  EXPECT_FALSE(hit("f:\\other.wav", sig));
  EXPECT_FALSE(hit("d:\\sfx\\a.wav", {11, 20}));
  EXPECT_FALSE(hit("d:\\sfx\\gone.wav", sig));
  EXPECT_FALSE(hit("d:\\sfx\\unwritten.wav", sig));
  ASSERT_TRUE(hit("d:\\sfx\\plain.wav", sig));
  // A sound with nothing to cut is still a hit, so callers must look at copy_exists before using a
  // copy.
  EXPECT_FALSE(hit("d:\\sfx\\plain.wav", sig)->copy_exists);
}

TEST(TrimPaths, CopyFolders) {
  const std::string E = "E:\\Ex";
  // The second source lies inside the first. The deepest match gives the top folder, so
  // Big\boom.wav goes to Hits/Big and not SFX/Hits/Big.
  const std::vector<std::string> sources{"D:\\SFX", "D:\\SFX\\Hits\\"};
  struct C {
    std::vector<std::string> sources;
    const char* file;
    const char* folder;
  };
  // A sound outside the sources goes under the name of its own parent folder. A drive root has no
  // name to use, so a fixed one stands in. Either slash separates parts.
  for (const C& c : std::vector<C>{{sources, "D:\\SFX\\Whoosh\\air.wav", "SFX/Whoosh"},
                                   {sources, "D:\\SFX\\Hits\\Big\\boom.wav", "Hits/Big"},
                                   {sources, "D:\\SFX\\Hits\\tick.wav", "Hits"},
                                   {sources, "C:\\Temp\\Stuff\\beep.wav", "Stuff"},
                                   {{"D:\\SFX\\"}, "D:\\SFX\\a.wav", "SFX"},
                                   {{"D:\\"}, "D:\\a.wav", "Звуки"},
                                   {{"d:/sfx"}, "d:\\sfx\\Hits\\boom.wav", "sfx/Hits"},
                                   {{"/home/u/SFX"}, "/home/u/SFX/Rain/a.wav", "SFX/Rain"},
                                   // A folder whose name differs in letter case is another one.
                                   {{"d:/sfx"}, "D:\\SFX\\Hits\\boom.wav", "Hits"},
                                   {{"/home/u/SFX"}, "/home/u/sfx/Rain/a.wav", "Rain"}}) {
    fs::path want = fs::path(E) / "Обрезанные звуки";
    for (auto& part : std::vector<std::string>{c.folder}) {
      std::string_view rest = part;
      // Adds the expected folder part by part, so the comparison does not depend on the platform's
      // separator. "SFX/Whoosh" gives [0,3) and [4,10); then at becomes 11 and the loop ends.
      for (std::size_t at = 0; at <= rest.size();) {
        auto end = rest.find('/', at);
        if (end == std::string_view::npos) end = rest.size();
        want /= std::string(rest.substr(at, end - at));
        at = end + 1;
      }
    }
    EXPECT_EQ(trimmed_copy_path(c.sources, E, c.file), want) << c.file;
  }
}

TEST(TrimPaths, CopyNames) {
  TrimDb db;
  paths::UsedNames claimed = claimed_copies(db);
  const fs::path dir = "/e/copies";
  EXPECT_EQ(choose_copy_path(claimed, dir, "/d/a/kick.mp3", "\\d\\a\\kick.mp3"), dir / "kick.wav");
  // The mp3 has already claimed kick.wav, and a copy drops the source's extension, so the second
  // sound gets a number. The clash comes from the claims: this test writes no file.
  EXPECT_EQ(choose_copy_path(claimed, dir, "/d/a/kick.wav", "\\d\\a\\kick.wav"), dir / "kick (2).wav");
  // The saved store claims the copy again for its own source.
  db.items["\\d\\a\\kick.mp3"] = {1, 1, std::string("/e/copies/kick.wav"), 0, 0, 1, false};
  // Claims rebuilt from the store remember their owner. Without that, trimming the same sound
  // again would move on to a new numbered copy.
  paths::UsedNames again = claimed_copies(db);
  EXPECT_EQ(choose_copy_path(again, dir, "/d/a/kick.mp3", "\\d\\a\\kick.mp3"), dir / "kick.wav");
  // A WAV in the copies folder is never its own copy.
  EXPECT_EQ(choose_copy_path(again, dir, dir / "x.wav", path_key(dir / "x.wav")), dir / "x (2).wav");
}

}  // namespace
}  // namespace tw::library
