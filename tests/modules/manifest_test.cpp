// The manifest text, the manifest in use, the installed test of a row and modules.txt.
#include "engine/modules.h"
#include "engine/modules_state.h"
#include "support/files.h"

#include <gtest/gtest.h>

// The case tables leave the fields of dropped rows out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace tw::test {
namespace {

using engine::ModuleFile;

// A well-formed checksum that matches none of the files written here. It serves where checksums
// are compared as text and no file is hashed.
const std::string kSha = std::string(64, 'a');

// Builds one manifest row of seven columns parted by tabs. The size is passed as text so that
// cases can write values no integer could hold, such as "+36" or an empty column.
std::string line(std::string_view id, std::string_view path, std::string_view url, std::string_view size,
                 std::string_view sha, std::string_view kind) {
  return fmt::format("i\t{}\t{}\t{}\t{}\t{}\t{}\n", id, path, url, size, sha, kind);
}

TEST(ModulesManifest, RowChecks) {
  struct Case {
    std::string text;
    bool kept;
    std::string path, url;
    // Nearly all rows give 36, so only the row with the largest size has to name its own.
    std::uint64_t size = 36;
  };
  const std::string ok_row = line("sound", "models/clap.json", "models/clap.json", "36", kSha, "-");
  const Case cases[] = {
      {ok_row, true, "models/clap.json", "https://b/models/clap.json"},
      {line("sound", "models\\clap.json", "f", "36", kSha, "-"), true, "models/clap.json", "https://b/f"},
      {line("sound", "C:/x", "f", "36", kSha, "-"), false},
      {line("sound", "../x", "f", "36", kSha, "-"), false},
      {line("sound", "/x", "f", "36", kSha, "-"), false},
      {line("sound", "models/../x", "f", "36", kSha, "-"), false},
      {line("sound", "", "f", "36", kSha, "-"), false},
      {line("Sound", "x", "f", "36", kSha, "-"), false},
      {line("sound", "x", "http://h/f", "36", kSha, "-"), false},
      {line("sound", "x", "https://h/f", "36", kSha, "-"), true, "x", "https://h/f"},
      {line("sound", "x", "a/../f", "36", kSha, "-"), false},
      {line("sound", "x", "ftp://h/f", "36", kSha, "-"), false},
      {line("sound", "x", "f", "+36", kSha, "-"), true, "x", "https://b/f"},
      {line("sound", "x", "f", "-36", kSha, "-"), false},
      {line("sound", "x", "f", " 36", kSha, "-"), false},
      {line("sound", "x", "f", "", kSha, "-"), false},
      {line("sound", "x", "f", "18446744073709551616", kSha, "-"), false},
      {line("sound", "x", "f", "18446744073709551615", kSha, "-"), true, "x", "https://b/f", 18446744073709551615ull},
      {line("sound", "x", "f", "36", std::string(64, 'A'), "-"), true, "x", "https://b/f"},
      {line("sound", "x", "f", "36", std::string(63, 'a'), "-"), false},
      {line("sound", "x", "f", "36", std::string(65, 'a'), "-"), false},
      {line("sound", "x", "f", "36", std::string(63, 'a') + "g", "-"), false},
      {"i\tsound\tx\tf\t36\t" + kSha + "\t-\textra\n", true, "x", "https://b/f"},
      {"i\tsound\tx\tf\t36\t" + kSha + "\n", false},
  };
  for (const auto& c : cases) {
    // The version line is always present, so a refusal can only come from the row under test.
    auto l = engine::parse_modules_manifest("v\t7\n" + c.text, "https://b/");
    // A dropped row leaves the manifest without files, and then the whole text gives no value.
    ASSERT_EQ(l.has_value(), c.kept) << c.text;
    if (!c.kept) continue;
    ASSERT_EQ(l->files.size(), 1u);
    EXPECT_EQ(l->version, "7");
    EXPECT_EQ(l->files[0].path, c.path) << c.text;
    EXPECT_EQ(l->files[0].url, c.url) << c.text;
    EXPECT_EQ(l->files[0].size, c.size) << c.text;
    // The row with 64 capital letters must come out equal to the lower-case checksum as well.
    EXPECT_EQ(l->files[0].sha256, kSha) << c.text;
  }
}

TEST(ModulesManifest, LinesKindsAndVersion) {
  // Three good rows stand among lines to be skipped: plain garbage, an empty line and a "v"
  // without a tab.
  const std::string text = "v\t1\r\n" + line("engine", "helper", "h.zip", "5", kSha, "zip") +
                           line("gen_fast", "musicgen/py/p.ok", "p.zip", "5", kSha, "x") +
                           line("sound", "a", "a", "5", kSha, "ZIP") + "garbage line\n\nv\n" + "v\t2\r\r" ;
  auto l = engine::parse_modules_manifest(text, "https://b/");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->version, "2");  // a later v line wins; CRs at the end are dropped
  ASSERT_EQ(l->files.size(), 3u);
  // "zip" and "x" set two different flags and never both: the first marks an archive row such as
  // the engine's, the second a row whose path is the marker of an unpacked archive.
  EXPECT_TRUE(l->files[0].zip && !l->files[0].extract);
  EXPECT_TRUE(l->files[1].extract && !l->files[1].zip);
  EXPECT_FALSE(l->files[2].zip || l->files[2].extract);  // ZIP in upper case is a plain file

  EXPECT_FALSE(engine::parse_modules_manifest(line("sound", "a", "a", "5", kSha, "-"), ""));     // no v line
  // A version line alone is not enough, because the only row is dropped for its path.
  EXPECT_FALSE(engine::parse_modules_manifest("v\t1\n" + line("sound", "../a", "a", "5", kSha, "-"), ""));
}

// Gives each test a home folder and a modules root of its own. The tests set environment variables
// that redirect manifests and folders, and these belong to the whole process, so the setup clears
// them before anything is read.
class ModulesRoot : public ::testing::Test {
 protected:
  // The home is switched first, because the root is made inside it.
  void SetUp() override {
    use_home(home.root);
    unsetenv("TW_MODULES_GEN_MANIFEST");
    unsetenv("TW_MODULES_MAIN_MANIFEST");
    for (const char* v : {"TW_GEN_ROOT", "TW_GEN_PY", "TW_ACE_ROOT"}) unsetenv(v);
    root = home.root / "root";
    fs::create_directories(root);
  }
  TempDir home{"tw-modules-root"};
  fs::path root;
};

TEST_F(ModulesRoot, BuiltInManifestsAndTheSavedFeed) {
  auto builtin = engine::load_modules_list(root, "https://b/");
  EXPECT_EQ(builtin.version, "1115");
  // Row count and byte sum for each module id; a new id starts at zero in both.
  std::map<std::string, std::pair<int, std::uint64_t>> per;
  for (const auto& r : builtin.files) {
    per[r.id].first++;
    per[r.id].second += r.size;
  }
  // The exact sums show a lost row or a changed size. Some are larger than 32 bits can hold, for
  // example 9750946693 for gen_fast, so they are added up in 64 bits.
  EXPECT_EQ(per["engine"], std::make_pair(1, std::uint64_t{67417307}));
  EXPECT_EQ(per["sound"], std::make_pair(10, std::uint64_t{208573934}));
  EXPECT_EQ(per["rhythm"], std::make_pair(2, std::uint64_t{23928447}));
  EXPECT_EQ(per["gen_fast"], std::make_pair(84, std::uint64_t{9750946693}));
  EXPECT_EQ(per["gen_normal"], std::make_pair(9, std::uint64_t{1372695114}));
  EXPECT_EQ(per["gen_best"], std::make_pair(7, std::uint64_t{19953255597}));
  // This row's link is relative in the list and gets the base passed to the call.
  EXPECT_EQ(builtin.files[0].url, "https://b/corvel-helper-linux-x64-1115.zip");
  // Generation rows must end up with https links.
  for (const auto& r : builtin.files)
    EXPECT_TRUE(!engine::is_gen_tier(r.id) || r.url.starts_with("https://")) << r.url;

  // An HTML page saved as the feed is no manifest: the built-in one stands in.
  put(root / "modules_list.txt", "<html>502</html>");
  EXPECT_EQ(engine::load_modules_list(root, "https://b/").version, "1115");

  // A feed with its own generation rows: those are replaced by the built-in ones.
  put(root / "modules_list.txt", "v\t9\n" + line("gen_fast", "musicgen/x", "x", "1", kSha, "-") +
                                     line("subs", "subs/a.ttf", "a.ttf", "3", kSha, "-"));
  auto feed = engine::load_modules_list(root, "https://b/");
  EXPECT_EQ(feed.version, "9");
  // Feed rows come first and the generation rows are added behind them.
  EXPECT_EQ(feed.files[0].id, "subs");
  EXPECT_EQ(std::count_if(feed.files.begin(), feed.files.end(), [](auto& r) { return r.path == "musicgen/x"; }), 0);
  // One subs row and the 84 + 9 + 7 built-in generation rows make 101; the feed's own gen_fast row
  // is not among them.
  EXPECT_EQ(feed.files.size(), 101u);
}

// Three kinds of row are judged in three ways. An unpacked archive needs a marker file holding its
// checksum, a plain generation file needs the right size, and other rows need both an entry in the
// installed list and a file on disk.
TEST_F(ModulesRoot, InstalledTests) {
  const fs::path music = root / "musicgen";
  // After the checksum come the size, the zip flag and the flag for unpacked archives.
  ModuleFile marker{"gen_fast", "musicgen/py/p.ok", "u", kSha, 5, false, true};
  ModuleFile plain{"gen_fast", "musicgen/checkpoints/m/a.bin", "u", kSha, 4, false, false};
  ModuleFile listed{"sound", "models/clap.json", "u", kSha, 4, false, false};
  engine::InstalledModules none;
  engine::InstalledModules with{{"models/clap.json", kSha}};

  EXPECT_FALSE(engine::module_file_installed(root, marker, none));
  // The row's size of 5 belongs to the archive and is not compared with the 65 bytes of this
  // marker.
  put(music / "py/p.ok", kSha + "\n");  // white space around the checksum is fine
  EXPECT_TRUE(engine::module_file_installed(root, marker, none));
  // A marker with another checksum stands for another archive, so this one counts as not
  // installed.
  put(music / "py/p.ok", std::string(64, 'b'));
  EXPECT_FALSE(engine::module_file_installed(root, marker, none));

  put(music / "checkpoints/m/a.bin", "abc");  // one byte short
  EXPECT_FALSE(engine::module_file_installed(root, plain, none));
  put(music / "checkpoints/m/a.bin", "abcd");
  EXPECT_TRUE(engine::module_file_installed(root, plain, none));
  // The file has to go first, since a folder cannot be created over it.
  fs::remove(music / "checkpoints/m/a.bin");
  fs::create_directories(music / "checkpoints/m/a.bin");  // a folder at the path
  EXPECT_FALSE(engine::module_file_installed(root, plain, none));

  EXPECT_FALSE(engine::module_file_installed(root, listed, with));  // listed, file missing
  // Two bytes where the row says 4, and no matching checksum: for listed rows only the entry and
  // the file's presence count.
  put(root / "models/clap.json", "{}");
  EXPECT_TRUE(engine::module_file_installed(root, listed, with));
  EXPECT_FALSE(engine::module_file_installed(root, listed, none));
  // The path is listed, but under another checksum, so the row still has to be installed.
  EXPECT_FALSE(engine::module_file_installed(root, listed, {{"models/clap.json", std::string(64, 'c')}}));

  // The generator's developer override counts every unpacked archive as installed.
  const fs::path py = home.root / "python";
  // An empty file will do here, as nothing in this test runs it.
  put(py, "");
  fs::create_directories(home.root / "gen");
  setenv("TW_GEN_PY", py.c_str(), 1);
  setenv("TW_ACE_ROOT", (home.root / "gen").c_str(), 1);
  // No marker was ever written for this path, so only the override can make it count.
  EXPECT_TRUE(engine::module_file_installed(root, {"gen_fast", "musicgen/zz/q.ok", "u", kSha, 5, false, true}, none));
  // The override also moves the music root: the "musicgen/" prefix is replaced by the folder in
  // TW_ACE_ROOT.
  EXPECT_EQ(engine::module_local_path(root, "musicgen/a/b"), home.root / "gen/a/b");
  unsetenv("TW_GEN_PY");
  unsetenv("TW_ACE_ROOT");
}

// The generator counts as installed only when every unpacked archive of the list is a generation
// file in place: an unpacked row outside musicgen/ (from a feed) means not installed.
TEST_F(ModulesRoot, GenerationArchivesInstalled) {
  // The plain file checkpoints/c.bin is never created. Cases that expect true thus also show that
  // plain rows are not looked at.
  put(home.root / "gen.txt", "v\tg\n" + line("gen_fast", "musicgen/py/p.ok", "p.zip", "5", kSha, "x") +
                                 line("gen_fast", "musicgen/checkpoints/c.bin", "c.bin", "9", kSha, "-"));
  // The variable puts this file in the place of the built-in generation rows.
  setenv("TW_MODULES_GEN_MANIFEST", (home.root / "gen.txt").c_str(), 1);
  // The engine's "zip" row is not of the unpacked kind, so its absence from the disk does not
  // matter either.
  const std::string feed = "v\t9\n" + line("engine", "helper", "h.zip", "3", kSha, "zip");
  struct Case {
    const char* name;
    bool marker;
    std::string extra_rows;
    bool want;
  };
  const Case cases[] = {
      {"marker missing", false, "", false},
      {"marker in place", true, "", true},
      {"an unpacked row outside musicgen/", true, line("subs", "subs/styles.ok", "s.zip", "3", kSha, "x"), false},
      {"a plain row outside musicgen/", true, line("subs", "subs/a.ttf", "a.ttf", "3", kSha, "-"), true},
  };
  for (const auto& c : cases) {
    // The marker of the round before would otherwise still count. Removing a file that is not
    // there is no error.
    fs::remove(root / "musicgen/py/p.ok");
    if (c.marker) put(root / "musicgen/py/p.ok", kSha);
    put(root / "modules_list.txt", feed + c.extra_rows);
    EXPECT_EQ(engine::generation_archives_installed(root), c.want) << c.name;
  }
  unsetenv("TW_MODULES_GEN_MANIFEST");
}

TEST_F(ModulesRoot, PathsAndFolders) {
  // The two checksums differ in their first 16 digits, because those digits name the part files
  // below.
  ModuleFile gen{"gen_fast", "musicgen/py/x.ok", "u", "0123456789abcdef" + std::string(48, '0'), 1, false, true};
  ModuleFile main{"sound", "models/a", "u", "fedcba9876543210" + std::string(48, '0'), 1, false, false};
  EXPECT_EQ(engine::module_local_path(root, gen.path), root / "musicgen/py/x.ok");
  // Generation files are collected in the music root's own dl folder and other modules in the
  // root's dl. The row's path plays no part in the name.
  EXPECT_EQ(engine::module_part_path(root, gen), root / "musicgen/dl/0123456789abcdef.part");
  EXPECT_EQ(engine::module_part_path(root, main), root / "dl/fedcba9876543210.part");
  std::vector<ModuleFile> rows = {gen, {"gen_fast", "musicgen/ace/a.zip.ok", "u", kSha, 1, false, true},
                                  {"gen_fast", "musicgen/top.ok", "u", kSha, 1, false, true},
                                  {"gen_fast", "musicgen/checkpoints/a", "u", kSha, 1, false, false},
                                  {"gen_normal", "musicgen/other/b.ok", "u", kSha, 1, false, true}};
  // Folders keep the order of the rows. "musicgen/top.ok" has no folder and gives its own name,
  // while the plain checkpoint row and the row of another tier are skipped.
  EXPECT_EQ(engine::next_extract_top_folder(rows, "gen_fast"), (std::vector<std::string>{"py", "ace", "top.ok"}));

  // The engine is on without any marker, but a generation tier needs its ".want" file in the root.
  EXPECT_TRUE(engine::module_enabled(root, "engine"));
  EXPECT_FALSE(engine::module_enabled(root, "gen_best"));
  put(root / "gen_best.want", "1");
  EXPECT_TRUE(engine::module_enabled(root, "gen_best"));

  // folder_size: files below a folder, links count nothing.
  put(root / "f/a", "12345");
  put(root / "f/sub/b", "123");
  put(root / "big/c", std::string(1000, 'x'));
  // The 1000 bytes behind the link would show in the sum if links were followed.
  fs::create_directory_symlink(root / "big", root / "f/link");
  // 5 bytes in f/a and 3 in f/sub/b make 8.
  EXPECT_EQ(engine::folder_size(root / "f"), 8u);
  // The rule holds for the starting path too: a link given directly counts as nothing.
  EXPECT_EQ(engine::folder_size(root / "f/link"), 0u);
  EXPECT_EQ(engine::folder_size(root / "missing"), 0u);
  EXPECT_EQ(engine::folder_size(root / "f/a"), 5u);
}

TEST_F(ModulesRoot, InstalledListReadAndWrite) {
  // Only the first tab splits a line, so "two tabs" keeps a tab inside its value. Values are
  // trimmed at both ends but keys are not, a repeated key takes its last value, and the last line
  // counts without a line end.
  put(root / "modules.txt",
      "helper\t  ABCDEF \r\n"
      "two tabs\tx\ty \n"
      "no tab line\n"
      "\n"
      " spaced key\tv\n"
      "helper\tfinal\r\r\n"
      "last\tline");
  auto m = engine::load_installed_modules(root);
  EXPECT_EQ(m, (engine::InstalledModules{{"helper", "final"}, {"two tabs", "x\ty"}, {" spaced key", "v"}, {"last", "line"}}));

  // The entries are given out of order and must be written sorted by key, so the same list always
  // gives the same text.
  ASSERT_TRUE(engine::save_installed_modules(root, {{"models/clap.json", "b"}, {"models", "c"}, {"helper", "a"}}));
  EXPECT_EQ(get(root / "modules.txt"), "helper\ta\nmodels\tc\nmodels/clap.json\tb\n");
  // An empty list is written as an empty text and is no failure.
  ASSERT_TRUE(engine::save_installed_modules(root, {}));
  EXPECT_EQ(get(root / "modules.txt"), "");

  put(root / "modules.txt", "helper\t\xff\xfe\n");  // not UTF-8: nothing is trusted
  EXPECT_TRUE(engine::load_installed_modules(root).empty());
}

}  // namespace
}  // namespace tw::test
