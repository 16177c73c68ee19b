// A flush of 500 queued usage events (five posts of 100 on one client) to the vendor stand-in,
// for bench/analytics_vs_curl.sh. TW_BENCH_URL names the server; the first iteration's events
// are the ones the script's curl then posts. Queued events never start a flush of their own
// here: a first post to a dead port fails, which holds the threshold for a minute.
#include "account/usage.h"
#include "account/vendor_post.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace tw;

void queue(int n) {
  for (int i = 0; i < n; ++i) account::enqueue_usage_event("sfx_play", "bench " + std::to_string(i));
}

void BM_flush_500(benchmark::State& st) {
  const char* url = std::getenv("TW_BENCH_URL");
  if (!url) {
    st.SkipWithError("TW_BENCH_URL names the server");
    return;
  }
  const http::Client client = account::client_of(5s, 15s);
  ::setenv("TW_VENDOR_URL", "http://127.0.0.1:9", 1);
  queue(static_cast<int>(account::kFlushThreshold));
  while (account::threshold_flush_running()) std::this_thread::yield();
  account::drop_queued_events();
  ::setenv("TW_VENDOR_URL", url, 1);
  for (auto _ : st) {
    st.PauseTiming();
    queue(500);
    st.ResumeTiming();
    account::flush_analytics(client, std::nullopt);
    if (account::queued_count() != 0) st.SkipWithError("the server did not take every batch");
  }
}
BENCHMARK(BM_flush_500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
