// Round trips through the helper engine host to our engine (standins/cfhelper serve): 10,000
// small requests ("resume") one after another, then 10,000 from 8 threads at once, each matched
// to its reply by id. The time per iteration is the round trip of one request (the aim: under
// 100 us). bench/cfhelper_roundtrip.py gives the engine's own cost over bare pipes beside it.
#include "engine/helper.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace tw;

engine::Helper& host() {
  static engine::Helper* h = [] {
    std::string tmpl = (fs::temp_directory_path() / "helper-bench-XXXXXX").string();
    fs::path root = fs::path(mkdtemp(tmpl.data())) / "Corvel";
    platform::Launch l;
    l.program = "/bin/bash";
    l.args = {(fs::path(TW_SOURCE_DIR) / "standins/cfhelper/install.sh").string(), root.string(), TW_CFHELPER};
    auto r = platform::run(std::move(l));
    if (!r || !r->ok()) std::abort();
    engine::Helper::Options o;
    o.data_root = root;
    auto* made = new engine::Helper(std::move(o));
    // The start is not part of a round trip.
    if (!made->request(json::object{{"cmd", "info"}}, std::chrono::seconds(10))) std::abort();
    return made;
  }();
  return *h;
}

void BM_HelperRoundTrip(benchmark::State& state) {
  engine::Helper& h = host();
  for (auto _ : state) {
    auto r = h.request(json::object{{"cmd", "resume"}}, std::chrono::seconds(10));
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_HelperRoundTrip)->Iterations(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HelperRoundTrip)->Threads(8)->Iterations(1250)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
