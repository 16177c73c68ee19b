// Process-wide flags that commands answered by the dispatcher share with the features.
#pragma once

#include <atomic>
#include <cstdint>

namespace tw::cmd {

// Set once at start when the program was started with --autostart.
inline std::atomic<bool> launched_by_autostart_flag{false};
// Stop request for the find-sounds scan: `audio_find_stop` sets it, `audio_find` clears it when
// a scan starts, the scan's walk checks it on entering each folder.
inline std::atomic<bool> audio_find_stop_flag{false};
// Bumped by `browser_login_cancel` and by each browser login as it starts; a login that sees
// another value than its own stops with "cancel".
inline std::atomic<std::uint64_t> browser_login_generation{0};

}  // namespace tw::cmd
