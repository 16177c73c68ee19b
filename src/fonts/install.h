// Installing a catalogue family for the current user and taking it back: its files in the user
// fonts folder ($XDG_DATA_HOME/fonts), made known to fontconfig (fc-cache), recorded in
// installed.json, and handed to a running editor through the bridge's "fonts" task.
#pragma once

#include "core/json.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tw::fonts {

// "fonts-progress" payloads as the installation goes: {id, done, total} and, last, "end": true.
using Progress = std::function<void(const json::value&)>;

// `fonts_install`: {"ok", "files", "resolve_running", "resolve_live"}, or a failure word
// ("no_font", "no_install", "busy", "no_dir", "no_files", "bad_url", a download's word) or the
// system's text of a write that failed.
std::expected<json::value, std::string> install_font_family(std::string_view id, const Progress& progress);

// `fonts_remove`: {"ok", "locked", "resolve_running"}, or "not_mine".
std::expected<json::value, std::string> remove_font_family(std::string_view id);

}  // namespace tw::fonts
