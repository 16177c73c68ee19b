// Where the editor (DaVinci Resolve) keeps its folders on this system, and whether its process runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

namespace fs = std::filesystem;

// The editor's Fusion support folder: $TW_RESOLVE_FUSION_DIR when set and absolute, else
// ~/.local/share/DaVinciResolve/Fusion. Neither created nor tested.
std::optional<fs::path> editor_fusion_dir();
// The editor's Preferences folder: $TW_RESOLVE_PREFS_DIR, else ~/.local/share/DaVinciResolve/Preferences.
std::optional<fs::path> editor_prefs_dir();
// The folder of the editor's workflow-integration plugins, per user: $TW_RESOLVE_WI_DIR when set
// and absolute, else ~/.local/share/DaVinciResolve/Workflow Integration Plugins.
std::optional<fs::path> editor_wi_plugins_dir();
// The folder the editor makes for a user at its first start: the parent of the Fusion support folder.
std::optional<fs::path> editor_presence_dir();
// The editor's install folder: $TW_RESOLVE_DIR when set and absolute, else /opt/resolve.
fs::path editor_install_dir();

// Whether a process of this user whose name (the kernel's short command name) is exactly
// `name` runs; other users' processes do not count. None when the process table cannot be read.
std::optional<bool> process_running(const std::string& name);
// The first such process of this user in the process table's order: its id; none when none
// runs or the table cannot be read.
std::optional<int> find_process_id(const std::string& name);
// Test seam: the folder read as the process table (default /proc).
void set_proc_root_for_tests(std::optional<fs::path> root);

}  // namespace tw::platform
