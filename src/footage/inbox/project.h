// The project open in the editor and its folders: the editor's answer (the project's name and
// the folder its clips most likely lie in), cached for 20 seconds, and the folder the user chose
// for a project (`orders` of the inbox settings).
#pragma once

#include "footage/records.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tw::footage::inbox {

struct EditorProjectInfo {
  std::string project;  // "" when the editor's answer names none
  std::string guess;    // the guessed project folder; "" when none fits
  std::chrono::steady_clock::time_point at;
};

// Asks the editor (one bridge task "timeline") unless `force` is false and an answer younger
// than 20 seconds is cached. None when the bridge is not alive or the task fails; the cache is
// then emptied (a bridge busy with another task leaves the last answer, which is given).
// Blocking: never on the event loop.
std::optional<EditorProjectInfo> editor_project_folders(bool force);
// The project name of the cached answer, whatever its age; "" when there is none.
std::string cached_project_name();
// Test seam: forget the cached answer.
void reset_project_cache();

// The folder stored for exactly this project name ("" when none or declined). The caller holds
// the footage lock.
std::string project_order_folder(const InboxConf& conf, const std::string& project);

// The user's own top folders (home, Downloads, Desktop, Documents, Pictures, Videos, Music, the
// default export folder) as path keys.
std::vector<std::string> generic_folder_keys();
// Whether a folder may be the guess: not a root, not one of the generic folders, not inside the
// editor maker's own folders.
bool is_usable_project_folder(const std::vector<std::string>& generic, const std::string& folder);
// The guess from the media files of a timeline: their deepest common folder when usable, else
// the usable folder that holds the most of them (the first met of equal counts); "" for none.
std::string guess_project_folder(const std::vector<std::string>& files, const std::vector<std::string>& generic);

}  // namespace tw::footage::inbox
