// The emoji output cache's trim over 10,000 output folders: a pass that only adds up (the cache
// below its limit), and a pass over 3.5 GiB of sparse outputs that deletes the oldest folders.
#include "emoji/emoji.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 10000;

fs::path make_tree(std::uint64_t bytes_each) {
  char tmpl[] = "/tmp/tw-emoji-trim-XXXXXX";
  fs::path out = fs::path(::mkdtemp(tmpl)) / "out";
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < kFolders; ++i) {
    fs::path dir = out / fmt::format("item{:05}_512_0", i);
    fs::create_directories(dir);
    fs::path f = dir / "Огонь fire.mov";
    { std::ofstream(f, std::ios::binary); }
    fs::resize_file(f, bytes_each);
    fs::last_write_time(f, now - std::chrono::seconds(kFolders - i));
  }
  return out;
}

void TrimBelowLimit(benchmark::State& state) {
  fs::path out = make_tree(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(tw::emoji::trim_out_cache(out, out / "item09999_512_0"));
  fs::remove_all(out.parent_path());
}
BENCHMARK(TrimBelowLimit)->Unit(benchmark::kMillisecond);

void TrimOverLimit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::path out = make_tree((7ull << 30) / 2 / kFolders);  // 3.5 GiB in all
    state.ResumeTiming();
    benchmark::DoNotOptimize(tw::emoji::trim_out_cache(out, out / "item00000_512_0"));
    state.PauseTiming();
    fs::remove_all(out.parent_path());
    state.ResumeTiming();
  }
}
BENCHMARK(TrimOverLimit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
