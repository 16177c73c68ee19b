// Start with the session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/tarnwick-corvel.desktop, whose Exec line starts this program with
// "--autostart".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tw::platform {

std::filesystem::path autostart_entry_path();

// The entry's text for a program at `exe`: the path quoted as the desktop-entry format wants.
// Fails for a path that the format cannot carry (a line break in it).
std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& exe);

// Writes the entry for the running program (through a temporary file and a rename).
std::expected<void, std::string> enable_autostart();
// Removes the entry; a missing entry is not a failure.
std::expected<void, std::string> disable_autostart();
// Whether an entry is there that the session would start: a desktop entry with an Exec line,
// not marked Hidden. Any failure to read it counts as no entry.
bool autostart_enabled();

}  // namespace tw::platform
