// One module file downloaded by the install worker from the vendor stand-in: the part file, the
// SHA-256 on the way and the move into place. The row comes from the environment
// (bench/modules_vs_curl.sh serves a 200 MiB file and sets them):
//   TW_BENCH_URL, TW_BENCH_SIZE, TW_BENCH_SHA256.
#include "engine/modules.h"
#include "engine/modules_state.h"
#include "engine/modules_worker.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tw;

void BM_module_download(benchmark::State& st) {
  const char* url = std::getenv("TW_BENCH_URL");
  const char* size = std::getenv("TW_BENCH_SIZE");
  const char* sha = std::getenv("TW_BENCH_SHA256");
  if (!url || !size || !sha) {
    st.SkipWithError("TW_BENCH_URL, TW_BENCH_SIZE and TW_BENCH_SHA256 name the file to fetch");
    return;
  }
  engine::ModuleFile row{"rhythm", "models/bench.bin", url, sha, std::stoull(size), false, false};
  const fs::path root = fs::temp_directory_path() / "tw-modules-bench";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root);
    engine::InstalledModules installed;
    st.ResumeTiming();
    auto r = engine::run_modules_install(root, row.id, {row}, installed, std::nullopt);
    if (!r) st.SkipWithError(("install failed: " + r.error()).c_str());
  }
  fs::remove_all(root);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * row.size));
}
BENCHMARK(BM_module_download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
