// Unpacking the generation archives beside their markers, and the engine archive's folder swap.
#include "engine/modules_unpack.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tw::test {
namespace {

// Accepts any result that tests true on success and whose error() converts to a string, so one
// EXPECT_EQ covers both outcomes and prints the actual word when it fails.
template <class E>
std::string word_of(const E& r) {
  if (r) return "ok";
  return r.error();
}

using engine::ModuleFile;

// One archive member for make_zip. A name ending in "/" becomes a folder entry and its data is
// ignored; a mode of 0120777 makes a symbolic link whose data is the link's target.
struct Entry {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // Unix type and permission bits
};

// A stored (uncompressed) ZIP archive, so a test can damage an entry's bytes in place.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  fs::create_directories(path.parent_path());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    zip_int64_t i;
    if (e.name.ends_with("/")) {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves ownership with the caller: libzip reads the bytes only in
      // zip_close, so `entries` has to stay alive until then.
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    ASSERT_GE(i, 0) << e.name;
    // The upper 16 bits of the external attributes hold the Unix mode, and ZIP_OPSYS_UNIX tells a
    // reader to interpret them so. Without this the executable and symbolic link cases would not
    // be expressed in the archive.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, e.mode << 16);
  }
  // The archive is written here, from the sources registered above.
  ASSERT_EQ(zip_close(z), 0);
}

// Flips the first byte of `needle` inside the file.
void damage(const fs::path& file, std::string_view needle) {
  std::string bytes = get(file);
  // The first match counts, so the needle must be entry data that appears nowhere earlier, not
  // even in an entry name. "SECOND-ENTRY-DATA" and "second.txt" differ in case for that.
  auto at = bytes.find(needle);
  ASSERT_NE(at, std::string::npos);
  // XOR with a non-zero value is sure to change the byte ('S', 0x53, becomes 0x06). The headers
  // stay intact, so the archive still opens and the stored CRC-32 fails only when this entry is
  // read.
  bytes[at] ^= 0x55;
  put(file, bytes);
}

class Unpack : public ::testing::Test {
 protected:
  // The tests look for musicgen/ paths under the data root, so a value inherited from the
  // environment must not be present.
  void SetUp() override { unsetenv("TW_GEN_ROOT"); }
  // Has to be declared before `root` and `music`, whose initialisers run in declaration order and
  // build on it.
  TempDir dir{"tw-unpack"};
  fs::path root = dir.root / "root";
  fs::path music = root / "musicgen";
  // A made-up checksum that the archives do not have. Unpacking still succeeds with it, so these
  // tests show it being copied into the marker, and a "sha" result comes from the archive or
  // folder name rather than from comparing digests.
  std::string sha = std::string(64, 'c');
};

// Entries land in the folder that holds the marker, here musicgen/py. Names that climb out,
// absolute names, drive names and links are skipped without failing the rest, while "a/../b.txt"
// is reduced to "b.txt" and kept.
TEST_F(Unpack, RuntimeBesideItsMarker) {
  make_zip(dir.root / "rt.zip", {{"python", "#!/bin/sh\n", 0100755},
                                 {"lib/", ""},
                                 {"lib/x.py", "x"},
                                 {"a.data/data/b", "no python root"},
                                 {"a.data/purelib/b", "pure"},
                                 {"a/../b.txt", "stays inside"},
                                 {"../evil.txt", "no"},
                                 {"/abs.txt", "no"},
                                 {"C:/x.txt", "no"},
                                 {"link", "/etc/passwd", 0120777}});
  ModuleFile row{"gen_fast", "musicgen/py/python-embed.ok", "u", sha, 1, false, true};
  ASSERT_TRUE(engine::unpack_module_zip(root, row, dir.root / "rt.zip"));
  EXPECT_EQ(get(music / "py/python-embed.ok"), sha);
  EXPECT_EQ(get(music / "py/lib/x.py"), "x");
  EXPECT_EQ(get(music / "py/b"), "pure");
  EXPECT_EQ(get(music / "py/b.txt"), "stays inside");
  EXPECT_TRUE((fs::status(music / "py/python").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_TRUE((fs::status(music / "py/lib/x.py").permissions() & fs::perms::owner_exec) == fs::perms::none);
  // symlink_status looks at the path itself, so a link that was created would be found whatever
  // its target is.
  for (auto p : {music / "evil.txt", root / "evil.txt", fs::path("/abs.txt"), music / "py/C:", music / "py/link",
                 music / "py/a.data", music / "py/data"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
}

// With the marker in Lib/site-packages, purelib and platlib contents go beside it and data
// contents go to the Python root two levels up, so "data/share/z" becomes py/share/z. Scripts,
// headers and the .data folder itself must not appear.
TEST_F(Unpack, WheelDataFolders) {
  const std::string whl = "numpy-2.3.5-cp312-cp312-win_amd64.whl";
  make_zip(dir.root / "w.zip", {{"numpy/__init__.py", "init"},
                                {"numpy-2.3.5.data/purelib/x/y.py", "y"},
                                {"numpy-2.3.5.data/platlib/z.so", "z"},
                                {"numpy-2.3.5.data/data/share/z", "share"},
                                {"numpy-2.3.5.data/scripts/f2py.exe", "script"},
                                {"numpy-2.3.5.data/headers/h.h", "header"},
                                {"x.data/purelib/../../evil", "climbs out of site-packages"}});
  ModuleFile row{"gen_fast", "musicgen/py/Lib/site-packages/" + whl + ".ok", "u", sha, 1, false, true};
  ASSERT_TRUE(engine::unpack_module_zip(root, row, dir.root / "w.zip"));
  const fs::path sp = music / "py/Lib/site-packages";
  EXPECT_EQ(get(sp / (whl + ".ok")), sha);
  EXPECT_EQ(get(sp / "numpy/__init__.py"), "init");
  EXPECT_EQ(get(sp / "x/y.py"), "y");
  EXPECT_EQ(get(sp / "z.so"), "z");
  EXPECT_EQ(get(music / "py/share/z"), "share");
  EXPECT_FALSE(fs::exists(sp / "f2py.exe"));
  EXPECT_FALSE(fs::exists(sp / "h.h"));
  EXPECT_FALSE(fs::exists(sp / "numpy-2.3.5.data"));
  EXPECT_FALSE(fs::exists(music / "py/Lib/evil"));
  // Merely collapsing the dots in "x.data/purelib/../../evil" would give "evil" inside
  // site-packages, so its absence here shows that the entry is refused, not relocated.
  EXPECT_FALSE(fs::exists(sp / "evil"));
}

TEST_F(Unpack, DamagedArchiveLeavesNoMarkerAndARepeatReplaces) {
  ModuleFile row{"gen_fast", "musicgen/ace/a.zip.ok", "u", sha, 1, false, true};
  make_zip(dir.root / "a.zip", {{"first.txt", "FIRST-ENTRY"}, {"second.txt", "SECOND-ENTRY-DATA"}});
  ASSERT_TRUE(engine::unpack_module_zip(root, row, dir.root / "a.zip"));
  // Proves that an existing marker does not make the second call skip the work: the edited file
  // must be restored.
  put(music / "ace/first.txt", "changed by hand");
  ASSERT_TRUE(engine::unpack_module_zip(root, row, dir.root / "a.zip"));  // files replaced, marker rewritten
  EXPECT_EQ(get(music / "ace/first.txt"), "FIRST-ENTRY");
  EXPECT_EQ(get(music / "ace/a.zip.ok"), sha);

  damage(dir.root / "a.zip", "SECOND-ENTRY-DATA");
  // The entries are written in place, so the good first entry remains after the second fails. Only
  // the missing marker tells that the unpack is incomplete.
  EXPECT_EQ(word_of(engine::unpack_module_zip(root, row, dir.root / "a.zip")), "sha");
  EXPECT_FALSE(fs::exists(music / "ace/a.zip.ok"));  // the marker of the earlier unpack is gone too
  EXPECT_EQ(get(music / "ace/first.txt"), "FIRST-ENTRY");

  put(dir.root / "junk.zip", "not a zip archive at all");
  EXPECT_EQ(word_of(engine::unpack_module_zip(root, row, dir.root / "junk.zip")), "sha");
  // A file that is no archive gives "sha", as damaged content does; a file that cannot be found
  // gives "disk".
  EXPECT_EQ(word_of(engine::unpack_module_zip(root, row, dir.root / "missing.zip")), "disk");
}

// The row's path names the top folder to take from the archive. Entries outside it, links and
// names that climb out are left behind, and both work folders under dl/ must be gone once the new
// folder is in place.
TEST_F(Unpack, EngineFolderSwap) {
  ModuleFile row{"engine", "helper", "u", sha, 1, true, false};
  put(root / "helper/old.txt", "previous version");
  make_zip(dir.root / "e.zip", {{"helper/", ""},
                                {"helper/cfhelper/cfhelper", "#!/bin/sh\n", 0100755},
                                {"helper/../escape.txt", "no"},
                                {"/abs.txt", "no"},
                                {"helper/link", "/etc/passwd", 0120777},
                                {"elsewhere/x", "outside the top folder"}});
  ASSERT_TRUE(engine::install_zip_folder(root, row, dir.root / "e.zip"));
  EXPECT_EQ(get(root / "helper/cfhelper/cfhelper"), "#!/bin/sh\n");
  EXPECT_FALSE(fs::exists(root / "helper/old.txt"));  // the folder was swapped, not merged
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "helper/link")));
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_FALSE(fs::exists(root / "dl/x_helper"));
  EXPECT_FALSE(fs::exists(root / "dl/old_helper"));

  // Nothing under the top folder: no swap, the live folder stays.
  make_zip(dir.root / "other.zip", {{"engine/cfhelper", "x"}});
  EXPECT_EQ(word_of(engine::install_zip_folder(root, row, dir.root / "other.zip")), "sha");
  EXPECT_TRUE(fs::exists(root / "helper/cfhelper/cfhelper"));

  // A top folder that is no acceptable name.
  ModuleFile bad{"engine", "he:lper", "u", sha, 1, true, false};
  // The archive is the good one from above, so only the colon in the folder name can cause this
  // failure.
  EXPECT_EQ(word_of(engine::install_zip_folder(root, bad, dir.root / "e.zip")), "sha");
}

// An engine archive that fails part-way leaves neither its staging folder nor a changed live
// folder behind.
TEST_F(Unpack, FailedEngineUnpackLeavesNoStaging) {
  ModuleFile row{"engine", "helper", "u", sha, 1, true, false};
  put(root / "helper/old.txt", "previous version");
  // The first entry is 1 MiB and intact, so data has been unpacked before the damaged second entry
  // is reached.
  make_zip(dir.root / "e.zip", {{"helper/first.bin", std::string(1 << 20, 'f')}, {"helper/second.txt", "SECOND-ENTRY-DATA"}});
  damage(dir.root / "e.zip", "SECOND-ENTRY-DATA");
  EXPECT_EQ(word_of(engine::install_zip_folder(root, row, dir.root / "e.zip")), "sha");
  EXPECT_FALSE(fs::exists(root / "dl/x_helper"));
  EXPECT_EQ(get(root / "helper/old.txt"), "previous version");
}

// nullopt means the name is refused; an empty list is an accepted name that resolves to the folder
// itself. In "a/../../b" the first ".." removes "a" and the second has nothing left to remove, so
// it is refused, whereas "a/.." gives the empty list.
TEST(UnpackNames, SafeComponents) {
  using V = std::vector<std::string>;
  const std::pair<std::string, std::optional<V>> cases[] = {
      {"a/b/c", V{"a", "b", "c"}},   {"a\\b", V{"a", "b"}},        {"a/../b", V{"b"}},
      {"./a//b/", V{"a", "b"}},      {"../a", std::nullopt},       {"a/../../b", std::nullopt},
      {"/a", std::nullopt},          {"\\a", std::nullopt},        {"C:/a", std::nullopt},
      {"c:a", std::nullopt},         {"", std::nullopt},           {"a/..", V{}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(engine::safe_entry_components(name), want) << name;
}

}  // namespace
}  // namespace tw::test
