/*
 * Moves folder trees with `copy_dir_recursive` and sends paths to the desktop trash with
 * `move_to_trash`, checking the real file system afterwards. `MoveFixture` lays out a source and a
 * destination in its constructor, a test makes the move, and `expect_moved` compares both sides.
 * The same fixture serves a rename within one file system and a copy onto a mounted tmpfs. The
 * trash tests read the files and records under `data_home()`, which they share, so each uses item
 * names of its own.
 */
#include "core/walk.h"
#include "platform/platform.h"
#include "platform/trash.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fmt/format.h>
#include <set>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using namespace tw::walk;
namespace fs = std::filesystem;
using tw::test::TempTree;

// A file that cannot be opened gives an empty string, the same as an empty file, so the files
// compared here all have some content.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ino_t inode(const fs::path& p) {
  // Uses lstat, so a link would give its own inode. 0 stands for a path that cannot be read.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A source tree with a file, a nested file, a name that already exists in the destination, and
// a link to a folder outside the tree.
struct MoveFixture {
  TempTree& t;
  fs::path src, dst;
  MoveFixture(TempTree& tree, const fs::path& src_dir, const fs::path& dst_dir)
      : t(tree), src(src_dir), dst(dst_dir) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the next step, including the time set on a.json below.
    auto put = [](const fs::path& p, std::string_view bytes) {
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << bytes;
    };
    put(src / "a.json", "AAA");
    put(src / "sub/b.wav", "BB");
    put(src / "clash.txt", "source copy");
    put(dst / "clash.txt", "destination copy");
    put(src / "keep/free.txt", "free");  // a folder of that name exists in the destination
    fs::create_directories(dst / "keep");
    put(t.root / "outside/precious", "do not move");
    fs::create_symlink(t.root / "outside", src / "outlink");
    // Set after the last write to a.json, which would otherwise reset it. A time long past tells a
    // carried time from the one a newly written copy would get.
    struct timespec ts[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    ::utimensat(AT_FDCWD, (src / "a.json").c_str(), ts, 0);
  }
  void expect_moved() const {
    EXPECT_EQ(slurp(dst / "a.json"), "AAA");
    EXPECT_EQ(slurp(dst / "sub/b.wav"), "BB");
    EXPECT_FALSE(fs::exists(src / "a.json"));
    EXPECT_FALSE(fs::exists(src / "sub"));
    // Names that exist in the destination stay in the source, whole; nothing is overwritten.
    EXPECT_EQ(slurp(src / "clash.txt"), "source copy");
    EXPECT_EQ(slurp(dst / "clash.txt"), "destination copy");
    EXPECT_EQ(slurp(src / "keep/free.txt"), "free");
    // Folders are not merged: free.txt has no rival in the destination, but its folder's name
    // `keep` is taken, so the whole folder stays behind.
    EXPECT_FALSE(fs::exists(dst / "keep/free.txt"));
    // The link went as a link; what it points at is untouched.
    EXPECT_TRUE(fs::is_symlink(dst / "outlink"));
    EXPECT_EQ(fs::read_symlink(dst / "outlink"), t.root / "outside");
    // symlink_status asks about the link itself; a plain exists would follow it and answer for the
    // folder it points at.
    EXPECT_FALSE(fs::exists(fs::symlink_status(src / "outlink")));
    EXPECT_EQ(slurp(t.root / "outside/precious"), "do not move");
    // Times go with the file.
    EXPECT_EQ(fs::last_write_time(dst / "a.json"),
              fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'500'000'000))));
  }
};

TEST(TreeMove, SameFileSystemRenames) {
  TempTree t;
  MoveFixture f(t, t.root / "old", t.root / "new/lib");
  // Read before the move, while the source paths still exist. A rename keeps the inode and a copy
  // gets a new one, so equal numbers afterwards show that `sub` went over whole and was not
  // rebuilt.
  const ino_t a = inode(f.src / "a.json"), sub = inode(f.src / "sub");
  ASSERT_TRUE(copy_dir_recursive(f.src, f.dst));
  f.expect_moved();
  EXPECT_EQ(inode(f.dst / "a.json"), a);
  EXPECT_EQ(inode(f.dst / "sub"), sub);
}

// A tmpfs mounted for the test: another file system, so renames fail and the move copies.
struct Tmpfs {
  fs::path dir;
  bool mounted = false;
  explicit Tmpfs(const fs::path& at) : dir(at) {
    fs::create_directories(dir);
    // A refused mount is only recorded, so that the test can skip itself where it has no right to
    // mount.
    mounted = ::mount("tw-test", dir.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount out of the tree at once even if something still holds it open.
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }
};

TEST(TreeMove, AcrossFileSystemsCopiesAndDeletes) {
  TempTree t;
  // Declared after `t`, so it is destroyed first and the tmpfs is unmounted before the tree that
  // holds its mount point goes.
  Tmpfs mnt(t.root / "mnt");
  if (!mnt.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  MoveFixture f(t, t.root / "old", mnt.dir / "lib");
  ASSERT_TRUE(copy_dir_recursive(f.src, f.dst));
  f.expect_moved();
}

TEST(TreeMove, Failures) {
  TempTree t;
  t.write("file", "x");
  auto r = copy_dir_recursive(t.root / "missing", t.root / "dst");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  r = copy_dir_recursive(t.root, t.root / "file/below");  // destination cannot be made
  ASSERT_FALSE(r);
  // Error 20 is ENOTDIR: `file` is a plain file, so no folder can be made below it. The code alone
  // is compared, not the words before it.
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
}

TEST(TreeMove, DestinationInsideSourceDoesNotChaseItself) {
  TempTree t;
  t.write("lib/a", "1");
  // The destination becomes an entry of the folder being moved. If the walk took it like the
  // others, it would try to move `moved` into itself, which the last check rules out.
  ASSERT_TRUE(copy_dir_recursive(t.root / "lib", t.root / "lib/moved"));
  EXPECT_EQ(slurp(t.root / "lib/moved/a"), "1");
  EXPECT_FALSE(fs::exists(t.root / "lib/moved/moved"));
}

// The trash as the desktop's tools read it.
std::string trash_list() {
  // Stays empty when the shell cannot find trash-list, because its error output is discarded. The
  // searches in the callers then fail, so these tests need the tool installed.
  std::string out;
  if (FILE* p = ::popen("trash-list 2>/dev/null", "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(Trash, ItemsAreListedByTrashCli) {
  TempTree t;
  auto file = t.write("work/My Clip (1).mp4", "x");
  auto dir = t.mkdir("work/project");
  t.write("work/project/inner", "y");
  auto verbatim = t.write("work/verbatim.txt", "z");

  ASSERT_TRUE(move_to_trash(file));
  ASSERT_TRUE(move_to_trash(dir));
  ASSERT_TRUE(move_to_trash("\\\\?\\" + verbatim.string()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(verbatim));

  const fs::path trash = tw::platform::data_home() / "Trash";
  EXPECT_EQ(slurp(trash / "files/project/inner"), "y");
  const std::string info = slurp(trash / "info/My Clip (1).mp4.trashinfo");
  // The record holds the original path percent-encoded: a space becomes %20 and the brackets %28
  // and %29, while slashes stay. The temporary root is inserted as it is, so it must hold no
  // character that needs encoding.
  EXPECT_NE(info.find("Path=" + (t.root / "work").string() + "/My%20Clip%20%281%29.mp4\n"), std::string::npos)
      << info;

  const std::string listed = trash_list();
  // The space before and the newline after pin the whole path, so a longer path with the same
  // beginning or end does not match.
  for (const auto& p : {file, dir, verbatim})
    EXPECT_NE(listed.find(" " + p.string() + "\n"), std::string::npos) << p << " in\n" << listed;
}

TEST(Trash, SameNameTwiceKeepsBoth) {
  TempTree t;
  for (const char* body : {"first", "second"}) {
    auto p = t.write("a/same.txt", body);
    ASSERT_TRUE(move_to_trash(p));
  }
  const fs::path files = tw::platform::data_home() / "Trash/files";
  // Compared as a set, since it does not matter which body got the plain name and which got `.2`;
  // losing either one changes the set.
  std::set<std::string> bodies{slurp(files / "same.txt"), slurp(files / "same.txt.2")};
  EXPECT_EQ(bodies, (std::set<std::string>{"first", "second"}));
}

TEST(Trash, MissingPathFails) {
  TempTree t;
  auto r = move_to_trash(t.root / "nothing-here");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "trash 2");
}

TEST(Trash, LinkGoesAsLink) {
  TempTree t;
  t.write("target", "kept");
  auto link = t.symlink("target", "link");
  ASSERT_TRUE(move_to_trash(link));
  EXPECT_EQ(slurp(t.root / "target"), "kept");
  // The link's target is a relative name, so from inside the trash it no longer leads to the file.
  // is_symlink looks at the link itself and does not need the target.
  EXPECT_TRUE(fs::is_symlink(tw::platform::data_home() / "Trash/files/link"));
}

TEST(Trash, OtherFileSystemUsesItsOwnTrash) {
  TempTree t;
  Tmpfs mnt(t.root / "vol");
  if (!mnt.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  auto p = mnt.dir / "clips/take 1.mov";
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  ASSERT_TRUE(move_to_trash(p));
  // An item outside the home's file system goes to a folder at the top of its own volume, named
  // after the user id, so trashing it needs no copy across file systems.
  const fs::path vtrash = mnt.dir / fmt::format(".Trash-{}", ::getuid());
  EXPECT_TRUE(fs::exists(vtrash / "files/take 1.mov"));
  // In a volume's trash the path is relative to the top of the volume: clips/take 1.mov, not the
  // full path below mnt.dir. trash-list joins the two again, which the last check relies on.
  EXPECT_NE(slurp(vtrash / "info/take 1.mov.trashinfo").find("Path=clips/take%201.mov\n"),
            std::string::npos);
  EXPECT_NE(trash_list().find(" " + p.string() + "\n"), std::string::npos);
}

}  // namespace
