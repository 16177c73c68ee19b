// The editor bridge's folders and files, and the three presence questions editor features ask:
// is the editor installed for this user, is it running, is the bridge script inside it alive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::platform {
class Folder;
}

namespace tw::bridge {

namespace fs = std::filesystem;

// The editor's Fusion support folder ("UserData:" inside the editor); none when unknown.
std::optional<fs::path> fusion_support_dir();
// <Fusion support folder>/Scripts/Utility/Tarnwick, the folder the bridge script serves.
// Only named here, never created.
std::expected<fs::path, std::string> davinci_bridge_dir();
// <Fusion support folder>/Tarnwick ("UserData:Tarnwick"): autostart.lua and kick.lua.
std::optional<fs::path> editor_data_dir();

// The temporary name of a bridge file: the extension replaced by "tw_tmp", or ".tw_tmp"
// appended to a name without one (bridge.lua -> bridge.tw_tmp, README -> README.tw_tmp).
fs::path bridge_tmp_name(const fs::path& target);

// Puts `bytes` at `name` in `dir` as a new file, made under a name of its own (a hidden part of
// the temporary name) and renamed over the name once whole: whatever stands there, a link
// included, is replaced and never written through, and the script never reads half a file.
std::error_code put_bridge_file(const platform::Folder& dir, std::string_view name, std::string_view bytes);
// The same at `target`; its folder may be reached through links (the editor's folders are the
// user's to place), never created here.
std::error_code put_bridge_file(const fs::path& target, std::string_view bytes);

// Writes a file of the editor integration whole: a plain file with the same bytes is left
// untouched; else put_bridge_file. Failures are logged.
void write_bridge_file(const fs::path& target, std::string_view bytes);

// Whether heartbeat.txt in `dir` holds a Unix time at most `max_age` seconds old (a time in the
// future counts as fresh). A missing or unparsable file is retried twice, 60 ms apart.
bool bridge_heartbeat_fresh(const fs::path& dir, std::uint64_t max_age);
// The same without waiting, for callers that must not sleep on a bridge that is not there: a
// missing file is stale at once; one met empty or torn (the bridge rewrites it in place) is
// read again at once, up to three times.
bool bridge_heartbeat_fresh_now(const fs::path& dir, std::uint64_t max_age);

// Whether the editor's process runs; true when the process table cannot be read.
bool is_resolve_running();
// Whether the editor has ever run for this user: its data folder exists, and holds more than the
// plugin folder this program makes there.
bool is_davinci_present();
// Fresh heartbeat (5 s) and the editor running.
bool davinci_bridge_alive();

// Current Unix time in whole seconds / milliseconds (0 before 1970).
std::uint64_t unix_secs();
std::uint64_t unix_millis();
// A new key for a request file of the bridge folder (ID= or SEQ=): the time in milliseconds, and
// always above the last key this process made, so two requests in one millisecond stay apart.
std::string next_bridge_key();

}  // namespace tw::bridge
