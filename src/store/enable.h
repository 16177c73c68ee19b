// Switching a plugin installed through the program off (its bundles parked in its cache folder)
// and on again (copied back into the editor's Templates folder).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tw::plugins {

// Null when the plugin is already in the wanted state; the registry's record changes only when
// every bundle has been handled. Bundle names read from the registry that are not safe file
// names are passed over.
std::expected<void, std::string> set_plugin_enabled(std::int64_t id, bool enabled);

}  // namespace tw::plugins
