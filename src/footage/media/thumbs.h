// Posters of files the page shows before they are library items (the folder picker): each path
// is answered at once with footage-thumb, or queued for the preparation worker, which answers
// it the same way. Each call holds back the worker's whole-library extras for 30 s.
#pragma once

#include <string>
#include <vector>

namespace tw::footage {

inline constexpr std::size_t kThumbsMax = 5000;  // paths looked at per call, and jobs queued

void queue_thumbnails(const std::vector<std::string>& paths);
// Drops the jobs not taken yet and ends the hold-back; the one being made still answers.
void cancel_thumbnails();

}  // namespace tw::footage
