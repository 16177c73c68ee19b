// The pieces that folders others can write into are handled with: private folders refused when
// they are links or another user's, part files made exclusively and renamed into place, plain
// files opened without following a link or waiting on a FIFO, a resumable part that replaces
// whatever is not the user's plain file.
#include "platform/safe_files.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using tw::platform::Folder;
using tw::test::get;
using tw::test::put;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateFolder, MadeNarrowedOrRefused) {
  tw::test::TempDir t{"tw-safe"};
  const fs::path elsewhere = t.root / "elsewhere";
  fs::create_directory(elsewhere);
  struct C {
    const char* what;
    std::function<void(const fs::path&)> lay;
    const char* refusal;  // a part of the failure's text; none when taken
  };
  std::vector<C> cases = {
      {"missing: made", [](const fs::path&) {}, nullptr},
      {"the user's, open to all: narrowed", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0777); }, nullptr},
      {"a link to a folder", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }, "a link"},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(t.root / "nowhere", p); }, "a link"},
      {"a plain file", [](const fs::path& p) { put(p, "x"); }, "not a folder"},
  };
  if (::geteuid() == 0)
    cases.push_back({"another user's, even 0700",
                     [](const fs::path& p) {
                       fs::create_directory(p);
                       ::chmod(p.c_str(), 0700);
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     "another user's folder"});
  int n = 0;
  for (const C& c : cases) {
    const fs::path p = t.root / ("case" + std::to_string(n++));
    c.lay(p);
    auto f = Folder::make_private(p);
    if (!c.refusal) {
      ASSERT_TRUE(f) << c.what << ": " << f.error();
      EXPECT_EQ(mode_of(p), 0700u) << c.what;
    } else {
      ASSERT_FALSE(f) << c.what;
      EXPECT_NE(f.error().find(c.refusal), std::string::npos) << c.what << ": " << f.error();
    }
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing made through a link";
  EXPECT_FALSE(Folder::make_private(t.root / "absent", false)) << "not made when asked not to";
  EXPECT_FALSE(fs::exists(t.root / "absent"));
}

TEST(PartFiles, ExclusiveUnguessableAndRenamedOverALink) {
  tw::test::TempDir t{"tw-safe"};
  put(t.root / "outside", "precious");
  fs::create_directory(t.root / "d");
  fs::create_symlink(t.root / "outside", t.root / "d" / "Glow.drfx");
  auto dir = Folder::open(t.root / "d");
  ASSERT_TRUE(dir);
  {
    auto a = dir->create_part("Glow.drfx");
    auto b = dir->create_part("Glow.drfx");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path()) << "every part a name of its own";
    const std::string name = a->path().filename().string();
    EXPECT_TRUE(name.starts_with(".Glow.drfx.") && name.ends_with(".part") && name.size() == 11 + 16 + 5) << name;
    ASSERT_FALSE(a->write("bundle"));
    ASSERT_FALSE(a->commit("Glow.drfx"));
  }
  EXPECT_EQ(get(t.root / "outside"), "precious");
  EXPECT_FALSE(fs::is_symlink(t.root / "d" / "Glow.drfx")) << "the link at the name is replaced";
  EXPECT_EQ(get(t.root / "d" / "Glow.drfx"), "bundle");
  EXPECT_EQ(tw::test::names_in(t.root / "d"), std::vector<std::string>{"Glow.drfx"}) << "the dropped part is gone";

  // Not renamed over a name that is taken when asked not to; the part goes.
  auto c = dir->create_part("Glow.drfx");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->commit("Glow.drfx", false), std::errc::file_exists);
  EXPECT_EQ(tw::test::names_in(t.root / "d"), std::vector<std::string>{"Glow.drfx"});

  // A copy between folders: read without following a link, written the same way.
  fs::create_symlink(t.root / "outside", t.root / "d" / "Link.drfx");
  auto to = Folder::open(t.root);
  ASSERT_TRUE(to);
  EXPECT_EQ(tw::platform::copy_file_into(*dir, "Link.drfx", *to, "copy"), std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(fs::exists(t.root / "copy"));
  fs::create_symlink(t.root / "outside", t.root / "linked");
  EXPECT_FALSE(tw::platform::copy_file_into(*dir, "Glow.drfx", *to, "linked"));
  EXPECT_EQ(get(t.root / "linked"), "bundle");
  EXPECT_FALSE(fs::is_symlink(t.root / "linked"));
  EXPECT_EQ(get(t.root / "outside"), "precious");
}

TEST(PlainFiles, NeverThroughALinkNorAFifo) {
  tw::test::TempDir t{"tw-safe"};
  put(t.root / "file", "bytes");
  fs::create_symlink(t.root / "file", t.root / "link");
  ASSERT_EQ(::mkfifo((t.root / "fifo").c_str(), 0600), 0);
  fs::create_directory(t.root / "folder");
  auto dir = Folder::open(t.root);
  ASSERT_TRUE(dir);
  auto f = dir->open_file("file");
  ASSERT_TRUE(f);
  char buf[8] = {};
  EXPECT_EQ(f->read_at(buf, sizeof buf, 1).value_or(0), 4u);
  EXPECT_EQ(dir->open_file("link").error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(dir->open_file("fifo").error(), std::errc::invalid_argument) << "and no wait for a writer";
  EXPECT_EQ(dir->open_file("folder").error(), std::errc::invalid_argument);
  EXPECT_FALSE(Folder::open(t.root / "link")) << "a link is no folder to open";

  // A resumable part: the user's plain file is continued; anything else at the name is replaced.
  for (const char* name : {"link", "fifo"}) {
    auto p = dir->open_part(name, true);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->size(), 0u) << name;
    ASSERT_FALSE(p->write("new"));
  }
  EXPECT_EQ(get(t.root / "file"), "bytes") << "the link's target stays as it was";
  EXPECT_EQ(get(t.root / "link"), "new");
  {
    auto p = dir->open_part("file", true);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 5u);
    ASSERT_FALSE(p->write("+more"));
  }
  EXPECT_EQ(get(t.root / "file"), "bytes+more") << "kept when dropped";
}

}  // namespace
