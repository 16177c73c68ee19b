// Installing the editor integration at every start: the bridge script and its start-up hook in
// the editor's Fusion folders, the workflow-integration plugin's files, the removal of what the
// program no longer keeps in the editor, and the plugin's entry in the editor's plugin list,
// kept in step with the user's choice for as long as the program runs.
#pragma once

#include "core/app.h"
#include "core/json.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::bridge {

namespace fs = std::filesystem;

inline constexpr std::string_view kPluginId = "com.tarnwick.corvel";

// The carried plugin files, in the order they are written.
const std::vector<std::string>& wi_plugin_files();

// Editor folders; each none when it cannot be formed. They only build paths.
std::optional<fs::path> legacy_bridge_dir();
std::optional<fs::path> fusion_templates_dir();
std::optional<fs::path> wi_plugins_list_path();
std::optional<fs::path> wi_plugin_dir();

// Removes a folder with its contents or a file; a missing path is left alone. Each removal counts.
void remove_editor_path(int& removed, const fs::path& p);

// Steps 1–4 of the start: old bridge folder, bridge script and hook, plugin files, removal of
// the effect files. The effect files' removal is announced to `await_start_cleanup`.
void install_editor_files();
// One pass over the editor's plugin list.
void wi_autoconnect_sync();
// The thread body: the start's steps, then a pass over the plugin list every 20 seconds. Never returns.
[[noreturn]] void install_editor_integration(App& app);

// The plugin list: identifiers one a line, trimmed, empty lines dropped.
std::vector<std::string> wi_list_entries(std::string_view text);
// Each identifier followed by two line feeds.
std::string wi_list_text(const std::vector<std::string>& entries);

// {"available": …, "on": …} from a fresh configuration.
json::value wi_autoconnect_state();

// Set-up announces the start's clean-up before it starts the thread; an effect build waits (at
// most `limit`) until the clean-up has run, so the clean-up never removes a composition the
// bridge script is about to import.
void expect_start_cleanup();
void await_start_cleanup(std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tw::bridge
