/*
 * Follows a plugin from its archive to the switch that turns it on and off. The first bytes and
 * the address rule decide whether an archive is accepted, bundle_name picks the file name of an
 * entry, and place_bundles writes the bundles into Templates with a copy in the cache. The
 * registry file records version, state and bundle names, and set_plugin_enabled uses that record
 * to take bundles between the cache and Templates. The registry file is shared by the tests that
 * use it, so they clear it before and after.
 */
#include "core/folders.h"
#include "core/vendor.h"
#include "store/enable.h"
#include "store/install.h"
#include "store/registry.h"
#include "support/files.h"
#include "support/isolated_home.h"
#include "support/temp_tree.h"
#include "support/zip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace tw;
using namespace tw::plugins;
using test::get;
using test::make_zip;
using test::put;

fs::path registry_file() { return *installed_plugins_path(); }

// Takes the copies set aside as well, because a .bad left by one case would make the next look as
// if its file had been refused. The error_code keeps a missing file from throwing.
void clear_registry() {
  std::error_code ec;
  for (const char* tail : {"", ".bad", ".bad.1", ".bad.2"}) fs::remove(registry_file().string() + tail, ec);
}

// The expected registry for the id 12, which the cases below use.
Registry one(std::string version, bool enabled, std::vector<std::string> files) {
  return {{"12", InstalledPluginInfo{std::move(version), enabled, std::move(files)}}};
}

TEST(PluginRegistry, FormsOfTheFile) {
  struct Case {
    std::optional<std::string> text;  // none: no file
    Registry want;
    bool kept_aside = false;
  };
  // Missing keys get defaults: version "", enabled true, no bundles. Unknown keys are skipped
  // whatever they hold. A known key that is null, of the wrong type or given twice in a record
  // spoils the whole file, not just that record, and so do text after the object and invalid
  // UTF-8.
  const Case cases[] = {
      {std::nullopt, {}},
      {"{}", {}},
      {" \n{\"12\": {\"version\": \"1.2\"}}\n ", one("1.2", true, {})},
      {R"({"12": {"enabled": false, "drfx_files": ["A.drfx"]}})", one("", false, {"A.drfx"})},
      {R"({"12": {"version": "1", "icon": [1, {"x": null}]}})", one("1", true, {})},
      // The short form: each id to its version alone.
      {R"({"12": "1.2"})", one("1.2", true, {})},
      // A later record of the same id counts.
      {R"({"12": {"version": "1"}, "12": {"version": "2"}})", one("2", true, {})},
      // Neither form: kept aside and read as empty.
      {R"({"12": "1.2", "13": {"version": "1"}})", {}, true},
      {R"({"12": {"enabled": true, "enabled": false}})", {}, true},
      {R"({"12": {"version": "1"}} x)", {}, true},
      {R"({"12": {"version": 1}})", {}, true},
      {R"({"12": {"version": null}})", {}, true},
      {R"({"12": {"enabled": null}})", {}, true},
      {"{\"12\": {\"version\": \"\xff\"}}", {}, true},
      {"[]", {}, true},
  };
  for (const auto& c : cases) {
    clear_registry();
    if (c.text) put(registry_file(), *c.text);
    EXPECT_EQ(load_installed_plugins(), c.want) << c.text.value_or("(no file)");
    // Checked for the good forms too: reading those must not leave a .bad behind.
    EXPECT_EQ(fs::exists(registry_file().string() + ".bad"), c.kept_aside) << c.text.value_or("(no file)");
  }
  clear_registry();
}

TEST(PluginRegistry, WrittenInItsPrettyFormWithoutUnknownKeys) {
  clear_registry();
  put(registry_file(), R"({"12": {"version": "1.2", "icon": "x.png", "drfx_files": ["Glow.drfx"]}})");
  // The update reads the file, applies the change and writes it all back, so the record 12 is
  // rewritten as well: icon is dropped and the default enabled is written out.
  ASSERT_TRUE(update_installed_plugins([](Registry& r) { r["7"] = InstalledPluginInfo{"0.9", true, {}}; }));
  EXPECT_EQ(get(registry_file()),
            "{\n"
            "  \"12\": {\n"
            "    \"version\": \"1.2\",\n"
            "    \"enabled\": true,\n"
            "    \"drfx_files\": [\n"
            "      \"Glow.drfx\"\n"
            "    ]\n"
            "  },\n"
            "  \"7\": {\n"
            "    \"version\": \"0.9\",\n"
            "    \"enabled\": true,\n"
            "    \"drfx_files\": []\n"
            "  }\n"
            "}");
  ASSERT_TRUE(update_installed_plugins([](Registry& r) { r.clear(); }));
  EXPECT_EQ(get(registry_file()), "{}");
  // The short form is written back in the current one.
  put(registry_file(), R"({"7": "0.9"})");
  // A change that does nothing still writes the file, which is how the short form turns into the
  // current one.
  ASSERT_TRUE(update_installed_plugins([](Registry&) {}));
  EXPECT_EQ(get(registry_file()), "{\n  \"7\": {\n    \"version\": \"0.9\",\n    \"enabled\": true,\n    \"drfx_files\": []\n  }\n}");
  clear_registry();
}

TEST(PluginRegistry, AnUnreadableFileIsNotWrittenOver) {
  clear_registry();
  // A repeated key makes the file unreadable. The update starts from an empty registry, so the new
  // file holds 5 alone, and the refused text survives byte for byte in .bad.
  const std::string bad = R"({"12": {"version": "1", "version": "2"}})";
  put(registry_file(), bad);
  ASSERT_TRUE(update_installed_plugins([](Registry& r) { r["5"] = InstalledPluginInfo{"3", true, {"B.drfx"}}; }));
  EXPECT_EQ(get(registry_file().string() + ".bad"), bad);
  EXPECT_EQ(load_installed_plugins(), (Registry{{"5", InstalledPluginInfo{"3", true, {"B.drfx"}}}}));
  clear_registry();
}

// The extension is matched without regard to case, but names come back as spelled. A folder named
// like a bundle counts, one inside a subfolder does not, and a missing folder gives an empty list.
TEST(PluginRegistry, DrfxListingKeepsCaseAndTakesFolders) {
  test::TempTree t;
  t.write("Pack.DRFX", "x");
  t.write("Pack.drfx.bak", "x");
  t.write("Sub/Inner.drfx", "x");
  t.mkdir("Old.drfx");
  t.write(".drfx", "x");
  auto names = list_drfx_files(t.root);
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".drfx", "Old.drfx", "Pack.DRFX"}));
  EXPECT_TRUE(list_drfx_files(t.root / "missing").empty());
}

TEST(PluginArchive, BundleNames) {
  // 115 letters and the five of ".drfx" make 120, the longest name accepted; the case with one
  // more "a" is refused.
  const std::string long120 = std::string(115, 'a') + ".drfx";
  // The name is what follows the last slash or backslash, so "../../Escape.drfx" loses its
  // folders. An entry ending in a separator is a folder and gives no name. A colon, a dot at the
  // end or a character that reverses text direction also gives none.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Pack/Effects/Glow.drfx", "Glow.drfx"},
      {"Pack\\Titles.DRFX", "Titles.DRFX"},
      {"../../Escape.drfx", "Escape.drfx"},
      {"Glow.drfx", "Glow.drfx"},
      {long120, long120},
      {"a" + long120, std::nullopt},
      {"readme.txt", std::nullopt},
      {"Old.drfx/", std::nullopt},
      {"Old.drfx\\", std::nullopt},
      {"Pack/a:b.drfx", std::nullopt},
      {"Pack/x.drfx.", std::nullopt},
      {"Pack/.drfx", ".drfx"},
      {"Pack/\u202Egpj.drfx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [entry, want] : cases) EXPECT_EQ(bundle_name(entry), want) << entry;
}

TEST(PluginArchive, FirstBytes) {
  const std::string rar =
      "Архив в формате RAR не поддерживается. Пересохраните его как ZIP (в WinRAR при создании выберите формат ZIP — имя "
      "файла менять не нужно).";
  // A body that is empty or has three bytes counts as damaged before its format is considered.
  // "PKno" passes, as this step just sorts out obvious mismatches; opening the archive finds the
  // rest.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "Пустой или повреждённый архив"},
      {"PK\x03", "Пустой или повреждённый архив"},
      {"Rar!\x1a\x07", rar},
      {std::string("7z\xBC\xAF\x27\x1C", 6), "Неизвестный формат архива (ожидался ZIP)."},
      {"PK\x03\x04", std::nullopt},
      {"PKno", std::nullopt},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(archive_format_refusal(body), want) << body;
}

TEST(PluginArchive, AddressesOnTheVendorsDomain) {
  ::setenv("TW_VENDOR_URL", "https://Api.Quorbel.com/", 1);
  EXPECT_EQ(vendor::domain(), "api.quorbel.com");
  // Made while the variable names the vendor above, so the rule is tied to that domain.
  const http::RedirectRule rule = archive_rule();
  // The scheme must be https, and the host must equal the domain or end in a dot followed by it.
  // That is why "evilapi" fails although it ends in the same letters, and why the parent domain
  // fails. Case, port and query do not matter, but an empty label before the dot does.
  const std::pair<std::string, bool> cases[] = {
      {"https://api.quorbel.com/p/a.zip", true},
      {"https://API.QUORBEL.COM/p/a.zip?x=1", true},
      {"https://cdn.api.quorbel.com:8443/a.zip", true},
      {"https://a.b.api.quorbel.com/a.zip", true},
      {"http://api.quorbel.com/a.zip", false},
      {"https://api.quorbel.com.evil.test/a.zip", false},
      {"https://evilapi.quorbel.com/a.zip", false},
      {"https://.api.quorbel.com/a.zip", false},
      {"https://quorbel.com/a.zip", false},
      {"ftp://api.quorbel.com/a.zip", false},
      {"api.quorbel.com/a.zip", false},
      {"https:///a.zip", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(rule.allows(url), ok) << url;
  // The domain is the host alone in lower case, without scheme, user, port, path or query. An IPv6
  // address keeps its brackets.
  const std::pair<std::string, std::string> bases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1"}, {"https://user@Shop.Example.org:443/x", "shop.example.org"},
      {"http://[::1]:9/", "[::1]"}, {"https://example.org?q", "example.org"}};
  for (const auto& [base, want] : bases) {
    ::setenv("TW_VENDOR_URL", base.c_str(), 1);
    EXPECT_EQ(vendor::domain(), want) << base;
  }
  ::unsetenv("TW_VENDOR_URL");
}

// The folders of one placement: Templates with a bundle of an earlier version, and a cache.
struct Place : ::testing::Test {
  test::TempTree t;
  // Initialised from t, so it has to stay declared after it.
  fs::path templates = t.mkdir("Templates");
  // Just a path: the folder is not created here, and place_bundles has to make it.
  fs::path cache = t.root / "cache" / "12";
  void SetUp() override { put(templates / "Glow.drfx", "old glow"); }
  // Maps each name directly in the folder to its content, so one comparison covers the whole
  // folder and a leftover partial file would show as an extra entry. A missing folder gives an
  // empty map.
  std::map<std::string, std::string> files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      out[it->path().filename().string()] = get(it->path());
    return out;
  }
};

TEST_F(Place, BundlesGoDirectlyIntoTemplatesWithACopyInTheCache) {
  const std::string z = make_zip({{"Pack/Effects/Glow.drfx", "glow 1"}, {"Pack\\Titles.DRFX", "titles"},
                                  {"readme.txt", "read me"}, {"Other/Glow.drfx", "glow 2"}});
  auto names = place_bundles(z, templates, cache);
  ASSERT_TRUE(names) << names.error();
  // One name per bundle entry in archive order, repeats included. On disk the later entry wins, so
  // Glow.drfx holds "glow 2" and the bundle of the earlier version is gone.
  EXPECT_EQ(*names, (std::vector<std::string>{"Glow.drfx", "Titles.DRFX", "Glow.drfx"}));
  const std::map<std::string, std::string> want{{"Glow.drfx", "glow 2"}, {"Titles.DRFX", "titles"}};
  EXPECT_EQ(files(templates), want);
  EXPECT_EQ(files(cache), want);
}

TEST_F(Place, AFailingEntryLeavesBothFoldersAsTheyWere) {
  put(cache / "Glow.drfx", "old glow");
  struct Case {
    std::string archive, error;
  };
  std::string oversized = make_zip({{"Big.drfx", std::string(40, 'x')}});
  // The declared sizes say one byte more than the limit; the data stays as it is.
  for (std::size_t at = 0; (at = oversized.find("PK", at)) != std::string::npos; at += 2) {
    // A ZIP file states the unpacked size twice, at byte 22 of the local header and at byte 24 of
    // the central directory record. Both are changed so that they agree whichever one is read. The
    // end record also starts with PK but matches neither signature.
    const std::uint32_t size = static_cast<std::uint32_t>(kMaxBundleBytes + 1);
    if (oversized.compare(at, 4, "PK\x03\x04") == 0) std::memcpy(&oversized[at + 22], &size, 4);
    if (oversized.compare(at, 4, "PK\x01\x02") == 0) std::memcpy(&oversized[at + 24], &size, 4);
  }
  // In the first two cases Glow.drfx is fine and a later entry is locked, so nothing may be
  // replaced until the whole archive has been read; a locked readme counts too. In the fourth no
  // entry yields a bundle name, the last one having 121 characters. The final text passes the
  // check of the first bytes and fails on opening.
  const Case cases[] = {
      {make_zip({{"Glow.drfx", "new glow"}, {"readme.txt", "secret text"}}, {"readme.txt"}), "No password provided"},
      {make_zip({{"Glow.drfx", "new glow"}, {"Titles.drfx", "x"}, {"Locked.drfx", "y"}}, {"Locked.drfx"}),
       "No password provided"},
      {oversized, "Слишком большой файл в архиве: Big.drfx"},
      {make_zip({{"Pack/a:b.drfx", "x"}, {"x.drfx.", "y"}, {std::string(116, 'n') + ".drfx", "z"}}),
       "В архиве не найден файл .drfx"},
      {"PK but not an archive at all, nowhere near one", "Не удалось открыть архив: "},
  };
  for (const auto& c : cases) {
    auto r = place_bundles(c.archive, templates, cache);
    ASSERT_FALSE(r) << c.error;
    // Just the beginning is compared, as the message about opening goes on with a reason after the
    // colon.
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.error << ": " << r.error();
    EXPECT_EQ(files(templates), (std::map<std::string, std::string>{{"Glow.drfx", "old glow"}})) << c.error;
    EXPECT_EQ(files(cache), (std::map<std::string, std::string>{{"Glow.drfx", "old glow"}})) << c.error;
  }
}

// Under a low limit of open files, an archive of many bundles is placed whole, and one whose
// last entry fails leaves both folders as they were.
TEST_F(Place, ManyBundlesUnderALowLimitOfOpenFiles) {
  // Far more than the 256 files that may be open below, so placing cannot keep a file open for
  // each bundle.
  constexpr int kBundles = 2000;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < kBundles; ++i) entries.emplace_back("Pack/B" + std::to_string(i) + ".drfx", "bundle " + std::to_string(i));
  const std::string whole = make_zip(entries);
  entries.emplace_back("readme.txt", "secret text");
  const std::string failing = make_zip(entries, {"readme.txt"});
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  // Lowers the soft limit alone; the hard limit stays, so the old value can be set again without
  // privileges.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The results are checked after the limit has been restored, because an ASSERT that fails leaves
  // the test at once and would keep the low limit for the tests that follow. The failing archive
  // goes first, so anything it left would show in the counts.
  auto failed = place_bundles(failing, templates, cache);
  auto names = place_bundles(whole, templates, cache);
  ::setrlimit(RLIMIT_NOFILE, &was);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No password provided");
  ASSERT_TRUE(names) << names.error();
  ASSERT_EQ(names->size(), static_cast<std::size_t>(kBundles));
  EXPECT_EQ(names->back(), "B1999.drfx");
  auto placed = files(templates);
  // The 2000 bundles and the Glow.drfx from SetUp, which no entry replaces. The cache started
  // without one, so it holds exactly 2000.
  EXPECT_EQ(placed.size(), kBundles + 1u) << "every bundle beside the earlier Glow.drfx, no part left";
  EXPECT_EQ(placed["B1999.drfx"], "bundle 1999");
  EXPECT_EQ(files(cache).size(), static_cast<std::size_t>(kBundles));
}

TEST_F(Place, ACacheThatCannotBeMadeOnlyGoesWithout) {
  // A file in the place of the parent folder makes cache/12 impossible to create. The cache is an
  // extra, so its loss does not fail the placement.
  put(t.root / "cache", "a file where the cache folder would be");
  auto names = place_bundles(make_zip({{"Glow.drfx", "new glow"}}), templates, cache);
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(files(templates), (std::map<std::string, std::string>{{"Glow.drfx", "new glow"}}));
  EXPECT_FALSE(fs::exists(cache));
}

// Switching: the editor's Templates folder and the plugin's cache of the isolated home.
struct Switch : ::testing::Test {
  fs::path templates = *templates_dir();
  fs::path cache = plugin_cache_dir(*app_data_dir(), 12);
  // These folders belong to the shared home, not to a tree of the test's own, so they are emptied
  // before each test and, through TearDown, after it.
  void SetUp() override {
    clear_registry();
    std::error_code ec;
    fs::remove_all(templates, ec);
    fs::remove_all(cache, ec);
  }
  void TearDown() override { SetUp(); }
  void record(InstalledPluginInfo rec) {
    ASSERT_TRUE(update_installed_plugins([&](Registry& r) { r["12"] = std::move(rec); }));
  }
};

TEST_F(Switch, Refusals) {
  EXPECT_EQ(set_plugin_enabled(12, false).error(), "Плагин не установлен через приложение");
  // The short form holds no bundle names, so switching off cannot know what to take out of
  // Templates and is refused. Switching on succeeds because the record already reads as on.
  put(registry_file(), R"({"12": "1.2"})");
  EXPECT_EQ(set_plugin_enabled(12, false).error(),
            "Переустановите плагин через приложение, чтобы управлять его состоянием.");
  EXPECT_TRUE(set_plugin_enabled(12, true)) << "the short form reads as switched on";
  record({"1", false, {"A.drfx", "B.drfx"}});
  EXPECT_EQ(set_plugin_enabled(12, true).error(), "Файлы плагина не найдены в кеше. Переустановите плагин.");
  // With none of the bundles in the cache the switch fails, and the record must not claim
  // otherwise.
  EXPECT_FALSE(load_installed_plugins().at("12").enabled);
}

TEST_F(Switch, OnWithOnlySomeBundlesCachedAndOffWithoutBundlesInTemplates) {
  // B.drfx alone will be in the cache. One cached bundle is enough for the switch to succeed;
  // A.drfx is passed over.
  record({"1", false, {"A.drfx", "B.drfx", "../../escape.drfx"}});
  put(cache / "B.drfx", "b");
  // Placed exactly where the third name leads from the cache folder. If the name were joined as it
  // stands, the copy would find a source and the file would appear two folders above Templates.
  put(cache.parent_path().parent_path() / "escape.drfx", "not a bundle of the plugin's");
  ASSERT_TRUE(set_plugin_enabled(12, true));
  EXPECT_EQ(get(templates / "B.drfx"), "b");
  EXPECT_FALSE(fs::exists(templates / "A.drfx"));
  EXPECT_FALSE(fs::exists(templates.parent_path().parent_path() / "escape.drfx"));
  EXPECT_TRUE(load_installed_plugins().at("12").enabled);
  // The user edits the bundle, then deletes it: switching off takes the edit, then finds nothing.
  put(templates / "B.drfx", "b edited");
  // The bundle leaves Templates and replaces the cached copy, so the user's edit comes back on the
  // next switch on.
  ASSERT_TRUE(set_plugin_enabled(12, false));
  EXPECT_EQ(get(cache / "B.drfx"), "b edited");
  EXPECT_FALSE(fs::exists(templates / "B.drfx"));
  ASSERT_TRUE(set_plugin_enabled(12, true));
  fs::remove(templates / "B.drfx");
  // Templates has no bundle to take, which is no error: the record is switched off all the same.
  ASSERT_TRUE(set_plugin_enabled(12, false));
  EXPECT_FALSE(load_installed_plugins().at("12").enabled);
}

}  // namespace
