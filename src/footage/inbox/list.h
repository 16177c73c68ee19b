// The inbox list: one pass over the inbox folders (14 days back), the files dropped by hand, less
// the hidden ones, newest first, the newest 400 tagged by the place they came from and merged
// into the library's items as items of the source "inbox". What changed goes to the page.
//
// Lock order: the build lock first and throughout; inside it, one at a time and briefly, the
// watch list's, the project cache's, the footage lock, the download folder's cell and the
// worker's wake.
#pragma once

#include "footage/inbox/places.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tw::footage::inbox {

inline constexpr std::size_t kListBudget = 20'000;  // directory entries of each group of folders
inline constexpr std::size_t kMaxItems = 400;

// The places of one build, with their path keys.
struct Places {
  std::vector<std::string> shots, shot_keys;
  std::string downloads, downloads_key;  // "" when not an existing folder
  std::string desktop, desktop_key;
  std::string order, order_key, pastes_key;  // the project's folder and its "Вставки"; "" for none
  std::string link, link_key;                // the link downloader's save folder, when it exists
  std::vector<std::string> telegram, telegram_keys;
  std::string own_clip_key, incoming_key;
};

// The tag of a kept file (its path key): the first rule that holds of "drop" (picked), "link",
// "dl" (messenger), "clip", "order", "dl" (Downloads), "screen", "desk", else "screen".
std::string inbox_tag(const Places& p, const std::string& key, const std::string& file_name, bool picked);

// What one build keeps, before the merge: the files newest first, at most `limit`, none hidden,
// each path once, with their effective times (the later of the arrival and the pick).
struct Kept {
  InboxCandidate file;
  std::string key;
  std::uint64_t at = 0;
  bool picked = false;
};
std::vector<Kept> choose_inbox_files(std::vector<InboxCandidate> candidates,
                                     const std::unordered_map<std::string, std::uint64_t>& picked,
                                     const std::unordered_set<std::string>& hidden, std::size_t limit);

// Rebuilds the inbox items. Blocking (folders are read); the caller holds no footage lock.
void build_inbox_list();

}  // namespace tw::footage::inbox
