// The modules commands of the page, and the refresh pass they start on the modules thread.
//
// A pass (at most one thread at a time, `running` in the state) fetches the vendor's modules
// feed, publishes the statuses, then installs every enabled, unpaused, incomplete module in the
// fixed order through the install worker, and applies the pauses and cancels that stopped it.
#pragma once

#include "core/json.h"
#include "engine/modules.h"
#include "engine/modules_unpack.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tw::engine {

// modules_state: the state, recomputed from disk while no pass runs.
json::value modules_state();
// modules_install: starts the modules thread; false when one runs already.
bool modules_install();
// modules_want: wants a generation tier with the tiers below it, resumes it, starts a pass.
Outcome modules_want(std::string_view id);
// modules_pause: pauses a tier with the tiers built on it.
Outcome modules_pause(std::string_view id);
// modules_cancel: drops what was downloaded of a tier and the tiers built on it.
Outcome modules_cancel(std::string_view id);
// modules_delete, the part after the id check: deletes an installed tier with the tiers built
// on it; the bytes freed. Fails with "disk", or "busy" while one of them is being written.
std::expected<std::uint64_t, std::string> modules_delete(std::string_view id);

// One refresh pass (the modules thread's work).
void refresh_modules();

// Deletes a tier's unpacked runtime folders and its files; the bytes freed. Never fails: what
// cannot be deleted stays and is not counted.
std::uint64_t remove_module_files(const fs::path& data_root, std::string_view tier, std::span<const ModuleFile> rows);

void register_modules_commands();

}  // namespace tw::engine
