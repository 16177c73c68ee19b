/*
 * Checks the JSON form of user presets, first as pure text and then through the file
 * my_presets.json and the folder list in config.json. The text tests turn one sample record into
 * variants and feed them to presets_from_json. The file tests change the list through the public
 * calls and read it back with load_my_presets, or compare raw bytes where a failure must leave the
 * file alone. Read and write failures are injected through store::set_faults and a file size
 * limit, and both must be lifted before the file is inspected.
 */
#include "effects/presets.h"

#include "core/config.h"
#include "core/store.h"
#include "fixture.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace tw::effects {
namespace {

using test::TempHome;

// One bare object, without the array brackets. with() edits it as text, so the values here must
// stay flat: no nested objects or arrays, and no escaped quotes or commas outside quotes.
constexpr const char* kFull =
    R"({"id":"preset_1","name":"N","description":"D","folder":"F","preset_type":"effects",)"
    R"("code":"C","created_at":"2024-01-02","installed":false,"use_count":3,"last_used_ts":9})";

// The key must exist in kFull, since a failed find is not handled. Example: "use_count:-1" splits
// at the first colon, finds "use_count": and replaces the 3 after it with -1.
std::string with(std::string_view change) {
  // kFull with one member replaced or removed: change is `key` (removed) or `key:value`.
  std::string s = kFull;
  auto colon = change.find(':');
  std::string key = "\"" + std::string(change.substr(0, colon)) + "\":";
  auto at = s.find(key);
  auto end = s.find_first_of(",}", at + key.size());
  // A quoted value ends one past its closing quote, so a comma or brace inside the quotes does not
  // cut it short.
  if (s[at + key.size()] == '"') end = s.find('"', at + key.size() + 1) + 1;
  if (colon == std::string_view::npos) {
    // The comma after the member goes with it.
    s.erase(at, end - at + (s[end] == ',' ? 1 : 0));
    // The last member has no comma after it: removing last_used_ts leaves `,}` at the end, and the
    // comma before the brace is dropped here.
    if (s[s.size() - 2] == ',') s.erase(s.size() - 2, 1);
  } else {
    s.replace(at + key.size(), end - at - key.size(), change.substr(colon + 1));
  }
  return "[" + s + "]";
}

TEST(PresetRecords, StrictReading) {
  struct Case {
    const char* change;
    bool readable;
  };
  // The first ten cases remove a member: four may be absent, six may not. A null does not count as
  // absent, and 1.0 is refused where an integer is expected. The number limits are those of
  // unsigned 32 and 64 bits: 4294967295 passes, 4294967296 fails.
  const Case cases[] = {
      {"description", true}, {"installed", true},     {"use_count", true},
      {"last_used_ts", true}, {"id", false},          {"name", false},
      {"folder", false},      {"preset_type", false}, {"code", false},
      {"created_at", false},  {"folder:null", false}, {"installed:null", false},
      {"use_count:-1", false}, {"use_count:1.0", false}, {"use_count:4294967296", false},
      {"use_count:4294967295", true}, {"last_used_ts:18446744073709551615", true},
      {"last_used_ts:18446744073709551616", false}, {"name:5", false},
  };
  for (auto& c : cases) {
    auto r = presets_from_json(with(c.change));
    EXPECT_EQ(r.has_value(), c.readable) << c.change << " " << with(c.change);
  }
  // An unknown member such as "extra" is ignored, even with an array as its value. An absent
  // installed means true, unlike the zero and empty defaults of the others.
  auto defaults = presets_from_json(
      R"([{"id":"a","name":"n","folder":"","preset_type":"t","code":"c","created_at":"d","extra":[1]}])");
  ASSERT_TRUE(defaults);
  EXPECT_EQ((*defaults)[0].description, "");
  EXPECT_TRUE((*defaults)[0].installed);
  EXPECT_EQ((*defaults)[0].use_count, 0u);
  EXPECT_EQ((*defaults)[0].last_used_ts, 0u);

  // Text after the array, a repeated member and a byte order mark each fail the whole read; white
  // space around the array does not.
  EXPECT_FALSE(presets_from_json(std::string("[") + kFull + "] x"));
  EXPECT_FALSE(presets_from_json(R"([{"id":"a","id":"b","name":"n","folder":"","preset_type":"t","code":"c","created_at":"d"}])"));
  EXPECT_TRUE(presets_from_json(" [] \n"));
  EXPECT_FALSE(presets_from_json("\xEF\xBB\xBF[]"));
  EXPECT_FALSE(presets_from_json("[\"\xff\"]"));
}

TEST(PresetRecords, IndentedForm) {
  EXPECT_EQ(presets_to_json({}), "[]");
  auto one = presets_from_json(std::string("[") + kFull + "]");
  ASSERT_TRUE(one);
  (*one)[0].name = "Свечение \"мягкое\"\n";
  // The same record is passed twice to show the separator between objects. Cyrillic stays as plain
  // UTF-8, while quotes and the line break are escaped, and no line break follows the last
  // bracket.
  EXPECT_EQ(presets_to_json({(*one)[0], (*one)[0]}),
            "[\n  {\n    \"id\": \"preset_1\",\n    \"name\": \"Свечение \\\"мягкое\\\"\\n\",\n"
            "    \"description\": \"D\",\n    \"folder\": \"F\",\n    \"preset_type\": \"effects\",\n"
            "    \"code\": \"C\",\n    \"created_at\": \"2024-01-02\",\n    \"installed\": false,\n"
            "    \"use_count\": 3,\n    \"last_used_ts\": 9\n  },\n  {\n    \"id\": \"preset_1\",\n"
            "    \"name\": \"Свечение \\\"мягкое\\\"\\n\",\n    \"description\": \"D\",\n"
            "    \"folder\": \"F\",\n    \"preset_type\": \"effects\",\n    \"code\": \"C\",\n"
            "    \"created_at\": \"2024-01-02\",\n    \"installed\": false,\n    \"use_count\": 3,\n"
            "    \"last_used_ts\": 9\n  }\n]");
  auto back = presets_from_json(presets_to_json(*one));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *one);
}

class Presets : public TempHome {
 protected:
  // An injected fault outlives the test body, and a failed ASSERT leaves the body early, so the
  // fault is cleared here before the next test runs.
  void TearDown() override {
    store::set_faults(std::nullopt);
    TempHome::TearDown();
  }
  fs::path file() const { return data() / "my_presets.json"; }
};

TEST_F(Presets, WithoutAFileTheListIsEmptyAndAnyWriteCreatesIt) {
  EXPECT_TRUE(load_my_presets().empty());
  // An id that matches nothing is still a success, and the list is written back regardless, which
  // creates the file.
  ASSERT_TRUE(log_preset_use("nothing"));
  EXPECT_EQ(get(file()), "[]");
}

TEST_F(Presets, SaveUpdateRenameUseDelete) {
  auto a = save_my_preset("", "", "", "effects", "");
  ASSERT_TRUE(a);
  auto b = save_my_preset("B", "d", "F", "titles", "{ Tools = {} }");
  ASSERT_TRUE(b);
  EXPECT_TRUE(a->starts_with("preset_"));
  // The digits after the seven characters of "preset_" are compared as numbers. They must grow
  // strictly, even for two saves made one right after the other.
  EXPECT_GT(std::stoll(b->substr(7)), std::stoll(a->substr(7)));
  auto l = load_my_presets();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].name, "");
  EXPECT_TRUE(l[0].installed);
  EXPECT_EQ(l[0].created_at, utc_date(now_ms() / 1000));

  ASSERT_TRUE(update_my_preset(*b, "B2", "d2", "G", "   ", ""));
  l = load_my_presets();
  EXPECT_EQ(l[1].name, "B2");
  EXPECT_EQ(l[1].folder, "G");
  EXPECT_EQ(l[1].code, "{ Tools = {} }");   // blank code keeps the old one
  EXPECT_EQ(l[1].preset_type, "titles");
  // Blankness decides only whether the code is replaced; text that is not blank is stored with its
  // outer spaces.
  ASSERT_TRUE(update_my_preset(*b, "B2", "d2", "G", "  new  ", "generators"));
  l = load_my_presets();
  EXPECT_EQ(l[1].code, "  new  ");
  EXPECT_EQ(l[1].preset_type, "generators");
  // Updating an unknown id succeeds and changes no record.
  ASSERT_TRUE(update_my_preset("unknown", "x", "x", "x", "x", "x"));
  EXPECT_EQ(load_my_presets(), l);

  ASSERT_TRUE(rename_my_preset(*b, "B3", "d3", ""));
  ASSERT_TRUE(log_preset_use(*b));
  ASSERT_TRUE(log_preset_use(*b));
  l = load_my_presets();
  EXPECT_EQ(l[1].name, "B3");
  EXPECT_EQ(l[1].folder, "");
  EXPECT_EQ(l[1].use_count, 2u);
  // last_used_ts is in seconds, while now_ms() is in milliseconds; the tolerance covers the time
  // the test itself takes.
  EXPECT_NEAR(double(l[1].last_used_ts), double(now_ms() / 1000), 2.0);

  ASSERT_TRUE(delete_my_preset(*a));
  l = load_my_presets();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].id, *b);
}

TEST_F(Presets, SharedIdsFirstIsChangedAllAreDeleted) {
  std::vector<MyPreset> l(3);
  for (int i = 0; i < 3; ++i) {
    l[i].id = i < 2 ? "same" : "other";
    l[i].name = "n" + std::to_string(i);
  }
  ASSERT_TRUE(save_my_presets(l));
  ASSERT_TRUE(set_custom_preset_installed("same", false));
  auto got = load_my_presets();
  EXPECT_FALSE(got[0].installed);
  EXPECT_TRUE(got[1].installed);
  // Unlike log_preset_use and update_my_preset, this call reports an unknown id as an error.
  EXPECT_EQ(set_custom_preset_installed("missing", false).error(), "Пресет не найден");
  ASSERT_TRUE(delete_my_preset("same"));
  got = load_my_presets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, "other");
}

TEST_F(Presets, AnUnreadableFileIsKeptAsideBeforeAWrite) {
  // One null folder makes the whole list unreadable. Loading alone already puts the old bytes into
  // the .bad file, before any write is asked for.
  put(file(), R"([{"id":"a","name":"n","folder":null}])");
  EXPECT_TRUE(load_my_presets().empty());
  EXPECT_EQ(get(data() / "my_presets.json.bad"), R"([{"id":"a","name":"n","folder":null}])");
  ASSERT_TRUE(save_my_preset("x", "", "", "effects", "c"));
  EXPECT_EQ(load_my_presets().size(), 1u);
  EXPECT_TRUE(fs::exists(data() / "my_presets.json.bad"));
}

TEST_F(Presets, AFileThatCannotBeReadIsNeverWrittenOver) {
  ASSERT_TRUE(save_my_preset("one", "", "", "effects", "c"));
  ASSERT_TRUE(save_my_preset("two", "", "", "effects", "c"));
  std::string before = get(file());
  // Permission denied for a reader that is not root: the next write must not replace the file.
  store::set_faults(store::Faults{file(), EACCES, 0});
  // The fault holds the path, the error for reading and the error for moving aside, where 0 lets
  // the move succeed. The load therefore returns an empty list and leaves both presets in the .bad
  // file.
  EXPECT_TRUE(load_my_presets().empty());
  store::set_faults(std::nullopt);
  EXPECT_EQ(get(data() / "my_presets.json.bad"), before);
  ASSERT_TRUE(save_my_preset("three", "", "", "effects", "c"));
  // The list started again from nothing, so it holds "three" alone, and the readable new file does
  // not replace the .bad copy.
  EXPECT_EQ(load_my_presets().size(), 1u);
  EXPECT_EQ(get(data() / "my_presets.json.bad"), before);

  // When it cannot be moved aside either, every change fails and the file stays as it was.
  before = get(file());
  store::set_faults(store::Faults{file(), EIO, EPERM});
  // Without the fault this call would succeed for an unknown id; here it must fail, because
  // writing an empty list would lose the stored preset.
  EXPECT_FALSE(log_preset_use("x"));
  EXPECT_FALSE(save_my_preset("four", "", "", "effects", "c"));
  store::set_faults(std::nullopt);
  EXPECT_EQ(get(file()), before);
}

TEST_F(Presets, UseCountStopsAtItsLargestValue) {
  std::vector<MyPreset> l(1);
  l[0].id = "p";
  l[0].use_count = 4294967294u;
  ASSERT_TRUE(save_my_presets(l));
  // The first use goes from 4294967294 to 4294967295; the second stays there instead of wrapping
  // to 0.
  ASSERT_TRUE(log_preset_use("p"));
  ASSERT_TRUE(log_preset_use("p"));
  EXPECT_EQ(load_my_presets()[0].use_count, 4294967295u);
}

TEST_F(Presets, AFailedWriteIsReportedAndTheFileStays) {
  ASSERT_TRUE(save_my_preset("keep", "", "", "effects", "c"));
  std::string before = get(file());
  {
    // The list takes more than 16 bytes, so writing it fails. The inner block ends the limit
    // before the file is compared.
    tw::test::FileSizeLimit full(16);  // a full disk
    auto r = save_my_preset("lost", "", "", "effects", "c");
    EXPECT_FALSE(r);
    // No preset has this id, but the list is written anyway, so the failed write shows here too.
    EXPECT_FALSE(delete_my_preset("anything"));
  }
  EXPECT_EQ(get(file()), before);
}

TEST_F(Presets, Folders) {
  ASSERT_TRUE(create_preset_folder("A"));
  ASSERT_TRUE(create_preset_folder("a"));
  auto stamp = fs::last_write_time(data() / "config.json");
  ASSERT_TRUE(create_preset_folder("A"));
  // Creating a folder that exists succeeds without touching config.json, which the unchanged write
  // time shows. Names differ by case, so "A" and "a" are two folders.
  EXPECT_EQ(fs::last_write_time(data() / "config.json"), stamp);
  EXPECT_EQ(get_preset_folders(), (std::vector<std::string>{"A", "a"}));

  std::vector<MyPreset> l(3);
  l[0].id = "1"; l[0].folder = "A";
  l[1].id = "2"; l[1].folder = "a";
  l[2].id = "3"; l[2].folder = "B";
  ASSERT_TRUE(save_my_presets(l));
  // Deleting a folder also deletes the presets whose folder is exactly that name: preset 1 goes,
  // preset 2 in "a" stays. "B" was never created, so it is not listed, yet its preset is kept.
  ASSERT_TRUE(delete_preset_folder("A"));
  EXPECT_EQ(get_preset_folders(), (std::vector<std::string>{"a"}));
  auto got = load_my_presets();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "2");
  EXPECT_EQ(got[1].id, "3");
}

}  // namespace
}  // namespace tw::effects
