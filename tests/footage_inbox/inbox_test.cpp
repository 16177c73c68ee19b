// The inbox's pieces that need no program: clipboard bitmaps made into PNG files, the pasted
// picture's free name, the editor project's guessed folder, the choice of the newest files, the
// tags, and the bounded listing of one inbox folder.
#include "footage/inbox/clipboard.h"
#include "footage/inbox/list.h"
#include "footage/inbox/places.h"
#include "footage/inbox/project.h"
#include "core/paths.h"
#include "footage/items.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/temp_tree.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>

namespace tw::footage::inbox {
namespace {

using test::TempTree;

// Lowest byte first, the order a bitmap header uses. The shift binds tighter than the &, so 40
// gives the bytes 40, 0, 0, 0.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 255));
}

// A bitmap block: header of `header` bytes (40 or 124), the masks when asked, then the rows as
// given (each already padded to its stride).
std::string dib(std::uint32_t header, std::int32_t w, std::int32_t h, unsigned bits, std::uint32_t compression,
                const std::string& pixels, bool masks = false) {
  std::string b;
  put32(b, header);
  put32(b, static_cast<std::uint32_t>(w));
  put32(b, static_cast<std::uint32_t>(h));
  // The length is passed because the text holds a zero byte, at which a plain C string would end.
  // The two bytes are the plane count, 1.
  b += std::string("\x01\x00", 2);
  b.push_back(static_cast<char>(bits & 255));
  b.push_back(static_cast<char>(bits >> 8));
  put32(b, compression);
  // 20 bytes are written by now; the rest of the header is filled with zeros, so a 40-byte header
  // gets 20 more and a 124-byte one gets 104.
  b.resize(header, '\0');
  // Filler, not real channel masks: the tests want the masks stepped over, with the colours still
  // read as blue, green, red.
  if (masks) b += std::string(12, '\x7f');
  return b + pixels;
}

struct Decoded {
  std::uint32_t w = 0, h = 0;
  std::string rgba;
};
// Reads a PNG back through libpng's simplified interface as RGBA rows, top row first, so the tests
// compare pixels and not compressed bytes.
Decoded decode(const std::string& png) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one.
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which computes the buffer from it: 2x2 in RGBA needs 16 bytes.
  img.format = PNG_FORMAT_RGBA;
  Decoded d{img.width, img.height, std::string(PNG_IMAGE_SIZE(img), '\0')};
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr));
  return d;
}

// Takes ints because values above 127, such as 255, may not fit a signed char in a braced list.
std::string px(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(ClipboardBitmap, RowsColoursAndAlpha) {
  // 2x2, 32 bits: rows bottom-up (bottom row first), bytes blue, green, red, alpha.
  const std::string bottom = px({1, 2, 3, 0, 4, 5, 6, 0}), top = px({7, 8, 9, 0, 10, 11, 12, 0});
  auto up = clipboard_dib_to_png(dib(40, 2, 2, 32, 0, bottom + top));
  auto down = clipboard_dib_to_png(dib(40, 2, -2, 32, 0, top + bottom));
  ASSERT_TRUE(up && down);
  EXPECT_EQ(*up, *down) << "bottom-up and top-down give the same PNG";
  Decoded d = decode(*up);
  EXPECT_EQ(d.w, 2u);
  EXPECT_EQ(d.h, 2u);
  // The top row comes out first with blue and red swapped: 7, 8, 9, 0 becomes 9, 8, 7, 255. An
  // alpha of zero in all pixels is taken as unused, or the picture would be invisible.
  EXPECT_EQ(d.rgba, px({9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255})) << "no alpha at all: opaque";

  // One non-zero alpha byte: every alpha byte stays as it was.
  auto some = clipboard_dib_to_png(dib(40, 2, 1, 32, 0, px({1, 2, 3, 0, 4, 5, 6, 9})));
  ASSERT_TRUE(some);
  EXPECT_EQ(decode(*some).rgba, px({3, 2, 1, 0, 6, 5, 4, 9}));

  // 24 bits, width 1: a row of 3 bytes padded to 4.
  auto rgb = clipboard_dib_to_png(dib(40, 1, 2, 24, 0, px({1, 2, 3, 0, 4, 5, 6, 0})));
  ASSERT_TRUE(rgb);
  // The rows are bottom-up, so the second stored row, 4, 5, 6, is the first one out. If the
  // padding byte were read as a pixel, the second row would start one byte early.
  EXPECT_EQ(decode(*rgb).rgba, px({6, 5, 4, 255, 3, 2, 1, 255}));

  // The PNG itself: 8-bit RGBA, IHDR, IDAT and IEND only.
  const std::string& p = *up;
  // The signature takes 8 bytes, the chunk length and type 8 more, the width and height another 8,
  // so the depth is at 24.
  EXPECT_EQ(static_cast<unsigned char>(p[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<unsigned char>(p[25]), 6);  // colour type RGBA
  std::vector<std::string> chunks;
  // Walks the chunks from the end of the 8-byte signature. A chunk is a big-endian length, a type
  // of four letters, the data and a four-byte checksum, hence the step of 12 + n; IEND has n = 0
  // and moves on by 12.
  for (std::size_t at = 8; at + 8 <= p.size();) {
    auto n = static_cast<std::size_t>(static_cast<unsigned char>(p[at])) << 24 | static_cast<unsigned char>(p[at + 1]) << 16 |
             static_cast<unsigned char>(p[at + 2]) << 8 | static_cast<unsigned char>(p[at + 3]);
    chunks.push_back(p.substr(at + 4, 4));
    at += 12 + n;
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(ClipboardBitmap, PixelOffsets) {
  const std::string one = px({10, 20, 30, 255});
  // BI_BITFIELDS with a 40-byte header: three masks come first, the pixels at 52.
  auto masked = clipboard_dib_to_png(dib(40, 1, 1, 32, 3, one, true));
  ASSERT_TRUE(masked);
  EXPECT_EQ(decode(*masked).rgba, px({30, 20, 10, 255}));
  // A version 5 header: the pixels right after its 124 bytes, whatever the compression.
  for (std::uint32_t c : {0u, 3u}) {
    auto v5 = clipboard_dib_to_png(dib(124, 1, 1, 32, c, one));
    ASSERT_TRUE(v5) << c;
    EXPECT_EQ(decode(*v5).rgba, px({30, 20, 10, 255})) << c;
  }
}

TEST(ClipboardBitmap, RefusedBlocks) {
  // 16 bytes are just what 2x2 at 32 bits needs, and more than the 16-bit and 8-bit cases need, so
  // those blocks are refused for their format and not for their length.
  const std::string four = std::string(16, '\1');
  struct Case {
    const char* what;
    std::string block;
  } cases[] = {
      {"16 bits", dib(40, 2, 2, 16, 0, four)},
      {"8 bits", dib(40, 2, 2, 8, 0, four)},
      {"compressed", dib(40, 2, 2, 32, 1, four)},
      {"rows missing", dib(40, 2, 2, 32, 0, four.substr(0, 15))},
      {"no width", dib(40, 0, 2, 32, 0, four)},
      {"no height", dib(40, 2, 0, 32, 0, four)},
      {"shorter than a header", std::string(39, '\0')},
      {"masks missing", dib(40, 1, 1, 32, 3, std::string(4, '\1'))},
  };
  // The last two cases sit at the length checks: 39 bytes is one short of the smallest header, and
  // 40 + 4 = 44 bytes end before offset 52, where the pixels would start after the masks.
  for (const auto& c : cases) EXPECT_FALSE(clipboard_dib_to_png(c.block)) << c.what;
}

// The local time to the second, in the form the pasted picture's name carries.
std::string stamp_now() { return fmt::format("{:%Y-%m-%d %H-%M-%S}", fmt::localtime(std::time(nullptr))); }

TEST(PastedPicture, TakesTheNextFreeNameAndLeavesNothingElse) {
  TempTree t;
  const fs::path dir = t.root / "Вставки";
  // The names laid out below hold the current second, so a run counts only if the second is the
  // same before and after the call. Otherwise the folder is emptied and the next attempt starts
  // over.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(dir);
    const std::string stamp = stamp_now();
    // The plain name is a folder, the second a file of someone else's.
    fs::create_directories(dir / fmt::format("Скрин {}.png", stamp));
    // write() takes a path relative to the tree's root, and dir lies directly under it, so its
    // last part is enough.
    t.write(dir.filename() / fmt::format("Скрин {} 2.png", stamp), "theirs");
    // A link where a temporary name could be looked for leads nowhere it is written.
    t.write("outside", "precious");
    fs::create_symlink(t.root / "outside", dir / fmt::format(".Скрин {}.0.tmp", stamp));
    auto r = write_pasted_picture(dir, "png bytes");
    // Checked before any assertion, since a changed second would give a different, equally right
    // name.
    if (stamp_now() != stamp) continue;  // the second turned over meanwhile: once more
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->filename().string(), fmt::format("Скрин {} 3.png", stamp));
    std::string back;
    std::getline(std::ifstream(*r, std::ios::binary), back);
    EXPECT_EQ(back, "png bytes");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Byte order: the dot file comes first, and the plain name last because the space before "2"
    // and "3" sorts before the dot of ".png".
    EXPECT_EQ(names, (std::vector<std::string>{fmt::format(".Скрин {}.0.tmp", stamp), fmt::format("Скрин {} 2.png", stamp),
                                               fmt::format("Скрин {} 3.png", stamp), fmt::format("Скрин {}.png", stamp)}))
        << "no temporary file stays";
    // Had the call opened the link for writing, the text outside the folder would have changed.
    EXPECT_EQ(tw::test::get(t.root / "outside"), "precious");
    std::string theirs;
    std::getline(std::ifstream(dir / fmt::format("Скрин {} 2.png", stamp)), theirs);
    EXPECT_EQ(theirs, "theirs");
    return;
  }
  FAIL() << "the clock kept turning over";
}

TEST(PastedPicture, AFolderThatCannotBeMadeIsTheSystemsError) {
  TempTree t;
  t.write("file", "x");
  // The parent is a regular file, so creating "sub" under it fails whatever the user's rights. The
  // error must carry the system's own code.
  auto r = write_pasted_picture(t.root / "file" / "sub", "png");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

// The generic folders go in already normalized, the form in which the guess compares them. They
// are places where clips from many projects gather, so they say nothing about one project.
TEST(ProjectFolder, Guess) {
  const std::vector<std::string> generic = {tw::paths::normalize_path_separators("/home/u"),
                                            tw::paths::normalize_path_separators("/home/u/Downloads"),
                                            tw::paths::normalize_path_separators("/home/u/Documents/Tarnwick_Exports")};
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string guess;
  } cases[] = {
      {"two folders of one parent", {"/d/Shoots/Wedding/Cam A/1.mov", "/d/Shoots/Wedding/Cam B/2.mov"}, "/d/Shoots/Wedding"},
      {"one folder", {"/d/Shoots/Wedding/Cam A/1.mov", "/d/Shoots/Wedding/Cam A/2.mov"}, "/d/Shoots/Wedding/Cam A"},
      {"all in Downloads", {"/home/u/Downloads/1.mov", "/home/u/Downloads/2.mov"}, ""},
      {"the maker's folders", {"/home/u/.local/share/BlackMagic DESIGN/x/1.mov"}, ""},
      {"two drives: the folder with most clips",
       {"/home/u/Downloads/1.mov", "/d/Shoots/Wedding/1.mov", "/d/Shoots/Wedding/2.mov"}, "/d/Shoots/Wedding"},
      {"the root and a generic folder only", {"/home/u/Downloads/1.mov", "/e.mov"}, ""},
      {"equal counts: the first met", {"/a/x/1.mov", "/b/y/2.mov"}, "/a/x"},
      {"Windows texts", {"D:\\Shoots\\Wedding\\Cam A\\1.mov", "D:\\Shoots\\Wedding\\Cam B\\2.mov"}, "D:\\Shoots\\Wedding"},
      {"no clips", {}, ""},
      {"a file without a folder", {"clip.mov"}, ""},
  };
  // The folder shared by all clips is the first choice. When that is only the root, the folder
  // with the most clips is expected: /d/Shoots/Wedding has two against one in Downloads. An empty
  // text means no guess, and Windows paths come back with their own separators.
  for (const auto& c : cases) EXPECT_EQ(guess_project_folder(c.files, generic), c.guess) << c.what;
  EXPECT_FALSE(is_usable_project_folder(generic, "/")) << "a root";
  EXPECT_FALSE(is_usable_project_folder(generic, "D:\\")) << "a drive root";
  EXPECT_FALSE(is_usable_project_folder(generic, "/home/u/")) << "the home, written with a slash";
  EXPECT_TRUE(is_usable_project_folder(generic, "/home/u/Films"));
}

// A declined project is stored with an empty folder, so the lookup answers it just like an unknown
// name. Spaces around a name count, as letter case does.
TEST(ProjectFolder, OrderLookupIsExact) {
  InboxConf c;
  c.orders = {{"Shoot", "/d/Shoot"}, {" spaced ", "/d/S"}, {"Declined", ""}};
  EXPECT_EQ(project_order_folder(c, "Shoot"), "/d/Shoot");
  EXPECT_EQ(project_order_folder(c, "shoot"), "") << "letter case counts";
  EXPECT_EQ(project_order_folder(c, " spaced "), "/d/S");
  EXPECT_EQ(project_order_folder(c, "Declined"), "");
  EXPECT_EQ(project_order_folder(c, ""), "");
}

// The second value is fixed at 1 and `at` fills both of the last two, so a test can rebuild a
// candidate's hidden key from its path, 1 and `at`.
InboxCandidate cand(std::string path, std::uint64_t at) { return {std::move(path), 1, at, at}; }

TEST(InboxChoice, NewestFirstHiddenOutEachPathOnce) {
  std::vector<InboxCandidate> c = {cand("/a/one.mp4", 10), cand("/a/two.mp4", 30), cand("/a/three.mp4", 20),
                                   cand("/a/equal.mp4", 20), cand("/a/two.mp4", 5), cand("/a/hidden.mp4", 40),
                                   cand("/A/TWO.mp4", 4), cand("/a/Old.mp4", 3)};
  // One hidden by this build, one by an earlier build that keyed the lower-cased path.
  const std::unordered_set<std::string> hidden = {foot_cache_key("/a/hidden.mp4", 1, 40),
                                                  folded_cache_key("/a/Old.mp4", 1, 3)};
  // The hidden file would lead with 40 and Old.mp4 would come last with 3; both key forms must
  // match to remove them. two.mp4 stays with 30, and its second entry with 5 goes.
  auto kept = choose_inbox_files(c, {}, hidden, 400);
  std::vector<std::string> paths;
  for (const auto& k : kept) paths.push_back(k.file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/two.mp4", "/a/three.mp4", "/a/equal.mp4", "/a/one.mp4", "/A/TWO.mp4"}))
      << "equal times keep their order; a path met again goes; the hidden ones too; another "
         "letter case is another file";
  EXPECT_EQ(kept.front().key, "\\a\\two.mp4");

  // A pick's later time counts; the limit keeps the newest.
  const std::unordered_map<std::string, std::uint64_t> picked = {{"\\a\\one.mp4", 99}};
  // Picks are looked up by the backslash key, not by the path. Nothing is hidden this time, so the
  // times are 99 for the pick, 40 for hidden.mp4 and 30 for two.mp4, which the limit of 2 cuts
  // off.
  kept = choose_inbox_files(c, picked, {}, 2);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].file.path, "/a/one.mp4");
  EXPECT_EQ(kept[0].at, 99u);
  EXPECT_TRUE(kept[0].picked);
  EXPECT_EQ(kept[1].file.path, "/a/hidden.mp4");
  EXPECT_FALSE(kept[1].picked);
}

TEST(InboxChoice, Tags) {
  // The keys overlap on purpose: the pastes folder lies inside the order folder and the Telegram
  // folder inside the downloads, so the more specific place has to be tried first.
  Places p;
  p.link_key = "\\l";
  p.telegram_keys = {"\\dl\\telegram desktop"};
  p.own_clip_key = "\\e\\скопированные картинки";
  p.incoming_key = "\\e\\входящие";
  p.order_key = "\\o";
  p.pastes_key = "\\o\\вставки";
  p.downloads_key = "\\dl";
  p.shot_keys = {"\\p\\screenshots"};
  p.desktop_key = "\\desk";
  struct Case {
    std::string key, name;
    bool picked;
    const char* tag;
  } cases[] = {
      {"\\dl\\a.mp4", "a.mp4", true, "drop"},
      {"\\l\\v\\a.mp4", "a.mp4", false, "link"},
      {"\\dl\\telegram desktop\\a.mp4", "a.mp4", false, "dl"},
      {"\\e\\скопированные картинки\\a.png", "a.png", false, "clip"},
      {"\\e\\входящие\\a.png", "a.png", false, "clip"},
      {"\\o\\вставки\\скрин 1.png", "Скрин 1.png", false, "clip"},
      {"\\o\\вставки\\b.png", "b.png", false, "order"},
      {"\\o\\a\\b.mov", "b.mov", false, "order"},
      {"\\dl\\x\\a.mp4", "a.mp4", false, "dl"},
      {"\\p\\screenshots\\a.png", "a.png", false, "screen"},
      {"\\desk\\a.png", "a.png", false, "desk"},
      {"\\dirs\\a.png", "a.png", false, "screen"},
      {"\\dlx\\a.png", "a.png", false, "screen"},
  };
  // A pick gives "drop" wherever the file lies. In the pastes folder only a name like "Скрин
  // 1.png" is a clip; b.png there is an order file. A folder matches by whole names, so \dlx is
  // not under \dl, and what matches nothing gets "screen".
  for (const auto& c : cases) EXPECT_EQ(inbox_tag(p, c.key, c.name, c.picked), c.tag) << c.key;
  // An empty key is a prefix of any path; it has to mean "no such place", or every file would be
  // tagged as an order.
  p.order_key.clear();
  EXPECT_EQ(inbox_tag(p, "\\o\\a\\b.mov", "b.mov", false), "screen") << "no project folder: no order tag";
}

// Lists one folder and returns sorted relative names, because the file system gives entries in no
// fixed order. The budget is a copy here; the tests that check what is left of it call
// list_inbox_folder directly.
std::vector<std::string> listed(const std::string& dir, int depth, std::uint64_t cutoff, std::size_t budget = 20'000) {
  std::vector<InboxCandidate> out;
  list_inbox_folder(dir, depth, cutoff, out, budget);
  std::vector<std::string> names;
  for (const auto& c : out) names.push_back(fs::path(c.path).lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Only non-empty media files count, with the extension read in any letter case. Names that start
// with a dot, names without an extension, links to files or folders and files not held locally
// stay out.
TEST(InboxListing, WhatAFolderGives) {
  TempTree t;
  t.write("top/a.MP4", "x");
  t.write("top/photo.JPEG", "x");
  t.write("top/a.b.mov", "x");
  t.write("top/notes.txt", "x");
  t.write("top/.dot.mp4", "x");
  t.write("top/empty.mp4", "");
  t.write("top/clip.", "x");
  t.write("top/mp4", "x");
  t.write("top/one/b.mkv", "x");
  t.write("top/one/two/c.png", "x");
  t.write("top/one/two/three/d.png", "x");
  t.write("top/.hidden/e.mp4", "x");
  t.write("elsewhere/f.mp4", "x");
  t.symlink(t.root / "elsewhere", "top/linked");
  t.symlink(t.root / "elsewhere/f.mp4", "top/f.mp4");
  t.write("top/cloud.mp4", "x");
  // Reports cloud.mp4 as offline and gives no answer for the others. The hook outlives the call,
  // so it is taken out again below, before later listings use it.
  platform::set_attributes_seam([](const fs::path& p) -> std::optional<platform::Attributes> {
    if (p.filename() == "cloud.mp4") return platform::Attributes{.offline = true};
    return std::nullopt;
  });
  const std::string top = (t.root / "top").string();
  EXPECT_EQ(listed(top, 0, 0), (std::vector<std::string>{"a.MP4", "a.b.mov", "photo.JPEG"}));
  // Depth counts the levels below the folder: 0 is its own files, 2 reaches one/two. Capitals sort
  // first, so a.MP4 precedes a.b.mov.
  EXPECT_EQ(listed(top, 2, 0), (std::vector<std::string>{"a.MP4", "a.b.mov", "one/b.mkv", "one/two/c.png", "photo.JPEG"}));
  EXPECT_EQ(listed(top, 3, 0).size(), 6u) << "depth 3 reaches three/d.png";
  platform::set_attributes_seam({});
  const std::uint64_t later = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
  EXPECT_TRUE(listed(top, 3, later).empty()) << "nothing arrived after the cut-off";

  // A budget of one: one entry is looked at; the folder is still on the watch list.
  inbox_watch_dirs().clear();
  std::vector<InboxCandidate> out;
  std::size_t budget = 1;
  list_inbox_folder(top, 3, 0, out, budget);
  // Which entry comes first is up to the file system: a media file gives one result, a folder or
  // an unwanted file none.
  EXPECT_LE(out.size(), 1u);
  EXPECT_EQ(budget, 0u);
  auto watched = inbox_watch_dirs().copy();
  ASSERT_FALSE(watched.empty());
  EXPECT_EQ(watched.front(), top);
  EXPECT_LE(watched.size(), 2u) << "at most the folder the one entry was";
}

// The parent and its 605 folders make 606, so six are left off the list. That cap must not stop
// the walk: the budget still falls by one for each of the 605 entries, and the folders are empty,
// so they cost nothing further.
TEST(InboxListing, TheWatchListHoldsSixHundred) {
  TempTree t;
  for (int i = 0; i < 605; ++i) t.mkdir(fmt::format("top/d{:03}", i));
  inbox_watch_dirs().clear();
  std::vector<InboxCandidate> out;
  std::size_t budget = 20'000;
  list_inbox_folder((t.root / "top").string(), 1, 0, out, budget);
  EXPECT_EQ(inbox_watch_dirs().copy().size(), 600u);
  EXPECT_EQ(budget, 20'000u - 605) << "every folder was listed all the same";
}

}  // namespace
}  // namespace tw::footage::inbox
