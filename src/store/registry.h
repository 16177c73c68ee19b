// The registry of the plugins this program installed (installed_plugins.json in the application
// data folder), the folders their bundles live in, and the listing of the editor's bundles.
#pragma once

#include "store/records.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::plugins {

namespace fs = std::filesystem;

// <application data folder>/installed_plugins.json; none when that folder is unknown.
std::optional<fs::path> installed_plugins_path();
// The registry as the file holds it, read afresh; empty when there is none or no folder (a file
// that cannot be read is kept aside as installed_plugins.json.bad and counts as empty).
Registry load_installed_plugins();
// One read-change-write of the registry under the file's lock; fails when there is no folder or
// the file cannot be written.
std::expected<void, std::string> update_installed_plugins(const std::function<void(Registry&)>& change);

// The registry key of a plugin id: its decimal text ("-5", "12").
std::string id_key(std::int64_t id);
// <application data folder>/plugin_cache/<id>, where a plugin's bundles wait while it is switched
// off. Creates nothing.
fs::path plugin_cache_dir(const fs::path& app_data, std::int64_t id);
// The editor's Templates folder, as the effects feature finds it (the stored folder, else the
// Fusion support folder's Templates); none when it is unknown.
std::optional<fs::path> templates_dir();

// Whether a file name ends in ".drfx", in any letter case (and has a name before it or not).
bool is_drfx_name(std::string_view name);
// The names of one folder's entries that end in ".drfx" (folders too), in listing order; empty
// when the folder cannot be listed.
std::vector<std::string> list_drfx_files(const fs::path& dir);

// Held while bundles are placed, parked or restored, so an installation and a switch of the same
// plugin never interleave. Never held across a download.
std::mutex& bundles_lock();

}  // namespace tw::plugins
