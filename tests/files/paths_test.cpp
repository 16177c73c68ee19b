/*
 * Pins the text rules for path keys, file names, media extensions, error messages and file
 * signatures, mostly through tables of inputs and expected results. The key functions differ in
 * what they trim and whether they fold case, so each has its own table, and keys from different
 * rules are not interchangeable. Most checks work on strings alone; the link and signature tests
 * build a real temporary tree. The naming tests pass a `UsedNames` from call to call, so there the
 * order of the calls decides the result.
 */
#include "core/paths.h"
#include "platform/platform.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace tw::paths;
namespace platform = tw::platform;
namespace fs = std::filesystem;

// A row for functions that turn one string into another. Tables with two expected results or a
// yes/no answer declare their own row type.
struct KeyCase {
  const char* in;
  const char* out;
};

TEST(PathKeys, FootageRule) {
  // The folded key (as earlier builds stored every key) and the key of this file system, which
  // keeps the letters' case: two names that differ only in case are two files here.
  struct Case {
    // White space around the path goes first, Unicode spaces included, then slashes become
    // backslashes and trailing ones are dropped. " D:/Clips/ " gives D:\Clips. A drive root keeps
    // one backslash, so "C:/" gives C:\, and a path of just two backslashes stays as it is.
    const char* in;
    const char* folded;
    const char* kept;
  } cases[] = {
      {" D:/Clips/ ", "d:\\clips", "D:\\Clips"},
      {"C:/", "c:\\", "C:\\"},
      {"C:\\\\", "c:\\", "C:\\"},
      {"\\\\", "\\\\", "\\\\"},
      {"", "", ""},
      {" \t\u00a0\u3000 ", "", ""},
      {"\u2003E:\\Видео\\Клип.MOV\\\\\u205f", "e:\\видео\\клип.mov", "E:\\Видео\\Клип.MOV"},
      {"/home/u/Clips/", "\\home\\u\\clips", "\\home\\u\\Clips"},
  };
  // The `kept` column holds only where the platform does not fold case, so elsewhere the build
  // stops here instead of failing row by row.
  static_assert(!platform::kPathsFoldCase);
  for (const auto& c : cases) {
    EXPECT_EQ(folded_path_key(c.in), c.folded) << c.in;
    EXPECT_EQ(normalize_path_separators(c.in), c.kept) << c.in;
  }
  EXPECT_NE(normalize_path_separators("/x/Foo"), normalize_path_separators("/x/foo"));
}

// Letter case stays (two names that differ only in case are two files here); the folded form
// is what earlier builds wrote.
TEST(PathKeys, SoundLibraryRule) {
  // Unlike the footage rule, nothing is trimmed in front, so " D:\A" keeps its space, and trailing
  // backslashes go even from a root: "C:\" becomes "C:" and a lone backslash becomes empty. Keys
  // made by one rule will not match keys made by the other.
  struct Case {
    const char* in;
    const char* kept;
    const char* folded;
  } cases[] = {
      {"C:\\", "C:", "c:"},
      {"D:/Music//", "D:\\Music", "d:\\music"},
      {" D:\\A", " D:\\A", " d:\\a"},
      {"\\", "", ""},
      {"/home/u/Sfx/Boom.WAV", "\\home\\u\\Sfx\\Boom.WAV", "\\home\\u\\sfx\\boom.wav"},
      {"/x/ÉTÉ/Звук.wav", "\\x\\ÉTÉ\\Звук.wav", "\\x\\été\\звук.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_windows_separators(c.in), c.kept) << c.in;
    EXPECT_EQ(folded_windows_separators(c.in), c.folded) << c.in;
  }
  EXPECT_NE(to_windows_separators("/s/Boom Deep.wav"), to_windows_separators("/s/boom deep.wav"));
}

TEST(PathKeys, LibrarySearchRule) {
  // The narrowest rule: trailing backslashes go and nothing else changes. Forward slashes are
  // neither converted nor trimmed, so "/Home/Sounds/" comes back whole.
  const KeyCase cases[] = {
      {"E:/Sounds\\", "E:/Sounds"},
      {"E:\\\\", "E:"},
      {"/Home/Sounds/", "/Home/Sounds/"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_trailing_backslashes(c.in), c.out) << c.in;
}

TEST(PathKeys, FullUnicodeLowerCase) {
  const KeyCase cases[] = {
      {"ÀÉÎ", "àéî"},
      {"ΟΔΟΣ", "οδος"},            // final sigma at the end of a word
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},  // and inside the text
      {"İ", "i\u0307"},            // multi-character mapping, root locale (no Turkish rule)
      {"ẞ", "ß"},
      {"ДОМ", "дом"},
      {"ABC-xyz", "abc-xyz"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_full(c.in), c.out) << c.in;
}

TEST(PathKeys, WithinIsAByteRuleOnKeys) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  // A shared prefix must end at a separator: c:\ab begins with c:\a but is not inside it. A folder
  // written with its trailing backslash does not contain the same path without it. A climb past
  // the start is not clamped: a\..\..\b does not turn into b, and c:\..\clips\a is not taken for
  // c:\clips\a.
  const Case cases[] = {
      {"c:\\a", "c:\\a", true},
      {"c:\\ab", "c:\\a", false},
      {"c:\\a\\b", "c:\\a\\", true},
      {"c:\\a", "c:\\a\\", false},
      {"", "", true},
      {"c:\\clips\\a.mp4", "c:\\clips", true},
      {"c:\\clips\\a.mp4", "c:\\", true},
      {"c:\\clipsold\\a.mp4", "c:\\clips", false},
      // Dot segments are collapsed before the comparison; a climb out is never inside.
      {"c:\\clips\\..\\secret\\a.mp4", "c:\\clips", false},
      {"c:\\clips\\sub\\..\\a.mp4", "c:\\clips", true},
      {"c:\\clips\\.\\a.mp4", "c:\\clips", true},
      {"c:\\clips\\..", "c:\\clips", false},
      {"c:\\clips\\sub\\..", "c:\\clips", true},
      {"c:\\..\\clips\\a", "c:\\clips", false},
      {"..\\a", "", false},
      {"a\\..\\..\\b", "b", false},
      {"c:/clips/../x", "c:/clips", false},
      {"\\home\\u\\clips\\..\\..\\etc", "\\home\\u\\clips", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_path_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(PathKeys, WithinResolvesHostLinks) {
  // Comparing text alone would accept scope/escape/secret, since it begins with the scope. Only
  // the links on disk show that it leads to `outside`, so real folders are needed here.
  tw::test::TempTree t;
  t.mkdir("scope/sub");
  t.mkdir("outside");
  t.write("outside/secret", "x");
  t.symlink("../outside", "scope/escape");
  const std::string scope = (t.root / "scope").string();
  struct Case {
    std::string path;
    bool within;
  };
  // The last row makes a sibling whose name starts with the scope's own, scopeold/x, to show that
  // the separator rule holds for host paths too.
  const Case cases[] = {
      {scope + "/sub/new.mp4", true},           // the tail need not exist
      {scope + "/escape/secret", false},        // a link inside the scope that leads out
      {scope + "/sub/../../outside/x", false},  // dots climbing out
      {scope + "/sub/./x", true},
      {scope, true},
      {scope + "old/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_path_within(c.path, scope), c.within) << c.path;
}

TEST(Names, Extension) {
  // Only the last component counts, split at either kind of slash, so the dot in dir.d\file gives
  // nothing. A leading dot starts a name, not an extension. Trailing slashes and a final "/." are
  // skipped first, which is why a/b.txt/. still gives txt.
  const KeyCase cases[] = {
      {"clip.MP4", "mp4"}, {".gitignore", ""}, {"name.", ""},     {"dir.d\\file", ""},
      {"a.b.c", "c"},      {"archive.tar.GZ", "gz"}, {"..", ""},  {"c:\\x\\..", ""},
      {"C:\\", ""},        {"", ""},          {"/v/Клип.MOV", "mov"}, {"dir.d/file", ""},
      {"a/b.txt/", "txt"}, {"a/b.txt/.", "txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_extension_lower(c.in), c.out) << c.in;
}

TEST(Names, FootageMediaExtensions) {
  struct Case {
    const char* path;
    bool media;
  };
  // The text alone decides: "dir.mp4/" counts although it names a folder, so callers must check
  // for a plain file themselves. Letter case is ignored, but a look-alike such as a full-width 4
  // does not match, and a stem that is not valid UTF-8 does no harm.
  const Case cases[] = {
      {"a.mov", true},  {"a.MP4", true},   {"a.m4v", true},  {"a.mkv", true},  {"a.avi", true},
      {"a.mxf", true},  {"a.mts", true},   {"a.mpg", true},  {"a.3gp", true},  {"a.png", true},
      {"a.jpg", true},  {"a.gif", true},   {"a.tif", true},  {"a.bmp", true},  {"a.WebM", true},
      {"a.m2ts", true}, {"a.mpeg", true},  {"a.jpeg", true}, {"a.webp", true}, {"a.TIFF", true},
      {"a.wav", false}, {"mp4", false},    {".mp4", false},  {"..", false},    {"", false},
      {"dir.mp4/", true}, {"a.mp4.part", false}, {"d:\\x\\a.Mp4", true}, {"a.mp\xEF\xBC\x94", false},
      {"a.\xE2\x84\xAAmp4", false}, {"a.mp", false}, {"a.mpegs", false}, {"\xFF.jpg", true},
  };
  for (const auto& c : cases) {
    // Both functions must agree on every row. The second is also the name test that the media walk
    // is run with.
    EXPECT_EQ(is_footage_media_ext(c.path), c.media) << c.path;
    EXPECT_EQ(is_footage_media_name(c.path), c.media) << c.path;
  }
}

TEST(Names, Sanitize) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string name;
    bool ok;
  };
  // The limit is 120 code points, not bytes: 120 emoji take 480 bytes and pass, while 121 of the
  // letter a fail. Spaces and dots are refused at the end of a name, though a leading space is
  // allowed. Names are judged and not repaired; the result is only yes or no.
  const Case cases[] = {
      {"Preset 1", true},
      {"a/b", false},
      {"con", true},
      {"name ", false},
      {"name.", false},
      {"...", false},
      {".", false},
      {"..", false},
      {" .lead", true},
      {repeat("a", 120), true},
      {repeat("a", 121), false},
      {repeat("я", 120), true},  // 240 bytes, 120 characters
      {repeat("я", 121), false},
      {repeat("😀", 120), true},
      {repeat("😀", 121), false},
      {"a\tb", false},
      {"a\x7f" "b", false},
      {"a\u0085b", false},
      {"a\u00a0b", true},
      {"", false},
      {"a:b", false}, {"a*b", false}, {"a?b", false}, {"a\"b", false},
      {"a<b", false}, {"a>b", false}, {"a|b", false}, {"a\\b", false},
      // Format characters: a direction override, isolates, marks, invisible ones; the joiners
      // that letters and emoji need stay.
      {"clip\u202Egpj.exe", false}, {"a\u2066b\u2069", false}, {"a\u200Fb", false},
      {"a\u061Cb", false}, {"a\u200Bb", false}, {"\uFEFFa", false}, {"a\u00ADb", false},
      {"a\U000E0041b", false},
      {"\u0646\u0627\u200C\u0645", true}, {"\U0001F468\u200D\U0001F469", true},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.name), c.ok) << c.name;
  // The direction override is removed, while the joiner U+200C and the invalid byte FF pass
  // through unchanged.
  EXPECT_EQ(drop_format_chars("clip\u202Egpj.exe \u200Cx\xFF"), "clipgpj.exe \u200Cx\xFF");
}

TEST(Names, NormalizePathNumbersFreeNames) {
  UsedNames used;
  const fs::path folder = "/lib/trims";
  // The owner of a name is identified by this key and not by the path object, so the same source
  // must be given the same key each time.
  auto key = [](const fs::path& p) { return to_windows_separators(p.string()); };
  const fs::path a = "/src/one/Boom.mp3", b = "/src/two/Boom.wav", c = "/src/three/Boom.ogg";
  EXPECT_EQ(normalize_path(used, folder, a, key(a)), folder / "Boom.wav");
  // The first source took Boom.wav, so the next owner with that stem gets (2); numbering starts
  // there, not at (1). The source's own extension plays no part, because the result is a .wav.
  EXPECT_EQ(normalize_path(used, folder, b, key(b)), folder / "Boom (2).wav");
  EXPECT_EQ(normalize_path(used, folder, c, key(c)), folder / "Boom (3).wav");
  EXPECT_EQ(normalize_path(used, folder, a, key(a)), folder / "Boom.wav");  // same owner again
  // Three owners, three names: the repeated call for `a` found its entry and added none.
  EXPECT_EQ(used.size(), 3u);

  // A source that is itself the first candidate never gets its own path.
  UsedNames fresh;
  const fs::path self = folder / "Boom.wav";
  // Nothing is taken yet in `fresh`, but Boom.wav would be the source itself, and writing there
  // would overwrite what is being read. The search moves on to (2).
  EXPECT_EQ(normalize_path(fresh, folder, self, key(self)), folder / "Boom (2).wav");
  // Keys keep letter case: BOOM.wav and boom.wav are two names, neither taken.
  EXPECT_EQ(normalize_path(fresh, folder, "/x/BOOM.flac", "other"), folder / "BOOM.wav");
  EXPECT_EQ(normalize_path(fresh, folder, "/y/boom.flac", "third"), folder / "boom.wav");
  // Boom (2).wav is already taken above, but by a name in another case, so it does not push this
  // one on to (3).
  EXPECT_EQ(normalize_path(fresh, folder, "/z/boom.ogg", "fourth"), folder / "boom (2).wav");
}

TEST(Names, NormalizePathStems) {
  // Only the last extension is replaced, so a.b.c keeps a.b, and .hidden counts as a stem with no
  // extension. Backslashes separate folders here too, or the stem of the last row would hold the
  // whole path.
  const KeyCase cases[] = {
      {"/s/.hidden", ".hidden.wav"},
      {"/s/noext", "noext.wav"},
      {"/s/a.b.c", "a.b.wav"},
      {"C:\\Sfx\\Hit.WAV", "Hit.wav"},
  };
  for (const auto& c : cases) {
    // New for each row, so that no name is taken and no number is added.
    UsedNames used;
    EXPECT_EQ(normalize_path(used, "/f", c.in, "owner"), fs::path("/f") / c.out) << c.in;
  }
}

TEST(Text, Lossy) {
  // A cut-off sequence that began validly is replaced as one unit, while bytes that could never
  // start or continue a valid one are replaced singly. The literals are split because a hex escape
  // would otherwise swallow a following letter such as b.
  const KeyCase cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82" "x", "\uFFFD" "x"},      // a truncated sequence is one replacement
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate: each byte
      {"ok\uFFFD", "ok\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(string_from_lossy(fs::path(c.in)), c.out);
}

TEST(Text, ErrorText) {
  // The system's words for the error are followed by its number, and the generic and system
  // categories must read alike.
  EXPECT_EQ(format_error_text({ENOENT, std::generic_category()}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(format_error_text({EACCES, std::system_category()}),
            "Permission denied (os error 13)");
}

TEST(Signature, ExistsAndTimes) {
  tw::test::TempTree t;
  t.write("f.bin", "12345");
  // The fraction of 0.9 s shows that the time is cut to whole seconds: rounding to the nearest
  // would give 1'700'000'001.
  t.set_mtime("f.bin", 1'700'000'000, 900'000'000);
  auto sig = path_exists(t.root / "f.bin");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size, 5u);
  EXPECT_EQ(sig->mtime, 1'700'000'000u);  // rounded down

  EXPECT_FALSE(path_exists(t.root / "missing"));
  t.write("old", "x");
  t.set_mtime("old", -86400, 0);  // 1969
  // The signature's time is unsigned, so a file dated before 1970 has no signature and is reported
  // like a missing one. The epoch itself, 0, is still valid, as the next check shows.
  EXPECT_FALSE(path_exists(t.root / "old"));
  t.set_mtime("old", 0, 0);
  EXPECT_TRUE(path_exists(t.root / "old"));
  t.symlink("f.bin", "link");  // followed
  ASSERT_TRUE(path_exists(t.root / "link"));
  EXPECT_EQ(path_exists(t.root / "link")->size, 5u);
}

}  // namespace
