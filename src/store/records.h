// The plugin store's records: the vendor's catalogue entries, the account's plugins with their
// downloadable versions, and the registry of the plugins this program installed
// (installed_plugins.json), each described once.
#pragma once

#include "core/json_record.h"
#include "core/store.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::plugins {

// One entry of the public catalogue; the field order is the key order handed to the page.
struct PluginItem {
  std::int64_t id = 0;
  std::string title;
  std::int64_t price_ru = 0;
  std::int64_t price_en = 0;
  std::optional<std::string> image_url;
  std::optional<std::string> video_url;
  std::optional<std::string> desc_ru;
  std::optional<std::string> desc_en;
  std::optional<std::string> badge;
  std::optional<std::string> buy_url;
  bool has_free = false;
};
BOOST_DESCRIBE_STRUCT(PluginItem, (),
                      (id, title, price_ru, price_en, image_url, video_url, desc_ru, desc_en, badge, buy_url, has_free))
constexpr auto json_rules(const PluginItem*) {
  return json::Rules<PluginItem>{}.required(&PluginItem::id, &PluginItem::title);
}

// One downloadable version of an account's plugin.
struct PluginVersionEntry {
  std::string version;
  std::string archive_url;
  bool is_latest = false;
};
BOOST_DESCRIBE_STRUCT(PluginVersionEntry, (), (version, archive_url, is_latest))

// One plugin of the signed-in account.
struct MyPlugin {
  std::int64_t id = 0;
  std::string title;
  std::string version;
  std::string archive_url;
  std::optional<std::string> image_url;
  std::vector<PluginVersionEntry> versions;
};
BOOST_DESCRIBE_STRUCT(MyPlugin, (), (id, title, version, archive_url, image_url, versions))
constexpr auto json_rules(const MyPlugin*) {
  return json::Rules<MyPlugin>{}.required(&MyPlugin::id, &MyPlugin::title);
}

// A plugin installed through the program: its bundles lie in the editor's Templates folder while
// it is enabled, and only in its cache folder while it is not.
struct InstalledPluginInfo {
  std::string version;
  bool enabled = true;
  std::vector<std::string> drfx_files;  // file names only, in the archive's order
  bool operator==(const InstalledPluginInfo&) const = default;
};
BOOST_DESCRIBE_STRUCT(InstalledPluginInfo, (), (version, enabled, drfx_files))

// installed_plugins.json: a plugin id's decimal text -> its record.
using Registry = std::map<std::string, InstalledPluginInfo>;

// The older short form of the file: each id mapped to its version text alone.
std::optional<Registry> registry_from_short_form(std::string_view bytes);

// Found by argument-dependent look-up through the map's element type. An unreadable file is kept
// aside, so an installation never writes over a registry it could not read.
constexpr store::DocRules<Registry> document_rules(const Registry*) {
  return {.migrate = registry_from_short_form, .indent = 2, .log_prefix = "plugins: "};
}

}  // namespace tw::plugins
