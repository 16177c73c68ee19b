// Sorting paths that the user drags over the window, drops, picks or pastes, before anything is
// copied: folders holding sounds (and whether each is a source folder already or inside one),
// loose sound and video files the section lacks, what is of no use, and whether a sample of the
// sounds looks like music (30 s or more) or like effects. Nothing is changed on disk or in the
// configuration.
//
//   DropScan s = scan_dropped_paths(paths, Section::sfx);
#pragma once

#include "core/json_record.h"
#include "library/sections.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tw::library {

struct DropFolder {
  std::string path;  // as it was sent
  std::string name;  // its last component, or the whole path for a drive root
  std::uint64_t n = 0;  // audio files the library walk finds in it
  bool known = false;   // a source folder of the section or inside one
};
BOOST_DESCRIBE_STRUCT(DropFolder, (), (path, name, n, known))

struct DropScan {
  std::vector<DropFolder> folders;  // folders with at least one audio file
  std::vector<std::string> files;   // new loose audio and video files, as sent
  std::uint64_t videos = 0;         // of `files`
  std::uint64_t known_files = 0;    // loose files the library has already
  std::uint64_t skipped = 0;        // paths of no use and folders without sounds
  std::uint64_t sources = 0;
  bool import_on = false;           // the import folder is a source folder or inside one
  std::string import_dir;
  std::uint64_t long_ = 0;          // sampled sounds of 30 s or more
  std::uint64_t short_ = 0;         // and shorter ones
};
BOOST_DESCRIBE_STRUCT(DropScan, (), (folders, files, videos, known_files, skipped, sources, import_on,
                                     import_dir, long_, short_))

DropScan scan_dropped_paths(const std::vector<std::string>& paths, Section section);

}  // namespace tw::library
