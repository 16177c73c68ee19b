// The search of the computer for folders that look like sound or music libraries: the user's
// usual folders first, then the home and the mounted disks, each walked once within its depth
// budget, the folders of programs, games, caches and messengers never entered; the trees that
// hold audio are thinned to candidates, merged and ranked by their number of files.
//
//   auto found = tw::library::find_sound_libraries(find_roots(), find_excluded_keys(cfg), progress);
//   for (const auto& c : found) show(c.path, c.count, c.likely);
//
// The search only reads folder listings: it opens no file, writes nothing and logs nothing. It
// ends early, with what it has found so far, when the stop flag of `audio_find_stop` is set, after
// 400,000 folders or once more than 120 whole seconds have passed.
#pragma once

#include "core/config.h"
#include "core/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::library {

// One place the search starts from.
struct FindRoot {
  std::string path;
  std::uint32_t budget = 0;  // subfolder levels below it that may still be entered
  bool drive_root = false;   // the home or a disk (what Windows walks as its drive letters)
};

// A folder of the walk that holds audio somewhere inside it.
struct FindFolder {
  std::string path;                   // as walked
  std::optional<std::string> sample;  // its first audio file that is not an offline placeholder
  std::vector<FindFolder> children;   // subfolders with audio, in listing order
  std::uint32_t direct_files = 0;
  std::uint32_t tree_files = 0;
  std::uint32_t tree_folders = 1;
  std::uint32_t audio_folders = 0;
};

// One entry of the reply.
struct FindCandidate {
  std::string path, name, parent;
  std::uint32_t count = 0;
  std::optional<std::string> sample;
  bool likely = false;
};

// (folders entered, audio files counted, the folder being entered): every 400th folder.
using FindProgress = std::function<void(std::uint32_t dirs, std::uint32_t files, const std::string& at)>;

// Downloads, Music, Desktop, Documents and Videos with a budget of 7, then the drive roots of
// platform/ with a budget of 6.
std::vector<FindRoot> find_roots();

// The comparison key of a folder: its text (invalid bytes replaced), lower-cased where the file
// system folds letter case (not here), trailing separators dropped.
std::string find_key(std::string_view path);

// Keys of the folders the walk never enters: the sources of both sections and the export folder,
// configured and default.
std::vector<std::string> find_excluded_keys(const Config& c);

std::vector<FindCandidate> find_sound_libraries(const std::vector<FindRoot>& roots,
                                                std::vector<std::string> excluded,
                                                const FindProgress& progress);

json::value find_candidates_json(const std::vector<FindCandidate>& list);

// Decisions of the walk, open to tests.
bool is_find_project_marker(std::string_view name);
// Whether a subfolder is entered, by its name alone (`drive_root`: of the folder being walked).
bool find_enters_folder_name(std::string_view name, bool drive_root);
// Candidates of one walked tree, appended in the order found.
void select_library_folders(const FindFolder& folder, bool is_root, std::vector<const FindFolder*>& out);
// The sample of a candidate: the first folder with one, depth first, last child first.
std::optional<std::string> candidate_sample(const FindFolder& candidate);
// At least 20 files and a component of the path that holds a library word.
bool looks_like_library(std::string_view path, std::uint32_t tree_files);

}  // namespace tw::library
