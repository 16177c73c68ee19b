// get_sfx_files of the sound section over 20,000 local files and a server manifest of 20,000
// rows (every tenth one downloaded). "kept": as the program answers it, from the list kept
// between calls (warm: nothing changed since the last call; after one file was added). "fresh":
// the list made anew on every call and the reply text written from it. Warm: the manifest copy
// is fresh and the stored files are read already. Cold: every call finds the stored files
// changed (read and parsed again) and the manifest copy out of date, so it asks the vendor
// stand-in (started here), which answers 200 with the whole manifest; "cold_304" is the same
// with the server answering "unchanged". bench/sound_list_vs_peers.sh sets these next to
// python3's json.load of the durations cache and `find` over the same tree. TW_BENCH_FILES sets
// another count of local files (its home is kept apart); bench/sound_list_stdio.py uses these
// homes to time the program itself through --stdio.
#include "core/config.h"
#include "core/folders.h"
#include "core/json.h"
#include "core/paths.h"
#include "library/audio_files.h"
#include "library_fixture.h"
#include "library/cloud.h"
#include "library/durations.h"
#include "library/kept_list.h"
#include "library/list.h"
#include "library/manifests.h"
#include "library/stats.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tw::library;
using namespace std::chrono_literals;

constexpr int kRows = 20'000;

// The local files: 20,000, or as many as TW_BENCH_FILES says (each count has a home of its own).
int files_count() {
  static const int n = [] {
    const char* v = std::getenv("TW_BENCH_FILES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 20'000;
  }();
  return n;
}

fs::path home() {
  const int n = files_count();
  return fs::temp_directory_path() / (n == 20'000 ? std::string("tw-library-sync-bench")
                                                  : "tw-library-sync-bench-" + std::to_string(n));
}

std::optional<tw::platform::Process> g_vendor;

void start_vendor() {
  const fs::path lib = home() / "vendor";
  const fs::path port = lib / "port";
  fs::remove(port);
  tw::platform::Launch l;
  l.program = *tw::platform::find_program("python3");
  l.args = {TW_SOURCE_DIR "/standins/vendor/server.py", "--library", lib.string(), "--port-file", port.string()};
  auto p = tw::platform::Process::start(std::move(l));
  if (!p) std::abort();
  g_vendor.emplace(std::move(*p));
  for (int i = 0; i < 500 && !fs::exists(port); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream f(port);
  std::string n;
  f >> n;
  setenv("TW_VENDOR_URL", ("http://127.0.0.1:" + n).c_str(), 1);
}

void make_home() {
  static bool made = [] {
    const fs::path h = home();
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_DATA_HOME", (h / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h / "config").c_str(), 1);
    const fs::path lib = h / "Sounds";
    if (!fs::exists(h / "done")) {
      fs::remove_all(h);
      const char* exts[] = {"wav", "mp3", "ogg", "flac", "m4a"};
      for (int i = 0; i < files_count(); ++i) {
        fs::path dir = lib / ("Pack " + std::to_string(i / 500)) / ("Kind " + std::to_string(i % 7));
        fs::create_directories(dir);
        std::ofstream(dir / ("Sound effect " + std::to_string(i) + "." + exts[i % 5])) << "RIFF";
      }
      // The server's manifest: rows as the vendor publishes them, peaks and attribution included.
      fs::create_directories(h / "vendor" / "sfx");
      std::ofstream m(h / "vendor" / "manifest.txt");
      m << "OK\n";
      for (int i = 0; i < kRows; ++i)
        m << "srv_" << i << ".wav\t" << i << "\tЗвук библиотеки " << i << "\tКатегория " << i % 40 << "\t"
          << 0.5 + i % 90 / 10.0 << "\t\t\t\tLibrary sound " << i << "\tописание звука номер " << i
          << "\t0123456789abcdefghijklmnopqrstuvwxyz0123456789ab\tfreesound:" << 100000 + i << ":Author\n";
      std::ofstream(h / "done") << "";
    }
    start_vendor();
    fs::create_directories(*tw::app_data_dir());
    (void)tw::update_config_v([&](tw::Config& c) {
      c.sfx_paths = {lib.string()};
      c.sfx_cloud_sfx = true;
    });
    // Every local file has a cached length; a quarter of the items have been used; every tenth
    // server file is on disk.
    tw::library::bench::cache_lengths_and_uses(lib, [](SfxStatsDB& db) {
      for (int i = 0; i < kRows; i += 4)
        db.stats["tarnwick/srv_" + std::to_string(i) + ".wav"] = {static_cast<double>(i % 20), unix_now() - i * 90, "sound"};
    });
    const fs::path downloaded = *sfx_cloud_dir() / "files";
    fs::create_directories(downloaded);
    for (int i = 0; i < kRows; i += 10) std::ofstream(downloaded / ("srv_" + std::to_string(i) + ".wav")) << "RIFF";
    refresh_cloud_manifest(Section::sfx, *sfx_cloud_dir());
    return true;
  }();
  (void)made;
}

// One call as the program answers it; the time of each of its two parts is added to `ms`.
struct Parts {
  double list = 0, text = 0;
  std::size_t bytes = 0;
};
std::size_t one_call(bool ai, Parts& ms) {
  using clock = std::chrono::steady_clock;
  const auto since = [](clock::time_point t) { return std::chrono::duration<double, std::milli>(clock::now() - t).count(); };
  auto t = clock::now();
  auto l = list_section(Section::sfx, ai);
  ms.list += since(t);
  t = clock::now();
  std::string text = l->to_json();
  ms.text += since(t);
  ms.bytes = text.size();
  benchmark::DoNotOptimize(text);
  return l->order.size();
}

void report(benchmark::State& state, const Parts& ms, std::size_t n) {
  const auto k = static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(n);
  state.counters["list_ms"] = ms.list / k;
  state.counters["text_ms"] = ms.text / k;
  state.counters["bytes"] = static_cast<double>(ms.bytes);
}

// With the server rows (1) or the local files alone (0).
void server_rows(bool on) {
  (void)tw::update_config_v([&](tw::Config& c) { c.sfx_cloud_sfx = on; });
}

void BM_kept_warm(benchmark::State& state) {
  make_home();
  server_rows(state.range(0) != 0);
  // The first call of the process makes the list (walks and watches the folders).
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t bytes = kept_list_json(Section::sfx, false).value()->size();
  static double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.counters["first_call_ms"] = first_ms;
  for (auto _ : state) {
    auto text = kept_list_json(Section::sfx, false);
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  server_rows(true);
}
BENCHMARK(BM_kept_warm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each call after one more file came into a folder of the library.
void BM_kept_one_added(benchmark::State& state) {
  make_home();
  server_rows(state.range(0) != 0);
  (void)kept_list_json(Section::sfx, false);
  const fs::path dir = home() / "Sounds" / "Pack 7" / "Kind 3";
  int n = 0;
  std::vector<fs::path> made;
  for (auto _ : state) {
    state.PauseTiming();
    made.push_back(dir / ("Added " + std::to_string(n++) + ".wav"));
    std::ofstream(made.back()) << "RIFF";
    state.ResumeTiming();
    auto text = kept_list_json(Section::sfx, false);
    benchmark::DoNotOptimize(text);
  }
  for (const auto& p : made) fs::remove(p);
  (void)kept_list_json(Section::sfx, false);
  server_rows(true);
}
BENCHMARK(BM_kept_one_added)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arguments: the use order (1) or the name order; with the server rows (1) or without.
void BM_get_sfx_files_warm(benchmark::State& state) {
  make_home();
  server_rows(state.range(1) != 0);
  std::size_t n = 0;
  Parts ms;
  for (auto _ : state) n = one_call(state.range(0) != 0, ms);
  report(state, ms, n);
  server_rows(true);
}
BENCHMARK(BM_get_sfx_files_warm)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond);

// Makes the next call cold: the manifest copy out of date (its tag dropped unless the server is
// to answer 304), the stored files of the list changed since they were read.
void make_cold(bool keep_tag) {
  const fs::path root = *sfx_cloud_dir();
  const auto old = fs::file_time_type::clock::now() - 700s;
  fs::last_write_time(root / "manifest.txt", old);
  if (!keep_tag) fs::remove(root / "manifest.etag");
  const auto now = fs::file_time_type::clock::now();
  const fs::path app = *tw::app_data_dir();
  for (const fs::path& f : {app / "sfx_durs.json", app / "sfx_stats.json", app / "config.json"})
    fs::last_write_time(f, now);
}

void BM_get_sfx_files_cold(benchmark::State& state) {
  make_home();
  const bool keep_tag = state.range(0) != 0;
  std::size_t n = 0;
  Parts ms;
  for (auto _ : state) {
    state.PauseTiming();
    make_cold(keep_tag);
    state.ResumeTiming();
    n = one_call(false, ms);
  }
  report(state, ms, n);
  state.SetLabel(keep_tag ? "server answers 304" : "server answers 200");
}
BENCHMARK(BM_get_sfx_files_cold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
