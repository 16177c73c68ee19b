// The footage inbox's list over 40,000 fresh pictures in 600 folders (300 under Downloads, 300
// under Pictures/Screenshots) with 5,000 of them hidden: the first build, which brings the newest
// 400 into the library, and later builds when nothing changed (best of five). Run by
// bench/inbox_vs_find.sh, which times `find -newermt` over the same folders.
// Usage: bench_inbox_list <empty folder>
#include "footage/inbox/list.h"
#include "footage/items.h"
#include "footage/state.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tw::footage;

namespace {

constexpr int kFolders = 600;
constexpr int kFiles = 40'000;
constexpr int kHidden = 5'000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::size_t inbox_items() {
  Guard g;
  return g->items.count_of_source(path_key("inbox"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <empty folder>\n", argv[0]);
    return 2;
  }
  fs::path root = fs::absolute(argv[1]);
  const fs::path bases[] = {root / "Downloads", root / "Pictures" / "Screenshots"};
  std::vector<std::string> hidden;
  for (int i = 0; i < kFiles; ++i) {
    int f = i % kFolders;
    fs::path dir = bases[f % 2] / fmt::format("set{:03}", f / 2);
    if (i < kFolders) fs::create_directories(dir);
    fs::path p = dir / fmt::format("shot{:05}.png", i);
    std::ofstream(p, std::ios::binary) << "png";
    if (i % (kFiles / kHidden) == 0) {
      struct stat st {};
      ::stat(p.c_str(), &st);
      hidden.push_back(foot_cache_key(p.string(), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtime)));
    }
  }
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ensure_started();
  {
    Guard g;
    for (auto& id : hidden) g->conf.inbox.hidden.emplace_back(id, 1);
  }
  auto t = Clock::now();
  inbox::build_inbox_list();
  double first = seconds_since(t);
  fmt::print("first build:  {} items in {:.3f} s ({} files, {} hidden)\n", inbox_items(), first, kFiles, hidden.size());
  double best = 1e9;
  for (int r = 0; r < 5; ++r) {
    t = Clock::now();
    inbox::build_inbox_list();
    best = std::min(best, seconds_since(t));
  }
  fmt::print("rebuild:      {} items in {:.3f} s\n", inbox_items(), best);
  return 0;
}
