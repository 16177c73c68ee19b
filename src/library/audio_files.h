// Which files of the user's folders count as sounds, and the two walks that find them: the walk
// of a library source folder and the listing of a folder found on the computer.
//
//   std::vector<tw::library::AudioFileEntry> files;
//   tw::library::walk_audio_files(source_folder, files);       // walk order, rel with "/"
//   for (auto& f : tw::library::list_folder_audio_files(found)) show(f.path, f.attributes);
//
// Both walks pass over hidden names (beginning with "."), the folder of trimmed copies
// "Обрезанные звуки" and the folder of music fragments "Музыка — фрагменты" (exact names), never
// follow a link into a folder, stop at 100,000 files, and never fail: what cannot be listed
// adds nothing.
#pragma once

#include "core/walk.h"
#include "platform/files.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// True when the file name's last extension is wav, mp3, ogg, m4a or flac, in any letter case.
bool is_audio_file(const fs::path& path);

// One file found by walk_audio_files.
struct AudioFileEntry {
  fs::path path;    // the root joined with the names met on the way
  std::string rel;  // the path below the root, with "/"
};

// The most files one walk of a folder gives.
inline constexpr std::size_t kMaxAudioFiles = 100'000;

// Appends the audio files below `root` in walk order (depth first, a folder's files where the
// folder was met), also inside hidden-attribute folders and "__MACOSX", at most 12 folders
// deep. Links to files are passed over too. The folders are listed on a few threads.
void walk_audio_files(const fs::path& root, std::vector<AudioFileEntry>& list);

// The same walk with each path as text (for walks of many files, where making a path object of
// each costs more than listing it): at most `limit` files.
struct AudioFileText {
  std::string path;  // the root's text joined with the names met on the way
  std::string rel;
};
std::vector<AudioFileText> walk_audio_texts(const fs::path& root, std::size_t limit);

// The rules of that walk for one entry of a folder `depth` levels below the root (the root is
// 0): pass over it, keep it (a sound) or enter it (a folder).
walk::Take source_walk_take(std::string_view name, platform::EntryKind kind, unsigned depth);
// A found file's `rel` from its path text and the length of the root's text.
std::string rel_below(std::string_view path, std::size_t root_len);

// One file found by list_folder_audio_files, with the attributes of its listing entry.
struct FolderAudioFile {
  fs::path path;
  platform::Attributes attributes;
};

// The audio files below `folder`, at most 10 folders deep, sorted by the lower-cased path text
// (found order among equals). Hidden and system folders are not entered; links to files count.
std::vector<FolderAudioFile> list_folder_audio_files(const fs::path& folder);

}  // namespace tw::library
