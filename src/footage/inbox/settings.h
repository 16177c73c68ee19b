// The inbox's page commands over its settings (InboxConf in footage.json): the state for the
// page, the project's folder, the source switches, the extra folders, hiding and bringing back,
// dropped files, and the copy of an item into the project's "Вставки". Each change is made and
// saved under the footage lock; the list is rebuilt after the lock is let go. A save that fails
// is logged and the change stays in force for the run.
#pragma once

#include "core/json.h"

#include <expected>
#include <string>
#include <vector>

namespace tw::footage::inbox {

using Reply = std::expected<json::value, std::string>;

inline constexpr std::uint64_t kHiddenLife = 16 * 86'400;
inline constexpr std::size_t kMaxHideIds = 5'000;
inline constexpr std::size_t kMaxDropPaths = 50;
inline constexpr std::size_t kMaxPicked = 300;

// {project, guess, asked, order, clip, own, clip_to, shots, dl, desk, msg, dirs, off, days}.
json::value inbox_state();
// A rescan of the footage sources, then a rebuild of the list.
void inbox_full_pass();

Reply set_project_folder(const std::string& project, const std::string& path);
Reply set_source(const std::string& kind, bool on);
Reply set_clip(bool on);
Reply add_dir(const std::string& path);
Reply rm_dir(const std::string& path);
Reply hide(const std::vector<std::string>& ids);
Reply unhide(const std::vector<std::string>& ids);
// How many of the paths were taken in.
Reply drop(const std::vector<std::string>& paths);
// The path of the copy.
Reply copy_into_project(const std::string& id);

}  // namespace tw::footage::inbox
