// Where the server library's downloaded files are kept. By default both files folders lie inside
// the program's own folders; the user can move them to a folder of their choice (another disk)
// and back. After a move each files folder is a symbolic link at its old path to its new place,
// F/"Tarnwick Library"/"Music" and F/"Tarnwick Library"/"Sound FX", so every other part of the
// program keeps using the old paths; the links themselves record the choice.
#pragma once

#include "core/json_record.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// A files folder and the name of its folder at a chosen place, in the order they are moved:
// music ("Music"), then sound ("Sound FX"). A section whose root is not known is left out.
struct StoreFolder {
  fs::path dir;
  std::string label;
};
std::vector<StoreFolder> cloud_lib_dirs();

inline constexpr const char* kStoreFolderName = "Tarnwick Library";

// Where the files are: the chosen store folder (empty: the default places), whether a link
// points at a place that cannot be reached (a disk not connected), and the bytes of the files.
struct LibStore {
  std::string path;
  bool missing = false;
  std::uint64_t bytes = 0;
};
BOOST_DESCRIBE_STRUCT(LibStore, (), (path, missing, bytes))
LibStore get_lib_store();

// Moves both files folders into `folder` + "Tarnwick Library" (none or blank: back to their
// default places) and replies the store folder, or "" after moving back. A folder's old link
// stays until its files have moved, so a move that fails leaves every file reachable where it
// was; a repeated move goes on where it stopped. Errors: "folder|<text>" (the store folder
// cannot be made), "inside" (it lies inside a folder being moved), "busy" (files stayed behind
// in a real folder), "link" (the link cannot be made or used), else the system's text.
std::expected<std::string, std::string> move_lib_store(const std::optional<std::string>& folder);

}  // namespace tw::library
