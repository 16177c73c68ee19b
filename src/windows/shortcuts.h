// The two global shortcuts: the main one opens or hides "main", the quick one the quick window.
// Their texts live in the configuration; a listener thread holds the registrations and acts on
// the presses; failures are logged, sent as "hotkey-failed" and kept for `hotkey_failures`.
#pragma once

#include "core/app.h"
#include "core/desktop.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::windows {

inline constexpr int kMainHotkey = 1, kQuickHotkey = 2;

// One shortcut that could not be registered: its identifier and its text as configured.
using ShortcutFailure = std::pair<std::int32_t, std::string>;

// Stops the running listener, starts a new one for the two configured shortcuts and returns
// what failed (waiting at most 2 s for the listener's report).
std::vector<ShortcutFailure> register_shortcuts();
// The failures of the latest registration.
std::vector<ShortcutFailure> hotkey_failures();
json::value failures_json(const std::vector<ShortcutFailure>& f);

// `update_shortcut` (quick false) and `update_quick_shortcut` (quick true).
std::expected<void, std::string> update_shortcut(bool quick, const std::string& text);

// What a press of each shortcut does.
void on_main_hotkey(App& app);
void on_quick_hotkey(App& app);

// Stops the listener (waits at most one second); for tests and quit.
void stop_shortcut_listener();

}  // namespace tw::windows
