#include "core/log.h"
#include "core/store.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

// A record added later: its struct and its description are all it takes to be stored.
namespace later {
struct Clip {
  std::string path;
  std::optional<std::string> title;
  std::uint32_t uses = 0;
  double seconds = 0;
  bool operator==(const Clip&) const = default;
};
BOOST_DESCRIBE_STRUCT(Clip, (), (path, title, uses, seconds))

struct Library {
  std::vector<Clip> clips;
  std::map<std::string, std::uint64_t> seen;
  bool operator==(const Library&) const = default;
};
BOOST_DESCRIBE_STRUCT(Library, (), (clips, seen))

// One with rules of its own: defaults for a missing file, the indented form, kept in memory.
struct Settings {
  std::string name;
  double delay = 0;
  bool operator==(const Settings&) const = default;
};
BOOST_DESCRIBE_STRUCT(Settings, (), (name, delay))
inline Settings settings_defaults() { return Settings{"default", 0.5}; }
constexpr tw::store::DocRules<Settings> document_rules(const Settings*) {
  return {.defaults = settings_defaults,
          .after_load = [](Settings& s) { if (s.name.empty()) s.name = "unnamed"; },
          .mode = 0600,
          .indent = 2,
          .keep_in_memory = true,
          .max_bytes = 4096,
          .log_prefix = "test: "};
}
}  // namespace later

namespace tw {
namespace {

namespace fs = std::filesystem;
using later::Clip;
using later::Library;
using later::Settings;

class Documents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir("tw-store");
    log::set_path(dir / "app.log");
  }
  void TearDown() override {
    store::set_faults(std::nullopt);
    fs::remove_all(dir);
  }
  // Log lines that mention `name`.
  int logged(std::string_view name) {
    std::string text = test::get(dir / "app.log");
    int n = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++n;
    return n;
  }
  fs::path dir;
};

TEST_F(Documents, ARecordNeedsOnlyItsDescription) {
  store::Document<Library> doc(dir / "library.json");
  auto empty = doc.load();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Library{});
  EXPECT_FALSE(fs::exists(doc.path()));

  ASSERT_TRUE(doc.update([](Library& l) {
    l.clips.push_back({"/a.mp4", "A", 1, 2.5});
    l.seen["/a.mp4"] = 7;
  }));
  EXPECT_EQ(test::get(doc.path()),
            R"({"clips":[{"path":"/a.mp4","title":"A","uses":1,"seconds":2.5}],"seen":{"/a.mp4":7}})");
  // Another handle on the same file sees the change; a refused change writes nothing.
  store::Document<Library> other(dir / "library.json");
  EXPECT_EQ(other.load()->clips.size(), 1u);
  auto refused = other.update([](Library& l) -> std::expected<void, std::string> {
    l.clips.clear();
    return std::unexpected(std::string("no"));
  });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(doc.load()->clips.size(), 1u);
}

TEST_F(Documents, RulesBesideTheRecord) {
  store::Document<Settings> doc(dir / "settings.json");
  EXPECT_EQ(*doc.load(), (Settings{"default", 0.5}));
  ASSERT_TRUE(doc.save(Settings{"", 1}));
  EXPECT_EQ(test::get(doc.path()), "{\n  \"name\": \"\",\n  \"delay\": 1.0\n}");
  EXPECT_EQ((fs::status(doc.path()).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(doc.load()->name, "unnamed");
  // A float that cannot be written back is refused before anything is written.
  EXPECT_EQ(doc.save(Settings{"x", INFINITY}).error(), json::kNotFinite);
  EXPECT_EQ(doc.load()->name, "unnamed");
}

TEST_F(Documents, KeptInMemoryUntilTheFileChanges) {
  store::Document<Settings> doc(dir / "settings.json");
  ASSERT_TRUE(doc.save(Settings{"one", 1}));
  auto a = *doc.get();
  auto b = *doc.get();
  EXPECT_EQ(a.get(), b.get());  // no second read
  // A file replaced from outside, or changed in place, is read again.
  test::put(dir / "other.json", R"({"name":"two","delay":2})");
  fs::rename(dir / "other.json", doc.path());
  EXPECT_EQ((*doc.get())->name, "two");
  test::put(doc.path(), R"({"name":"three","delay":3.25})");
  EXPECT_EQ((*doc.get())->name, "three");
  fs::remove(doc.path());
  EXPECT_EQ((*doc.get())->name, "default");
  // A reader's copy stays as it was while the file changes.
  EXPECT_EQ(a->name, "one");
}

TEST_F(Documents, WhatCannotBeUsedIsKeptAsideNeverOverwritten) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"not JSON", [](const fs::path& p) { test::put(p, "{\"name\":"); }},
      {"a wrong type", [](const fs::path& p) { test::put(p, R"({"name":1})"); }},
      {"a number out of range", [](const fs::path& p) { test::put(p, R"({"delay":1e400})"); }},
      {"a byte-order mark", [](const fs::path& p) { test::put(p, "\xEF\xBB\xBF{}"); }},
      {"over the size bound", [](const fs::path& p) { test::put(p, "{\"name\":\"" + std::string(5000, 'x') + "\"}"); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "x"); }},
      {"a read error", [](const fs::path& p) {
         test::put(p, R"({"name":"mine"})");
         store::set_faults(store::Faults{p, EACCES, 0});
       }},
  };
  int n = 0;
  for (auto& c : cases) {
    fs::path file = dir / ("s" + std::to_string(n++) + ".json");
    c.make(file);
    store::Document<Settings> doc(file);
    auto loaded = doc.load();
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error();
    EXPECT_EQ(loaded->name, "default") << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path(file) += ".bad"))) << c.what;
    EXPECT_EQ(logged(file.filename().string() + " не прочитался"), 1) << c.what;
    ASSERT_TRUE(doc.save(Settings{"new", 1})) << c.what;
    store::set_faults(std::nullopt);
  }
}

TEST_F(Documents, ASecondKeepAsideDoesNotReplaceTheFirst) {
  store::Document<Library> doc(dir / "library.json");
  for (const char* bad : {"1", "2", "3"}) {
    test::put(doc.path(), bad);
    ASSERT_TRUE(doc.load());
  }
  EXPECT_EQ(test::get(dir / "library.json.bad"), "1");
  EXPECT_EQ(test::get(dir / "library.json.bad.1"), "2");
  EXPECT_EQ(test::get(dir / "library.json.bad.2"), "3");
}

TEST_F(Documents, AFileThatCannotBeMovedAsideIsNeitherReadAsDefaultsNorWrittenOver) {
  fs::path file = dir / "library.json";
  test::put(file, R"({"clips":[{"path":"/mine"}]})");
  store::set_faults(store::Faults{file, EIO, EPERM});
  store::Document<Library> doc(file);
  EXPECT_FALSE(doc.load());
  EXPECT_FALSE(doc.load());
  EXPECT_FALSE(doc.update([](Library& l) { l.clips.clear(); }));
  EXPECT_FALSE(doc.save(Library{}));
  EXPECT_EQ(test::get(file), R"({"clips":[{"path":"/mine"}]})");
  EXPECT_EQ(logged("library.json не прочитался"), 1);  // once, however often it is tried
  // Once it can be read again, all is as before.
  store::set_faults(std::nullopt);
  EXPECT_EQ(doc.load()->clips.at(0).path, "/mine");
}

// At a start, the temporary files of writers that no longer run go; those of running writers,
// other names, links and what lies deeper than asked stay.
TEST_F(Documents, TemporariesOfEndedWritersAreRemoved) {
  // A pid that the system cannot give (above its largest) and one that has just ended.
  long pid_max = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  const std::string never = std::to_string(pid_max + 1);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string ended = std::to_string(child), self = std::to_string(::getpid());
  struct Case {
    std::string rel;
    bool stays;
  };
  const Case cases[] = {
      {"config.json." + never + ".1.tmp", false},
      {"footage.json." + ended + ".17.tmp", false},
      {"sub/trims.json." + never + ".2.tmp", false},          // one level down
      {"sub/deeper/x.json." + never + ".2.tmp", true},        // below the depth asked
      {"config.json." + self + ".3.tmp", true},                // this writer runs
      {"config.json.1.tmp", true},                             // no writer in the name
      {"." + never + ".1.tmp", true},                          // no name before it
      {"notes.tmp", true},
      {"a.b.c.tmp", true},
      {"config.json." + never + ".1.tmp.bad", true},
      {"config.json." + never + ".x1.tmp", true},
  };
  for (const auto& c : cases) test::put(dir / c.rel, "x");
  fs::create_directories(dir / ("folder." + never + ".1.tmp"));
  fs::create_symlink(dir / "notes.tmp", dir / ("link." + never + ".1.tmp"));
  EXPECT_EQ(store::remove_stale_temporaries(dir, 1), 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.rel), c.stays) << c.rel;
  EXPECT_TRUE(fs::is_directory(dir / ("folder." + never + ".1.tmp")));
  EXPECT_TRUE(fs::is_symlink(dir / ("link." + never + ".1.tmp")));
}

// Names planted where this writer's temporary files could be looked for (its pid and the first
// thousand counts) neither stop a save nor are written through.
TEST_F(Documents, PlantedTemporaryNamesNeitherBlockNorLeadAway) {
  const fs::path file = dir / "fonts.json";
  test::put(dir / "outside", "precious");
  for (int n = 0; n <= 1000; ++n)
    fs::create_symlink(dir / "outside", dir / ("fonts.json." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store::write_atomic(file, "{}")) << i;
  EXPECT_EQ(test::get(file), "{}");
  EXPECT_EQ(test::get(dir / "outside"), "precious");
}

TEST_F(Documents, ConcurrentWritersShareNoTemporaryFileAndLoseNoChange) {
  fs::path file = dir / "library.json";
  auto work = [&](int k) {
    store::Document<Library> doc(file);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(doc.update([&](Library& l) { ++l.seen["w" + std::to_string(k)]; }));
  };
  std::vector<std::thread> ts;
  for (int k = 0; k < 4; ++k) ts.emplace_back(work, k);
  for (auto& t : ts) t.join();
  auto l = store::Document<Library>(file).load();
  for (int k = 0; k < 4; ++k) EXPECT_EQ(l->seen.at("w" + std::to_string(k)), 200u);
  // Writes that could not be done name their own temporary files and leave none behind.
  {
    test::FileSizeLimit full(8);
    EXPECT_FALSE(store::Document<Library>(file).save(Library{}));
  }
  EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"library.json"});
}

// Several files written together: in order, each whole; the one whose rename fails and those
// after it are not put in place and leave no temporary file, the ones before it stay.
TEST_F(Documents, SeveralFilesWrittenTogetherStopAtTheFirstFailure) {
  const fs::path a = dir / "a.ttf", b = dir / "b.ttf", c = dir / "c.ttf";
  test::put(b, "old b");
  const std::pair<fs::path, std::string_view> files[] = {{a, "new a"}, {b, "new b"}, {c, "new c"}};
  auto all = store::write_atomic_all(files);
  EXPECT_EQ(all.placed, 3u);
  EXPECT_FALSE(all.error);
  EXPECT_EQ(test::get(b), "new b");

  store::set_faults(store::Faults{b, 0, EACCES});
  const std::pair<fs::path, std::string_view> again[] = {{a, "2 a"}, {b, "2 b"}, {c, "2 c"}};
  auto cut = store::write_atomic_all(again);
  EXPECT_EQ(cut.placed, 1u);
  EXPECT_TRUE(cut.error && !cut.error->empty());
  EXPECT_EQ(test::get(a), "2 a");
  EXPECT_EQ(test::get(b), "new b");
  EXPECT_EQ(test::get(c), "new c");
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

}  // namespace
}  // namespace tw
