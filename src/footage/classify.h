// The rules by which the search for footage on the computer judges what it meets: which files
// are media, which folders and subtrees it passes over, what it records of a folder, which
// folders become found folders, and each found folder's samples, category label and whether it
// looks like a pack of footage. Pure functions over names and counts; no file is touched.
#pragma once

#include "footage/items.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::footage {

// What the walk records of one visited folder (kept only when media lies somewhere below it).
struct FolderNode {
  std::string path;
  std::vector<std::string> local_paths;  // first media files directly inside, not cloud placeholders (6 at most)
  std::vector<std::string> stems;        // lower-cased stems of the first media files directly inside (12 at most)
  std::vector<FolderNode> children;      // sub-folders that hold media, in listing order
  std::uint64_t bytes = 0;
  std::uint32_t direct = 0;         // media files directly inside
  std::uint32_t count = 0;          // media files of the subtree
  std::uint32_t videos = 0, stills = 0;
  std::uint32_t folders = 1;        // folders of the subtree holding media below them, itself included
  std::uint32_t media_folders = 0;  // folders of the subtree holding media directly
};

// The lower-cased names of a folder's entries mark a program, game, website, code or chat export.
bool is_project_folder(const std::vector<std::string>& names);

// Whether a sub-folder (its name lower-cased) is entered: depth budget left, neither hidden nor
// system, and a name that is not a system, program, cache, proxy or editor-library folder
// ("users" counts only directly below a drive root).
bool may_enter_subfolder(std::string_view name_lower, bool hidden, bool system, std::uint32_t depth,
                         bool parent_is_drive_root);

// Records one media file of the folder; `found` is the walk's counter.
void add_media_file(FolderNode& node, std::uint32_t& found, const std::string& path, std::uint64_t size,
                    MediaKind kind, bool cloud_placeholder);
void add_child_node(FolderNode& node, FolderNode child);
void finish_node(FolderNode& node);

// Appends the found-folder candidates of a tree (whole, with their subtrees), depth first.
void select_find_candidates(FolderNode node, bool top, std::vector<FolderNode>& candidates);

struct Judgement {
  std::vector<std::string> sample;  // 6 at most
  std::string hint;                 // a category label or ""
  bool likely = false;
};
// `name` is the found folder's last component (the whole path for a drive root), `name_lc` its
// lower case ("" for a drive root), `parent_lc` the lower-cased last component of its parent.
Judgement judge_found_folder(const FolderNode& candidate, std::string_view name, std::string_view name_lc,
                             std::string_view parent_lc);

// The label of the first category whose word starts a word of the text; none when no word does.
std::optional<std::string_view> category_of_name(std::string_view text);

// A stem named like a camera's or a phone's file (IMG_0001, DSC-1234, 20230815_143000, …).
bool is_camera_stem(std::string_view stem);

}  // namespace tw::footage
