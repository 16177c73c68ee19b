// The preview service's replies copied into an item: the facts of "basic" with their defaults and
// odd types, the scrub and loop sheets (objects, arrays, refused forms), the view's text.
#include "footage/media/records.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::footage;

namespace {

// The parsed document is a temporary, so the object is returned by value. The parse result is
// dereferenced unchecked: callers must pass valid JSON whose root is an object.
json::object obj(std::string_view text) { return json::parse(text)->as_object(); }

}  // namespace

TEST(FootMediaRecords, BasicFacts) {
  struct Case {
    const char* reply;
    // A plain function pointer, so the lambda of a row can capture nothing and judges the item
    // alone.
    void (*check)(const FootItem&);
  } cases[] = {
      {R"({"ok":true,"still":true})",
       [](const FootItem& it) {
         EXPECT_TRUE(it.still && it.ready);
         EXPECT_EQ(it.w + it.h, 0u);
         // The loop below sets fps to 30 first, so 0 here proves that a key the reply lacks puts
         // the default back instead of keeping the earlier value. The same goes for the poster.
         EXPECT_EQ(it.fps + it.dur, 0.0);
         EXPECT_TRUE(it.poster.empty() && it.sprite.empty() && it.preview.empty());
       }},
      {R"({"ok":true,"w":1920.0,"h":-5,"fps":25,"dur":"3"})",
       [](const FootItem& it) {
         EXPECT_EQ(it.w, 0u) << "a fraction is no width";
         EXPECT_EQ(it.h, 0u) << "nor a negative number";
         EXPECT_EQ(it.fps, 25.0) << "an integer is a frame rate";
         EXPECT_EQ(it.dur, 0.0) << "a text is no duration";
       }},
      {R"({"ok":true,"w":4294967297,"frames":12,"fw":160,"fh":90,"alpha":"true","audio":true,"codec":"h264"})",
       [](const FootItem& it) {
         // 4294967297 is 2^32 + 1, which leaves 1 in 32 bits.
         EXPECT_EQ(it.w, 1u) << "the low 32 bits of a larger integer";
         EXPECT_EQ(it.frames, 12u);
         EXPECT_FALSE(it.alpha) << "only true is true";
         EXPECT_TRUE(it.audio);
         EXPECT_EQ(it.codec, "h264");
       }},
  };
  for (const auto& c : cases) {
    // The item starts with leftovers of an earlier state. Without them a field that was reset
    // could not be told from one that was left alone.
    FootItem it;
    it.err = "cloud";
    it.poster = "/old.webp";
    it.fps = 30;
    it.view = "/v.mp4";
    apply_media_info(it, obj(c.reply));
    EXPECT_TRUE(it.ready) << c.reply;
    EXPECT_EQ(it.err, "") << c.reply;
    EXPECT_EQ(it.view, "/v.mp4") << "a basic reply leaves the view";
    c.check(it);
  }
  // A later reply without "still" never turns a still back into a video.
  FootItem it;
  apply_media_info(it, obj(R"({"still":true})"));
  // The width shows that the second reply was applied, so the flag survived it and was not merely
  // skipped with it.
  apply_media_info(it, obj(R"({"still":false,"w":8})"));
  EXPECT_TRUE(it.still);
  EXPECT_EQ(it.w, 8u);
}

TEST(FootMediaRecords, Sheets) {
  // As an object a sheet may have its keys in any order, with unknown ones ignored. As an array it
  // goes by position: sheet, n, cols, fw, fh, dur. Seven elements are one too many and refuse the
  // whole sheet.
  struct Case {
    const char* reply;
    bool present;
    std::uint32_t n;
    double dur;
  } cases[] = {
      {R"({"scrub":{"sheet":"/s.webp","n":60,"cols":10,"fw":160,"fh":90,"dur":12.5}})", true, 60, 12.5},
      {R"({"scrub":{"fh":90,"sheet":"/s.webp","n":60,"extra":1}})", true, 60, 0},
      {R"({"scrub":["/s.webp",24]})", true, 24, 0},
      {R"({"scrub":{"sheet":"/s.webp","n":"60"}})", false, 0, 0},
      {R"({"scrub":{"sheet":7}})", false, 0, 0},
      {R"({"scrub":["/s.webp",1,1,1,1,1,1]})", false, 0, 0},
      {R"({"scrub":{"sheet":"/s.webp","n":-1}})", false, 0, 0},
      {R"({"ok":true})", false, 0, 0},
  };
  for (const auto& c : cases) {
    FootItem it;
    // An older sheet is in place, so the refused rows must clear it actively.
    it.scrub = Scrub{"/older.webp", 9, 3, 1, 1, 1};
    parse_scrub(it, obj(c.reply));
    ASSERT_EQ(it.scrub.has_value(), c.present) << c.reply << ": an unreadable sheet leaves none, not the older";
    if (c.present) {
      EXPECT_EQ(it.scrub->n, c.n) << c.reply;
      EXPECT_EQ(it.scrub->dur, c.dur) << c.reply;
    }
  }
  auto loop = loop_of_reply(obj(R"({"loop":{"sheet":"/l.webp","n":24}})"));
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->n, 24u);
  EXPECT_EQ(loop->cols + loop->fw + loop->fh, 0u);
  EXPECT_EQ(loop->fps, 0.0);
  EXPECT_FALSE(loop_of_reply(obj(R"({"loop":{"sheet":"","n":24}})"))) << "a loop without a sheet is none";
  // One field of the wrong type refuses the whole loop; it does not fall back to a default rate.
  EXPECT_FALSE(loop_of_reply(obj(R"({"loop":{"sheet":"/l.webp","fps":"8"}})")));

  FootItem it;
  it.view = "/old.mp4";
  // A view of the wrong type empties the field, unlike a basic reply, which leaves the view as it
  // was.
  apply_view_reply(it, obj(R"({"view":5})"));
  EXPECT_EQ(it.view, "");
  apply_view_reply(it, obj(R"({"view":"/v.mp4"})"));
  EXPECT_EQ(it.view, "/v.mp4");
}

TEST(FootMediaRecords, IndexReadsSheetArraysAndNull) {
  auto f = json::read<IndexFile>(
      R"({"items":[{"id":"a","scrub":null,"loop":["/l.webp",24]},{"id":"b","scrub":["/s.webp",4,2,8,6,1.5]}],"used":{}})");
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->items[0].scrub);
  ASSERT_TRUE(f->items[0].loop);
  EXPECT_EQ(f->items[0].loop->n, 24u);
  ASSERT_TRUE(f->items[1].scrub);
  // The sixth element of the array is the duration.
  EXPECT_EQ(f->items[1].scrub->dur, 1.5);
  EXPECT_FALSE(json::read<IndexFile>(R"({"items":[{"id":"a","scrub":{"n":1,"n":2}}]})")) << "a key given twice";
}
