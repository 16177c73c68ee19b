// The footage library over a tree of 100,000 clips in 3,000 folders (within the 4,000 folder
// stamps of the rescan): the first scan of the source, a rescan pass when nothing changed, and a
// rescan pass after 1 % of the files were rewritten. Prints items per second for each; run by
// bench/footage_vs_find.sh, which times `find` over the same tree.
// Usage: bench_footage_scan <empty folder>
#include "footage/items.h"
#include "footage/records.h"
#include "footage/scan.h"
#include "footage/sources.h"
#include "footage/state.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tw::footage;

namespace {

constexpr int kFolders = 3000;
constexpr int kFiles = 100'000;

fs::path file_of(const fs::path& lib, int i) {
  int f = i % kFolders;
  return lib / fmt::format("set{:02}", f / 100) / fmt::format("clips{:04}", f) / fmt::format("clip{:06}.mp4", i);
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::size_t items_now() {
  Guard g;
  return g->items.size();
}

bool scanning() {
  Guard g;
  return !g->scanning.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <empty folder>\n", argv[0]);
    return 2;
  }
  fs::path root = fs::absolute(argv[1]);
  fs::path lib = root / "lib";
  for (int i = 0; i < kFiles; ++i) {
    fs::path p = file_of(lib, i);
    if (i < kFolders) fs::create_directories(p.parent_path());
    write(p, "x");
  }
  {
    // The walk alone: listing, the skip rules and each file's times.
    auto t = Clock::now();
    auto w = walk_source_dir(lib.string(), {}, kScanFileLimit, [](std::size_t) {}, nullptr);
    fmt::print("walk alone:       {} files in {:.3f} s\n", w.files.size(), seconds_since(t));
    t = Clock::now();
    std::size_t n = 0;
    for (const auto& f : w.files) n += make_foot_item(lib.string(), lib.string(), f.path, f.size, f.mtime).id.size();
    fmt::print("items alone:      {} in {:.3f} s\n", n / 16, seconds_since(t));
  }
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  ensure_started();
  auto t0 = Clock::now();
  if (auto r = add_source(lib.string(), std::nullopt); !r) {
    fmt::print(stderr, "add_source: {}\n", r.error());
    return 1;
  }
  while (scanning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double scan = seconds_since(t0);
  std::size_t n = items_now();
  fmt::print("scan:             {} items in {:.3f} s, {:.0f} items/s\n", n, scan, n / scan);

  // A full rescan (the footage_rescan command): the source walked whole again, every file as
  // it was.
  t0 = Clock::now();
  start_source_scan({lib.string()});
  while (scanning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double full = seconds_since(t0);
  fmt::print("full rescan:      {} items in {:.3f} s, {:.0f} items/s\n", items_now(), full, items_now() / full);

  // A pass that finds every folder as it was.
  rescan_all_sources();
  t0 = Clock::now();
  rescan_all_sources();
  double idle = seconds_since(t0);
  fmt::print("rescan, no change: {:.4f} s ({} folders checked)\n", idle, kFolders + 31);

  // 1 % of the files replaced, spread over the tree: each one leaves and a new file comes.
  for (int i = 0; i < kFiles; i += 100) {
    fs::path p = file_of(lib, i);
    fs::remove(p);
    write(p.parent_path() / fmt::format("new{:06}.mp4", i), "xy");
  }
  t0 = Clock::now();
  rescan_all_sources();
  double changed = seconds_since(t0);
  fmt::print("rescan, 1 % changed: {:.4f} s, {:.0f} items/s over the library ({} items)\n", changed,
             items_now() / changed, items_now());
  std::fflush(stdout);
  std::_Exit(0);  // the library's threads run for the life of the process
}
