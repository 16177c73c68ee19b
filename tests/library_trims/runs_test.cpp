// Trims and imports as runs: one trim and one import at a time (a second folder trim or import
// started while one runs is refused at once with "busy" and changes nothing, while a single-file
// trim waits its turn), and an import's folder joining the sources only once that is saved.
#include "library/fixture.h"
#include "library/import.h"
#include "library/trim_folder.h"
#include "library/trims.h"
#include "support/media.h"
#include "core/store.h"

#include <cerrno>

#include <chrono>
#include <future>

namespace tw::library {
namespace {

using namespace std::chrono_literals;

class Runs : public test::Home {
 protected:
  fs::path sound(const std::string& name) {
    const fs::path p = root() / "lib" / name;
    fs::create_directories(p.parent_path());
    tw::test::ffmpeg_lavfi(p, "aevalsrc='gte(t,0.5)*0.5*sin(2*PI*300*t)':s=8000:d=1", {"-c:a", "pcm_s16le"});
    return p;
  }
};

TEST_F(Runs, SecondFolderTrimIsRefusedWhileOneRuns) {
  const fs::path a = sound("a.wav");
  std::string during;
  auto r = trim_folder((root() / "lib").string(), [&](const TrimProgress& p) {
    if (p.done != 0) return;
    // Asked from another thread while this run holds the trim: refused, nothing stored.
    auto other = std::async(std::launch::async, [&] { return trim_folder((root() / "other").string(), {}); });
    auto got = other.get();
    during = got ? "ran" : got.error();
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(during, "busy");
  EXPECT_EQ(r->cut, 1u);
  EXPECT_EQ(load_sfx_trims()->folders, std::vector<std::string>{(root() / "lib").string()});
}

TEST_F(Runs, SingleFileTrimWaitsForTheRunningTrim) {
  const fs::path a = sound("a.wav");
  std::promise<void> release;
  std::promise<void> held;
  std::thread holder([&] {
    std::lock_guard g(trim_run_lock());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto folder = trim_folder((root() / "lib").string(), {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "busy");
  EXPECT_FALSE(fs::exists(data() / "sfx_trims.json"));
  auto single = std::async(std::launch::async, [&] { return trim_file(a.string()); });
  EXPECT_EQ(single.wait_for(150ms), std::future_status::timeout);
  release.set_value();
  holder.join();
  auto r = single.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->path);
}

TEST_F(Runs, SecondImportIsRefusedWhileOneRuns) {
  const fs::path a = sound("a.wav");
  std::string during;
  auto r = import_files({a.string()}, Section::sfx, std::nullopt, [&](std::uint64_t, std::uint64_t) {
    auto other = std::async(std::launch::async, [&] {
      return import_files({a.string()}, Section::music, std::nullopt, {});
    });
    auto got = other.get();
    during = got ? "ran" : got.error();
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(during, "busy");
  EXPECT_EQ(r->added, 1u);
  EXPECT_FALSE(fs::exists(import_dir(Section::music)));
}

// The import folder counts as added to the sources only once the configuration holding it is
// saved; a save that fails leaves the files imported and source_added false.
TEST_F(Runs, ImportFolderJoinsTheSourcesOnlyWhenSaved) {
  const fs::path a = sound("a.wav");
  store::set_faults(store::Faults{data() / "config.json", 0, EIO});
  auto r = import_files({a.string()}, Section::sfx, std::nullopt, {});
  store::set_faults(std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->added, 1u);
  EXPECT_FALSE(r->source_added);
  EXPECT_TRUE(current_config()->sfx_paths.empty());

  fs::remove(import_dir(Section::sfx) / "a.wav");
  r = import_files({a.string()}, Section::sfx, std::nullopt, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->source_added);
  EXPECT_EQ(current_config()->sfx_paths, std::vector<std::string>{import_dir(Section::sfx).string()});
}

}  // namespace
}  // namespace tw::library
