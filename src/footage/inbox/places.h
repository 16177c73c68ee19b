// Where fresh material lands on this machine, and how one such folder is read for the inbox: the
// screenshot folders, the messenger's download folder, the folder pasted pictures go to, the
// bounded listing of one inbox folder, and the shared list of the folders the last listing
// opened (which the inbox watcher watches). The inbox's clock lives here too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tw::footage::inbox {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kWindowSecs = 14 * 86'400;  // the inbox's age window
inline constexpr int kWindowDays = 14;
inline constexpr std::size_t kMaxWatchDirs = 600;

// Unix seconds now, 0 before 1970; the tests' TW_CLOCK_OFFSET_S (seconds) moves it on.
std::uint64_t inbox_now();

// One file found for the inbox.
struct InboxCandidate {
  std::string path;         // as found
  std::uint64_t size = 0;   // never 0
  std::uint64_t mtime = 0;  // unix seconds of the last write, 0 before 1970
  std::uint64_t at = 0;     // the later of that and the creation time
};

// The folders the last inbox listing opened, in listing order, at most 600; guarded by its own
// lock. The listing empties and refills it; the watcher reads it.
class WatchDirs {
 public:
  void clear();
  void offer(const std::string& dir);  // appended while fewer than 600 are held
  std::vector<std::string> copy() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> dirs_;
};
WatchDirs& inbox_watch_dirs();

// The existing screenshot folders, each once (by path key), in this order: Pictures'
// "Screenshots", "Снимки экрана", "Greenshot", "Yandex Screenshots", "Скриншоты Яндекс",
// "Lightshot"; Documents' "ShareX/Screenshots"; under $OneDrive "Pictures/Screenshots",
// "Изображения/Снимки экрана", "Изображения/Screenshots".
std::vector<std::string> screenshot_dirs();
// The messenger's download folder: Downloads' "Telegram Desktop" when it is a folder.
std::vector<std::string> telegram_download_dirs();
// Documents/Tarnwick_Exports/"Скопированные картинки": pasted pictures with no project folder.
std::string own_clip_folder();
// Documents/Tarnwick_Exports/"Входящие".
std::string incoming_folder();
// Where a pasted picture goes now: the current project's folder's "Вставки" when the editor
// names a project that has an existing folder and "order" is not switched off, else
// own_clip_folder(). May ask the editor (a cached answer under 20 s serves). Creates nothing.
std::string clip_pictures_folder();

// Appends the fresh media files of `folder` (at or after `cutoff`) to `out`, looking into
// subfolders `depth` levels down, depth first in listing order. Every entry read costs one unit
// of `budget`; listing stops when it is spent. Links, dot names, empty files, files that are not
// footage media and offline files are passed over. Each folder opened is offered to the watch
// list.
void list_inbox_folder(const std::string& folder, int depth, std::uint64_t cutoff,
                       std::vector<InboxCandidate>& out, std::size_t& budget);

// Whether a path names an existing folder (links followed).
bool is_dir(const std::string& path);

}  // namespace tw::footage::inbox
