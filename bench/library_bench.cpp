// The library list over 20,000 local sound files, warm (the files' metadata and the stored
// files already read once): the list itself, and the list with its reply text as the page gets
// it. The home, its source folder and its cache files are made in the temporary folder once.
// Aim: under 50 ms a call.
#include "core/config.h"
#include "core/folders.h"
#include "core/paths.h"
#include "library/audio_files.h"
#include "library_fixture.h"
#include "library/durations.h"
#include "library/list.h"
#include "library/stats.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tw::library;

constexpr int kFiles = 20'000;

void make_home() {
  static bool made = [] {
    const fs::path home = fs::temp_directory_path() / "tw-library-bench";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    const fs::path lib = home / "Sounds";
    if (!fs::exists(lib / "done")) {
      fs::remove_all(home);
      const char* exts[] = {"wav", "mp3", "ogg", "flac", "m4a"};
      for (int i = 0; i < kFiles; ++i) {
        fs::path dir = lib / ("Pack " + std::to_string(i / 500)) / ("Kind " + std::to_string(i % 7));
        fs::create_directories(dir);
        std::ofstream(dir / ("Sound effect " + std::to_string(i) + "." + exts[i % 5])) << "RIFF";
      }
      std::ofstream(lib / "done") << "";
    }
    fs::create_directories(*tw::app_data_dir());
    (void)tw::update_config_v([&](tw::Config& c) {
      c.sfx_paths = {lib.string()};
      c.sfx_cloud_sfx = false;
    });
    // Every file has a cached length; a quarter has been used.
    tw::library::bench::cache_lengths_and_uses(lib);
    return true;
  }();
  (void)made;
}

void BM_list(benchmark::State& state) {
  make_home();
  const bool ai = state.range(0) != 0;
  std::size_t n = 0;
  for (auto _ : state) {
    auto l = list_section_files(Section::sfx, ai);
    n = l->size();
    benchmark::DoNotOptimize(l);
  }
  state.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_list)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What get_sfx_files costs the program: the list and the reply text written from it.
void BM_get_sfx_files_reply(benchmark::State& state) {
  make_home();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto l = list_section_files(Section::sfx, false);
    std::string text = tw::json::to_text(*l);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_get_sfx_files_reply)->Unit(benchmark::kMillisecond);

// The reply alone: its text written from the records, or (1) a value made first and written.
void BM_reply_text(benchmark::State& state) {
  make_home();
  auto l = list_section_files(Section::sfx, false);
  for (auto _ : state) {
    if (state.range(0)) {
      auto sp = boost::json::make_shared_resource<boost::json::monotonic_resource>();
      benchmark::DoNotOptimize(tw::json::write(tw::json::to_value(*l, sp)));
    } else {
      benchmark::DoNotOptimize(tw::json::to_text(*l));
    }
  }
}
BENCHMARK(BM_reply_text)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_walk(benchmark::State& state) {
  make_home();
  const fs::path lib = fs::temp_directory_path() / "tw-library-bench" / "Sounds";
  for (auto _ : state) {
    std::vector<AudioFileEntry> v;
    walk_audio_files(lib, v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_walk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
