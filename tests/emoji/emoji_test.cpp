// The rules of the emoji packs that need no server: names and ids, the kinds' signatures, render
// settings and file names, the renderer's command line, the choice of renderer and the trim of
// the output cache.
#include "emoji/emoji.h"

#include "support/isolated_home.h"
#include "support/temp_tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace tw::emoji;

// A pack name has 2 to 64 characters, begins with a letter and takes no hyphen. An item id has 6
// to 40, may hold hyphens and may begin with a digit or letter. So "abcde" is a pack name but too
// short for an id, and 41 letters are a pack name but too long for one.
TEST(EmojiNames, PackNamesAndItemIds) {
  struct Case {
    std::string text;
    bool pack, item;
  };
  const Case cases[] = {
      {"a", false, false},          {"1abc", false, false},      {"ab-c", false, false},
      {"ab", true, false},          {"MyPack", true, true},      {"My_Pack2", true, true},
      {std::string(64, 'a'), true, false},                       {std::string(65, 'a'), false, false},
      {"abcde", true, false},       {"ab/cdef", false, false},   {"abcdef", true, true},
      {"ab-cd_ef", false, true},    {std::string(40, 'Z'), true, true},
      {"A0-_" + std::string(36, 'x'), false, true},              {std::string(41, 'x'), true, false},
      {"пакет", false, false},      {"abc def", false, false},   {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_pack_name(c.text), c.pack);
    EXPECT_EQ(valid_item_id(c.text), c.item);
  }
}

TEST(EmojiFiles, KindSignatures) {
  const std::string png = "\x89PNG\r\n\x1a\n0000000";
  // The length is given because the size field holds zero bytes, at the first of which a plain
  // literal would end.
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  // A tgs file is gzip data, so its two leading bytes decide; the bare JSON below is refused even
  // though it is what such a file unpacks to.
  EXPECT_TRUE(item_bytes_fit("tgs", "\x1f\x8b"));
  EXPECT_FALSE(item_bytes_fit("tgs", "\x1f"));
  EXPECT_FALSE(item_bytes_fit("tgs", "{\"v\":1}"));
  EXPECT_TRUE(item_bytes_fit("webm", "\x1a\x45\xdf\xa3"));
  EXPECT_FALSE(item_bytes_fit("webm", "\x1a\x45\xdf"));
  // The RIFF header through "WEBP" takes 12 bytes, and at least one more must follow it: 13 pass,
  // 12 do not.
  EXPECT_TRUE(item_bytes_fit("webp", std::string_view(webp.data(), 13)));
  EXPECT_FALSE(item_bytes_fit("webp", std::string_view(webp.data(), 12)));
  EXPECT_FALSE(item_bytes_fit("webp", png));
  EXPECT_FALSE(item_bytes_fit("gif", "GIF89a"));
}

TEST(EmojiRender, Settings) {
  struct Case {
    std::uint32_t size;
    std::optional<std::uint32_t> sec;
    std::optional<std::string> kind;
    std::string folder, ext;
    std::uint32_t used_size, used_sec;
  };
  // Sizes are brought to a supported one: 100 gives 256 and 5000 gives 2048. Seconds stop at 60,
  // and none given means 0. A webm ignores the size, shown as "n" in the folder, and a webp
  // ignores the seconds too and comes out as png. No kind at all is treated like tgs. The folder
  // name is made from the values used, not those asked for, so 512 with 120 seconds gives
  // "abcdef_512_60".
  const Case cases[] = {
      {100, {}, "tgs", "abcdef_256_0", "mov", 256, 0},
      {5000, {}, "tgs", "abcdef_2048_0", "mov", 2048, 0},
      {513, 0, {}, "abcdef_512_0", "mov", 512, 0},
      {1024, 10, "tgs", "abcdef_1024_10", "mov", 1024, 10},
      {512, 120, "tgs", "abcdef_512_60", "mov", 512, 60},
      {512, 5, "webm", "abcdef_n_5", "mov", 0, 5},
      {2000, 90, "webm", "abcdef_n_60", "mov", 0, 60},
      {1024, 10, "webp", "abcdef_n_0", "png", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto s = render_settings("abcdef", c.size, c.sec, c.kind);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->folder, c.folder);
    EXPECT_EQ(s->ext, c.ext);
    EXPECT_EQ(s->size, c.used_size);
    EXPECT_EQ(s->sec, c.used_sec);
  }
  // The kind is matched with its case, and an empty kind is an error, unlike an absent one.
  for (std::string bad : {"gif", "", "TGS"}) EXPECT_EQ(render_settings("abcdef", 512, {}, bad).error(), "bad_name");
}

TEST(EmojiRender, DisplayNames) {
  // Symbols are dropped, then each run of white space, tabs and line feeds included, shrinks to
  // one blank. The cut at 60 comes before the last trim: 59 letters, a blank and "yz" are cut just
  // after the blank, which then goes, leaving 59. A name with nothing left becomes "emoji".
  const std::pair<std::string, std::string> cases[] = {
      {"Огонь!!  🔥 fire", "Огонь fire"},
      {"!!! ???", "emoji"},
      {"", "emoji"},
      {"  a_b-c  ", "a_b-c"},
      {"Ёжик\tв\nтумане ٣", "Ёжик в тумане ٣"},
      {std::string(100, 'x'), std::string(60, 'x')},
      {std::string(59, 'x') + " yz", std::string(59, 'x')},
      {"Пак 007", "Пак 007"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_display_name(in), out) << in;
}

TEST(EmojiRender, Engine) {
  tw::test::TempTree t;
  // XDG_DATA_HOME must be set by now, since a path cannot be built from a null pointer.
  const fs::path root = fs::path(std::getenv("XDG_DATA_HOME")) / "Tarnwick/Corvel/helper/cfhelper";
  ::unsetenv("TW_EMOJI_PY");
  ::unsetenv("TW_EMOJI_SCRIPT");
  EXPECT_FALSE(resolve_emoji_engine());
  EXPECT_EQ(emoji_state().at("engine"), false);
  EXPECT_TRUE(emoji_state().at("dir").is_string());
  fs::create_directories(root / "_internal/emoji");
  std::ofstream(root / "cfhelper") << "x";
  EXPECT_FALSE(resolve_emoji_engine());  // the script beside it is missing
  std::ofstream(root / "_internal/emoji/emojimov.py") << "x";
  auto e = resolve_emoji_engine();
  ASSERT_TRUE(e);
  // The script only has to exist: the program gets the single word "emoji", not the script's path.
  EXPECT_EQ(e->program, root / "cfhelper");
  EXPECT_EQ(e->args, std::vector<std::string>{"emoji"});

  // The development override wins, and it needs both of its files.
  std::ofstream(t.root / "render.py") << "x";
  ::setenv("TW_EMOJI_PY", "/usr/bin/python3", 1);
  ::setenv("TW_EMOJI_SCRIPT", (t.root / "render.py").c_str(), 1);
  // The installed engine from the steps above is still in place, so this shows which of the two is
  // preferred.
  e = resolve_emoji_engine();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->program, "/usr/bin/python3");
  EXPECT_EQ(e->args, std::vector<std::string>{(t.root / "render.py").string()});
  ::setenv("TW_EMOJI_SCRIPT", (t.root / "missing.py").c_str(), 1);
  // An override with a missing script gives no engine at all, rather than falling back to the
  // installed one.
  EXPECT_FALSE(resolve_emoji_engine());
  ::unsetenv("TW_EMOJI_PY");
  ::unsetenv("TW_EMOJI_SCRIPT");
}

// A sparse file of `bytes`, last written `age` ago.
void sparse(const fs::path& file, std::uint64_t bytes, std::chrono::hours age) {
  fs::create_directories(file.parent_path());
  { std::ofstream(file, std::ios::binary); }
  // The file must exist before it can be resized, and its time is set last because resizing would
  // renew it.
  fs::resize_file(file, bytes);
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

TEST(EmojiCache, TrimKeepsTheFolderJustRendered) {
  tw::test::TempTree t;
  // The ages fall from 100 hours for item00 to 87 for item13, so a higher number means a newer
  // folder.
  const fs::path out = t.root / "out";
  constexpr std::uint64_t kQuarter = 256ull << 20;
  // 14 folders of 256 MiB: 3.5 GiB. The oldest is the one just rendered.
  for (int i = 0; i < 14; ++i) sparse(out / fmt::format("item{:02}_512_0", i) / "a.mov", kQuarter, std::chrono::hours(100 - i));
  sparse(out / "loose.mov", 1ull << 30, std::chrono::hours(200));  // files directly in out do not count
  fs::create_directories(out / "empty_n_0");
  const fs::path keep = out / "item00_512_0";
  // Fourteen quarters less the five oldest that may go, item01 to item05, leave nine, or 2.25 GiB.
  // By age item00 would go before them, but it is the folder to keep.
  const std::uint64_t left = trim_out_cache(out, keep);
  EXPECT_LT(left, kOutTarget);
  EXPECT_EQ(left, 9 * kQuarter);
  EXPECT_TRUE(fs::exists(keep / "a.mov"));
  EXPECT_FALSE(fs::exists(out / "empty_n_0"));  // 1970 and empty: the first to go
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fs::exists(out / fmt::format("item{:02}_512_0", i))) << i;
  for (int i = 6; i < 14; ++i) EXPECT_TRUE(fs::exists(out / fmt::format("item{:02}_512_0", i))) << i;
  EXPECT_TRUE(fs::exists(out / "loose.mov"));

  // Below the limit nothing goes.
  EXPECT_EQ(trim_out_cache(out, out / "none"), 9 * kQuarter);
  // With item01 to item05 gone and no existing folder named as the one to keep, item06 is the next
  // oldest after item00, so a needless trim would soon reach it.
  EXPECT_TRUE(fs::exists(out / "item06_512_0"));
}

}  // namespace
