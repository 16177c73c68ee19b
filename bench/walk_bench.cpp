// Folder walks over a large tree: the recursive size walk and a media walk built from the
// one-folder listing. The tree comes from TW_BENCH_TREE (bench/walk_vs_du.sh makes one of
// 100,000 files); without it a small tree is made in the temporary folder.
#include "core/paths.h"
#include "core/walk.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path tree_root() {
  static const fs::path root = [] {
    if (const char* t = std::getenv("TW_BENCH_TREE"); t && *t) return fs::path(t);
    fs::path r = fs::temp_directory_path() / "tw-walk-bench-small";
    if (!fs::exists(r / "done")) {
      for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 250; ++f) {
          fs::path dir = r / ("d" + std::to_string(d)) / ("s" + std::to_string(f % 5));
          fs::create_directories(dir);
          std::ofstream(dir / ("f" + std::to_string(f) + (f % 4 ? ".txt" : ".mp4"))) << "x";
        }
      std::ofstream(r / "done") << "";
    }
    return r;
  }();
  return root;
}

void media_walk(const fs::path& dir, std::vector<std::string>& out) {
  tw::walk::walk_files_matching(dir, tw::paths::is_footage_media_name,
                                [&](std::string_view p) { out.emplace_back(p); });
}

void BM_walk_dir_recursive(benchmark::State& state) {
  const fs::path root = tree_root();
  for (auto _ : state) {
    auto l = tw::walk::open_listing(root);
    benchmark::DoNotOptimize(l ? tw::walk::walk_dir_recursive(*l) : 0);
  }
}
BENCHMARK(BM_walk_dir_recursive)->Unit(benchmark::kMillisecond);

void BM_media_walk(benchmark::State& state) {
  const fs::path root = tree_root();
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<std::string> out;
    media_walk(root, out);
    found = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["files"] = static_cast<double>(found);
}
BENCHMARK(BM_media_walk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
