// The signature check of an update installer: the check of a verified installer already in the
// update folder (what a second upd_prefetch does, the file read as it is hashed), and the check of
// downloaded bytes in memory. The file, its signature and the key come from the environment
// (bench/update_vs_minisign.sh builds a 200 MiB update and sets them):
//   TW_BENCH_FILE, TW_BENCH_SIGNATURE (base64 of the .minisig text), TW_BENCH_KEY (TW_UPDATE_PUBKEY's form).
#include "core/store.h"
#include "update/download.h"
#include "update/signature.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace tw;

struct Input {
  const char* file = std::getenv("TW_BENCH_FILE");
  const char* sig = std::getenv("TW_BENCH_SIGNATURE");
  const char* key = std::getenv("TW_BENCH_KEY");
  bool ok() const { return file && sig && key; }
};

void BM_update_file_check(benchmark::State& st) {
  Input in;
  if (!in.ok()) return st.SkipWithError("TW_BENCH_FILE, TW_BENCH_SIGNATURE and TW_BENCH_KEY name the update");
  for (auto _ : st)
    if (!update::verify_update_file(in.file, in.sig, in.key, update::kMaxInstaller)) st.SkipWithError("did not verify");
}
BENCHMARK(BM_update_file_check)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_update_bytes_check(benchmark::State& st) {
  Input in;
  if (!in.ok()) return st.SkipWithError("TW_BENCH_FILE, TW_BENCH_SIGNATURE and TW_BENCH_KEY name the update");
  auto bytes = store::read(in.file, update::kMaxInstaller);
  if (!bytes || !*bytes) return st.SkipWithError("cannot read the file");
  for (auto _ : st)
    if (!update::verify_update_signature(**bytes, in.sig, in.key)) st.SkipWithError("did not verify");
}
BENCHMARK(BM_update_bytes_check)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
