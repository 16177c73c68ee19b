// Loading and saving a configuration that lists many library folders (5,000 and 50,000).
#include "core/config.h"
#include "core/folders.h"
#include "core/store.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A data folder whose config.json lists `folders` sound folders and as many music folders.
void use_config_with(int folders) {
  static std::map<int, std::string> roots;
  auto& root = roots[folders];
  if (root.empty()) {
    char tmpl[] = "/tmp/tw-bench-config-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    tw::Config c;
    for (int i = 0; i < folders; ++i) {
      c.sfx_paths.push_back(fmt::format("/home/user/Звуки/библиотека {}/папка", i));
      c.music_paths.push_back(fmt::format("/mnt/music/collection-{}", i));
    }
    (void)tw::save_config(c);
    if (const char* out = std::getenv("TW_BENCH_CONFIG_COPY"); out && folders == 5000)
      fs::copy_file(*tw::app_data_dir() / "config.json", out, fs::copy_options::overwrite_existing);
  }
  setenv("XDG_DATA_HOME", root.c_str(), 1);
}

fs::path config_file() { return *tw::app_data_dir() / "config.json"; }

// Read, parse, record: what a load costs when the file has changed.
void BM_ReadParseConfig(benchmark::State& st) {
  use_config_with(static_cast<int>(st.range(0)));
  fs::path file = config_file();
  for (auto _ : st) {
    auto bytes = tw::store::read(file);
    benchmark::DoNotOptimize(tw::config_from_json(**bytes));
  }
}
BENCHMARK(BM_ReadParseConfig)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A getter's look at a setting while config.json is unchanged.
void BM_GetterWarm(benchmark::State& st) {
  use_config_with(static_cast<int>(st.range(0)));
  (void)tw::current_config();
  for (auto _ : st) benchmark::DoNotOptimize(tw::current_config()->delay);
}
BENCHMARK(BM_GetterWarm)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A copy to change (load_config), from memory.
void BM_LoadConfigCopy(benchmark::State& st) {
  use_config_with(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(tw::load_config());
}
BENCHMARK(BM_LoadConfigCopy)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_SaveConfig(benchmark::State& st) {
  use_config_with(static_cast<int>(st.range(0)));
  tw::Config c = tw::load_config();
  for (auto _ : st) benchmark::DoNotOptimize(tw::save_config(c));
}
BENCHMARK(BM_SaveConfig)->Arg(5000)->Unit(benchmark::kMicrosecond);

// One setter: a change of one key, saved.
void BM_UpdateConfig(benchmark::State& st) {
  use_config_with(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(tw::update_config_v([](tw::Config& c) { c.dock_h += 1; }));
}
BENCHMARK(BM_UpdateConfig)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_ConfigToText(benchmark::State& st) {
  use_config_with(static_cast<int>(st.range(0)));
  tw::Config c = tw::load_config();
  for (auto _ : st) benchmark::DoNotOptimize(tw::config_to_json(c));
}
BENCHMARK(BM_ConfigToText)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_ParseStrictOnly(benchmark::State& st) {
  use_config_with(static_cast<int>(st.range(0)));
  std::string text = **tw::store::read(config_file());
  for (auto _ : st) benchmark::DoNotOptimize(tw::json::parse_strict(text));
}
BENCHMARK(BM_ParseStrictOnly)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
