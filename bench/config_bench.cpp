// Loading and saving a configuration that lists 5,000 library folders.
#include "core/config.h"
#include "core/folders.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

void prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/tw-bench-config-XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  tw::Config c;
  for (int i = 0; i < 5000; ++i) {
    c.sfx_paths.push_back(fmt::format("/home/user/Звуки/библиотека {}/папка", i));
    c.music_paths.push_back(fmt::format("/mnt/music/collection-{}", i));
  }
  (void)tw::save_config(c);
  if (const char* out = std::getenv("TW_BENCH_CONFIG_COPY"))
    std::filesystem::copy_file(*tw::app_data_dir() / "config.json", out,
                               std::filesystem::copy_options::overwrite_existing);
}

void BM_LoadConfig(benchmark::State& st) {
  prepare();
  for (auto _ : st) benchmark::DoNotOptimize(tw::load_config());
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMicrosecond);

void BM_SaveConfig(benchmark::State& st) {
  prepare();
  tw::Config c = tw::load_config();
  for (auto _ : st) benchmark::DoNotOptimize(tw::save_config(c));
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMicrosecond);

void BM_ParseConfigText(benchmark::State& st) {
  prepare();
  std::string text = *tw::config_to_json(tw::load_config());
  for (auto _ : st) benchmark::DoNotOptimize(tw::config_from_json(text));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ParseConfigText)->Unit(benchmark::kMicrosecond);

void BM_ParseStrictOnly(benchmark::State& st) {
  prepare();
  std::string text = *tw::config_to_json(tw::load_config());
  for (auto _ : st) benchmark::DoNotOptimize(tw::json::parse_strict(text));
}
BENCHMARK(BM_ParseStrictOnly)->Unit(benchmark::kMicrosecond);

void BM_BoostParseOnly(benchmark::State& st) {
  prepare();
  std::string text = *tw::config_to_json(tw::load_config());
  for (auto _ : st) benchmark::DoNotOptimize(boost::json::parse(text));
}
BENCHMARK(BM_BoostParseOnly)->Unit(benchmark::kMicrosecond);

void BM_BoostParseMonotonic(benchmark::State& st) {
  prepare();
  std::string text = *tw::config_to_json(tw::load_config());
  for (auto _ : st) {
    boost::json::monotonic_resource mr;
    benchmark::DoNotOptimize(boost::json::parse(text, &mr));
  }
}
BENCHMARK(BM_BoostParseMonotonic)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
