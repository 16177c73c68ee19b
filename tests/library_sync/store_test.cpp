// The store of the downloads on one file system (the scenario store.sh moves it across file
// systems where it may mount one): moves there and back, the cases that change nothing, the
// refusals, a store whose folder is gone, and a move that a file in the way stops half-way.
#include "library/fixture.h"
#include "library/server_files.h"
#include "library/store_location.h"

#include <gtest/gtest.h>

#include <map>

namespace tw::library::test {
namespace {

class Store : public Home {
 protected:
  void SetUp() override {
    Home::SetUp();
    music = *cloud_files_dir(Section::music);
    sfx = *cloud_files_dir(Section::sfx);
    put(music / "calm.wav", "calm");
    put(music / "named" / "Calm.wav", "calm");
    put(sfx / "hit.wav", "hit");
    put(sfx / "named" / "Hit.wav", "hit");
  }
  // Relative path -> contents of every file below a folder (through a link at its top).
  static std::map<std::string, std::string> files_below(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) out[fs::relative(it->path(), top).string()] = get(it->path());
    return out;
  }
  fs::path music, sfx;
};

TEST_F(Store, ThereAndBack) {
  const auto before_music = files_below(music), before_sfx = files_below(sfx);
  EXPECT_EQ(get_lib_store().path, "");
  EXPECT_EQ(get_lib_store().bytes, 14u);
  const fs::path disk = root() / "disk";
  const fs::path store = disk / "Tarnwick Library";
  ASSERT_EQ(move_lib_store(disk.string()).value(), store.string());
  EXPECT_EQ(fs::read_symlink(music), store / "Music");
  EXPECT_EQ(fs::read_symlink(sfx), store / "Sound FX");
  EXPECT_EQ(files_below(music), before_music);
  EXPECT_EQ(files_below(sfx), before_sfx);
  const LibStore st = get_lib_store();
  EXPECT_EQ(st.path, store.string());
  EXPECT_FALSE(st.missing);
  EXPECT_EQ(st.bytes, 14u);
  // The same folder again changes nothing; a store inside a moving folder is refused.
  EXPECT_EQ(move_lib_store(disk.string()).value(), store.string());
  EXPECT_EQ(move_lib_store(sfx.string()).error(), "inside");
  EXPECT_EQ(move_lib_store((store / "Music" / "sub").string()).error(), "inside");
  // Back: real folders with every file, the empty places at the store gone.
  ASSERT_EQ(move_lib_store(std::nullopt).value(), "");
  EXPECT_FALSE(fs::is_symlink(music));
  EXPECT_FALSE(fs::is_symlink(sfx));
  EXPECT_EQ(files_below(music), before_music);
  EXPECT_EQ(files_below(sfx), before_sfx);
  EXPECT_TRUE(fs::is_empty(store));
  EXPECT_EQ(move_lib_store("  \t").value(), "");  // blank: back, nothing to do
}

TEST_F(Store, AStoreWhoseFolderIsGone) {
  const fs::path disk = root() / "disk";
  ASSERT_TRUE(move_lib_store(disk.string()));
  fs::rename(disk / "Tarnwick Library", root() / "unplugged");
  const LibStore st = get_lib_store();
  EXPECT_TRUE(st.missing);
  EXPECT_EQ(st.path, (disk / "Tarnwick Library").string());
  EXPECT_EQ(st.bytes, 0u);
  ASSERT_EQ(move_lib_store(std::nullopt).value(), "");
  EXPECT_TRUE(fs::is_directory(music) && fs::is_empty(music));
  EXPECT_TRUE(fs::is_directory(sfx) && fs::is_empty(sfx));
  EXPECT_EQ(get(root() / "unplugged" / "Music" / "calm.wav"), "calm");
}

TEST_F(Store, AFailedMoveKeepsTheLinkAndGoesOnLater) {
  const fs::path disk = root() / "disk";
  ASSERT_TRUE(move_lib_store(disk.string()));
  // A file where the second store's sound folder must go: music moves, sound does not.
  const fs::path other = root() / "other";
  put(other / "Tarnwick Library" / "Sound FX", "in the way");
  auto r = move_lib_store(other.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(fs::read_symlink(music), other / "Tarnwick Library" / "Music");
  EXPECT_EQ(fs::read_symlink(sfx), disk / "Tarnwick Library" / "Sound FX");
  EXPECT_EQ(get(sfx / "hit.wav"), "hit");
  // With the way clear, the same move skips music and moves sound.
  fs::remove(other / "Tarnwick Library" / "Sound FX");
  ASSERT_EQ(move_lib_store(other.string()).value(), (other / "Tarnwick Library").string());
  EXPECT_EQ(fs::read_symlink(sfx), other / "Tarnwick Library" / "Sound FX");
  EXPECT_EQ(get(sfx / "named" / "Hit.wav"), "hit");
  EXPECT_FALSE(fs::exists(disk / "Tarnwick Library" / "Sound FX"));
}

TEST_F(Store, AStoreThatCannotBeMade) {
  put(root() / "afile", "x");
  const auto r = move_lib_store((root() / "afile").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("folder|")) << r.error();
  EXPECT_FALSE(fs::is_symlink(music));
  EXPECT_EQ(get(music / "calm.wav"), "calm");
}

}  // namespace
}  // namespace tw::library::test
