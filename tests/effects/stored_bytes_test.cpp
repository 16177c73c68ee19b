// The exact bytes of my_presets.json and of the catalogue reply for a set of calls, as the
// program has always written them: a change of the reader or writer must leave every byte in place.
#include "effects/catalogue.h"
#include "effects/effects.h"
#include "effects/presets.h"

#include "fixture.h"

#include <gtest/gtest.h>

namespace tw::effects {
namespace {

class StoredBytes : public test::TempHome {};

// The calls build on each other: every expected text is the previous file with the latest changes
// applied, so a new call in the middle alters the texts after it.
TEST_F(StoredBytes, PresetsFileAfterEachCall) {
  ASSERT_TRUE(save_my_presets({}));
  EXPECT_EQ(get(data() / "my_presets.json"), "[]");

  std::vector<MyPreset> l(3);
  // The values are given by position, in the order the members have in the file. This record
  // carries the largest 32-bit and 64-bit counts, which must be printed digit for digit and not
  // through a floating-point number.
  l[0] = MyPreset{"preset_1700000000000", "Свечение \"мягкое\"\n", "", "Папка", "effects",
                  "{\n\tTools = ordered() {\\}\n}", "2023-11-14", true, 4294967295u,
                  18446744073709551615ull};
  l[1] = MyPreset{"preset_2", "", "d\x02", "", "titles", "", "1970-01-01", false, 0, 0};
  l[2] = MyPreset{"preset_3", "n3", "", "Папка", "generators", "c", "2024-02-29", true, 7, 1700000000};
  ASSERT_TRUE(save_my_presets(l));
  EXPECT_EQ(get(data() / "my_presets.json"), R"~([
  {
    "id": "preset_1700000000000",
    "name": "Свечение \"мягкое\"\n",
    "description": "",
    "folder": "Папка",
    "preset_type": "effects",
    "code": "{\n\tTools = ordered() {\\}\n}",
    "created_at": "2023-11-14",
    "installed": true,
    "use_count": 4294967295,
    "last_used_ts": 18446744073709551615
  },
  {
    "id": "preset_2",
    "name": "",
    "description": "d\u0002",
    "folder": "",
    "preset_type": "titles",
    "code": "",
    "created_at": "1970-01-01",
    "installed": false,
    "use_count": 0,
    "last_used_ts": 0
  },
  {
    "id": "preset_3",
    "name": "n3",
    "description": "",
    "folder": "Папка",
    "preset_type": "generators",
    "code": "c",
    "created_at": "2024-02-29",
    "installed": true,
    "use_count": 7,
    "last_used_ts": 1700000000
  }
])~");

  ASSERT_TRUE(set_custom_preset_installed("preset_2", true));
  // This record moves out of the first folder, which decides what the folder deletion further down
  // removes.
  ASSERT_TRUE(rename_my_preset("preset_3", "n3b", "desc", "Другая"));
  // The type of three spaces is blank and keeps "effects", while the code is stored with its
  // spaces.
  ASSERT_TRUE(update_my_preset("preset_1700000000000", "N", "D", "Папка", "  code  ", "   "));
  // The edited records keep their place in the list, their creation date and their use counts;
  // editing does not count as a use.
  EXPECT_EQ(get(data() / "my_presets.json"), R"~([
  {
    "id": "preset_1700000000000",
    "name": "N",
    "description": "D",
    "folder": "Папка",
    "preset_type": "effects",
    "code": "  code  ",
    "created_at": "2023-11-14",
    "installed": true,
    "use_count": 4294967295,
    "last_used_ts": 18446744073709551615
  },
  {
    "id": "preset_2",
    "name": "",
    "description": "d\u0002",
    "folder": "",
    "preset_type": "titles",
    "code": "",
    "created_at": "1970-01-01",
    "installed": true,
    "use_count": 0,
    "last_used_ts": 0
  },
  {
    "id": "preset_3",
    "name": "n3b",
    "description": "desc",
    "folder": "Другая",
    "preset_type": "generators",
    "code": "c",
    "created_at": "2024-02-29",
    "installed": true,
    "use_count": 7,
    "last_used_ts": 1700000000
  }
])~");

  // The folder was never created in the configuration, yet the call succeeds and removes the one
  // preset still in it. preset_3 was renamed into another folder and stays.
  ASSERT_TRUE(delete_preset_folder("Папка"));
  EXPECT_EQ(get(data() / "my_presets.json"), R"~([
  {
    "id": "preset_2",
    "name": "",
    "description": "d\u0002",
    "folder": "",
    "preset_type": "titles",
    "code": "",
    "created_at": "1970-01-01",
    "installed": true,
    "use_count": 0,
    "last_used_ts": 0
  },
  {
    "id": "preset_3",
    "name": "n3b",
    "description": "desc",
    "folder": "Другая",
    "preset_type": "generators",
    "code": "c",
    "created_at": "2024-02-29",
    "installed": true,
    "use_count": 7,
    "last_used_ts": 1700000000
  }
])~");
}

TEST_F(StoredBytes, CatalogueReplyInBothOrders) {
  // The input bends the form on purpose. A single object as controls becomes a list of one, a
  // string becomes null, and an empty list stays empty. In "writes" the value is given twice and
  // the last one, 2, wins. The numbers test the limits of a 32-bit float: 16777217 is 2^24 + 1 and
  // becomes 16777216, and 1e39 is too large to be held.
  put(data() / "effects_cache.json", R"([
      {"id":"glow","name_ui":"Свечение","category":"light","preview":"glow.mp4","description":"d\"q",
       "is_new":true,"effect_type":"effects","lua_setting":"x\\y","score":5,"controls":[
        {"id":"sz","label":"Size","type":"slider","min":-1,"max":1e39,"step":0.1,"default":0.5,"unit":"px",
         "options":["a","б"],"icons":["up"],"r":"R","g":"G","b":"B","multiline":true,"placeholder":"p","styleId":"st",
         "writes":[[{"id":"x","value":1.5},{"id":"y","value":"t","value":2}]]},
        {"label":"Only","min":3,"max":16777217,"step":1e-8,"default":-0.0}]},
      {"id":"b","controls":{"label":"one"}},
      {"id":"a","name_ui":"beta","controls":"x"},
      {"id":"c","controls":[]}
    ])");
  // Entries "a" and "c" have no statistics and so get a score of 0.0. decay_days is the 7 used in
  // the score below.
  put(data() / "sfx_stats.json",
      R"({"stats":{"glow":{"score":3,"last_used":1699990000},"b":{"score":1.5,"last_used":1600000000}},)"
      R"("ai_config":{"hover":1,"play_short":2,"play_long":3,"drag":8,"favorite":20,"apply":15,"copy":10,"decay_days":7}})");
  // The last argument is the current time in seconds, passed in so that the scores do not depend
  // on the clock.
  auto by_name = library(data() / "effects_cache.json", false, data() / "sfx_stats.json", 1700000000);
  ASSERT_TRUE(by_name);
  // The order b, a, c, glow fits sorting by name with the id in place of a missing one: "b",
  // "beta", "c", then the Cyrillic name. The scores stay 0.0 in this mode, even for entries with
  // statistics. An infinite max is written as null, 0.1 shows its float value 0.10000000149011612,
  // and the minus sign of -0.0 is kept. Absent options and icons are null, while absent writes,
  // multiline, placeholder and styleId are left out.
  EXPECT_EQ(catalogue_reply(*by_name), R"~([{"id":"b","name_ui":null,"category":null,"preview":null,"description":null,"is_new":false,"effect_type":null,"lua_setting":null,"controls":[{"id":"","label":"one","type":null,"options":null,"icons":null,"min":0.0,"max":0.0,"step":0.0,"default":0.0,"r":null,"g":null,"b":null}],"score":0.0},{"id":"a","name_ui":"beta","category":null,"preview":null,"description":null,"is_new":false,"effect_type":null,"lua_setting":null,"controls":null,"score":0.0},{"id":"c","name_ui":null,"category":null,"preview":null,"description":null,"is_new":false,"effect_type":null,"lua_setting":null,"controls":[],"score":0.0},{"id":"glow","name_ui":"Свечение","category":"light","preview":"glow.mp4","description":"d\"q","is_new":true,"effect_type":"effects","lua_setting":"x\\y","controls":[{"id":"sz","label":"Size","type":"slider","options":["a","б"],"icons":["up"],"writes":[[{"id":"x","value":1.5},{"id":"y","value":2}]],"min":-1.0,"max":null,"step":0.10000000149011612,"default":0.5,"r":"R","g":"G","b":"B","multiline":true,"placeholder":"p","styleId":"st"},{"id":"","label":"Only","type":null,"options":null,"icons":null,"min":3.0,"max":16777216.0,"step":9.99999993922529e-9,"default":-0.0,"r":null,"g":null,"b":null}],"score":0.0}])~");
  auto by_use = library(data() / "effects_cache.json", true, data() / "sfx_stats.json", 1700000000);
  ASSERT_TRUE(by_use);
  // The scores match ln(1 + score) * exp(-days / 7). For glow, 10000 seconds are about 0.116 days:
  // ln 4 = 1.3863 times 0.9836 gives 1.3636. For b, about 1157 days shrink ln 2.5 to 1.4e-72,
  // which is still above zero and keeps it ahead of a and c.
  EXPECT_EQ(catalogue_reply(*by_use), R"~([{"id":"glow","name_ui":"Свечение","category":"light","preview":"glow.mp4","description":"d\"q","is_new":true,"effect_type":"effects","lua_setting":"x\\y","controls":[{"id":"sz","label":"Size","type":"slider","options":["a","б"],"icons":["up"],"writes":[[{"id":"x","value":1.5},{"id":"y","value":2}]],"min":-1.0,"max":null,"step":0.10000000149011612,"default":0.5,"r":"R","g":"G","b":"B","multiline":true,"placeholder":"p","styleId":"st"},{"id":"","label":"Only","type":null,"options":null,"icons":null,"min":3.0,"max":16777216.0,"step":9.99999993922529e-9,"default":-0.0,"r":null,"g":null,"b":null}],"score":1.363561284076113},{"id":"b","name_ui":null,"category":null,"preview":null,"description":null,"is_new":false,"effect_type":null,"lua_setting":null,"controls":[{"id":"","label":"one","type":null,"options":null,"icons":null,"min":0.0,"max":0.0,"step":0.0,"default":0.0,"r":null,"g":null,"b":null}],"score":1.4258808739031172e-72},{"id":"a","name_ui":"beta","category":null,"preview":null,"description":null,"is_new":false,"effect_type":null,"lua_setting":null,"controls":null,"score":0.0},{"id":"c","name_ui":null,"category":null,"preview":null,"description":null,"is_new":false,"effect_type":null,"lua_setting":null,"controls":[],"score":0.0}])~");
}

}  // namespace
}  // namespace tw::effects
