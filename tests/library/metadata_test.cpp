/*
 * Saves and loads the folders, tags and names a user gives to sounds and music, and checks both
 * the values and the exact text on disk. Sounds have a current file and an older layout that is
 * read while the current one is absent; with neither usable, a seed is given. Music starts empty.
 * Loading writes neither the seed nor the converted data, so a new file appears only with a save.
 */
#include "library/metadata.h"

#include "fixture.h"

namespace tw::library {
namespace {

using test::get;
using test::put;

// The paths of the current sound file, the older sound file and the music file; tests write to
// them directly to set up a state.
class Metadata : public test::Home {
 protected:
  fs::path v2() const { return data() / "sfx_data_v2.json"; }
  fs::path tags() const { return data() / "sfx_tags.json"; }
  fs::path music() const { return data() / "music_data.json"; }
};

TEST_F(Metadata, StartsSeededForSoundsAndEmptyForMusic) {
  EXPECT_EQ(*load_metadata(Section::sfx), seeded_metadata());
  EXPECT_EQ(*load_metadata(Section::music), SfxMetadata{});
  // Looking must not create files: the seed is given again on each load until something is saved.
  EXPECT_FALSE(fs::exists(v2()) || fs::exists(music()));
  EXPECT_EQ(seeded_metadata().folders.at(0).name, "Избранное");
  EXPECT_EQ(seeded_metadata().tags.size(), 2u);
}

TEST_F(Metadata, OlderLayoutIsConvertedOnEveryLoadUntilTheFirstSave) {
  const std::string old = R"({"categories":[{"name":"Удары","color":"#f00","icon":"💥"}],"associations":{"a.wav":["Удары"]}})";
  put(tags(), old);
  // The second round shows that the first load left the older file able to be converted again.
  for (int i = 0; i < 2; ++i) {
    auto m = load_metadata(Section::sfx);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->folders.at(0).name, "Удары");
    EXPECT_EQ(m->folder_associations.at("a.wav"), (std::vector<std::string>{"Удары"}));
    EXPECT_TRUE(m->tags.empty());
  }
  EXPECT_EQ(get(tags()), old);
  EXPECT_FALSE(fs::exists(v2()));
  // An older file without associations, or with a category without its icon: the seed.
  for (const char* bad : {R"({"categories":[]})", R"({"categories":[{"name":"n","color":"c"}],"associations":{}})"}) {
    put(tags(), bad);
    EXPECT_EQ(*load_metadata(Section::sfx), seeded_metadata()) << bad;
  }
  // Once sfx_data_v2.json is there, the older file is not read.
  ASSERT_TRUE(save_metadata({}, Section::sfx));
  // Empty is not the seed, which the unusable older file would give if it were still read.
  EXPECT_EQ(*load_metadata(Section::sfx), SfxMetadata{});
}

TEST_F(Metadata, SavedTextForm) {
  ASSERT_TRUE(save_metadata({}, Section::music));
  EXPECT_EQ(get(music()),
            "{\n  \"folders\": [],\n  \"tags\": [],\n  \"folder_associations\": {},\n  \"tag_associations\": {},\n"
            "  \"kind_hidden\": [],\n  \"kind_overrides\": {},\n  \"disk_covers\": {},\n  \"names\": {}\n}");
  SfxMetadata m;
  // The first folder has an empty cover and the second a set one, to show that an empty cover is
  // left out of the text.
  m.folders = {{"Избранное", "#ffffff", "⭐", ""}, {"Кино", "#fff", "📁", "img:1718.jpg"}};
  m.names["hits/boom.wav"] = "Большой «бум»";
  ASSERT_TRUE(save_metadata(m, Section::music));
  const std::string text = get(music());
  EXPECT_NE(text.find("      \"icon\": \"⭐\"\n    },"), std::string::npos) << text;  // no empty cover
  EXPECT_NE(text.find("\"cover\": \"img:1718.jpg\""), std::string::npos);
  EXPECT_NE(text.find("\"hits/boom.wav\": \"Большой «бум»\""), std::string::npos);
  EXPECT_EQ(*load_metadata(Section::music), m);
}

TEST_F(Metadata, ADamagedFileShowsEmptyAndIsKeptAside) {
  // A valid older layout beside it, which the damaged file still hides.
  put(tags(), R"({"categories":[{"name":"Удары","color":"#f00","icon":"💥"}],"associations":{"a.wav":["Удары"]}})");
  // An empty file, null where a list belongs, and a key given twice all count as damaged.
  for (const char* bad : {"", R"({"tags":null})", R"({"folders":[],"folders":[]})"}) {
    put(v2(), bad);
    EXPECT_EQ(*load_metadata(Section::sfx), SfxMetadata{}) << bad;
    EXPECT_EQ(get(data() / "sfx_data_v2.json.bad"), bad);
    // Still empty, neither the seed nor the older layout: the damage must not bring old data back.
    EXPECT_EQ(*load_metadata(Section::sfx), SfxMetadata{}) << bad;  // and from then on
    // Removed so that the next round checks the copy it made itself.
    fs::remove(data() / "sfx_data_v2.json.bad");
  }
  // Unknown keys are read past and dropped by the next save; a compact text loads as well.
  put(music(), R"({"folders":[{"name":"a","color":"b","icon":"c","x":1}],"later":true})");
  auto m = load_metadata(Section::music);
  ASSERT_TRUE(m);
  ASSERT_TRUE(save_metadata(*m, Section::music));
  EXPECT_EQ(get(music()).find("later"), std::string::npos);
}

}  // namespace
}  // namespace tw::library
