// Usage analytics posted to the vendor stand-in, for bench/analytics_vs_curl.sh. TW_BENCH_URL
// names the server. "flush_500": the ping loop's flush of 500 queued events (five posts of 100
// on the loop's client). "threshold_20x20": twenty flushes as the queue starts them itself, each
// once 20 events wait, as a busy page fills it; each flush is waited for before the next
// events come. The first iteration's bodies are the ones the script's curl then posts.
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

void wait_flushed() {
  while (account::threshold_flush_running()) std::this_thread::yield();
}

bool point_at_server(benchmark::State& st) {
  const char* url = std::getenv("TW_BENCH_URL");
  if (!url) {
    st.SkipWithError("TW_BENCH_URL names the server");
    return false;
  }
  ::setenv("TW_VENDOR_URL", url, 1);
  return true;
}

void BM_flush_500(benchmark::State& st) {
  const char* url = std::getenv("TW_BENCH_URL");
  if (!url) {
    st.SkipWithError("TW_BENCH_URL names the server");
    return;
  }
  const http::Client client = account::client_of(5s, 15s);
  // Queued events start no flush of their own from here on: a first post to a dead port fails,
  // which holds the threshold for a minute.
  ::setenv("TW_VENDOR_URL", "http://127.0.0.1:9", 1);
  queue(static_cast<int>(account::kFlushThreshold));
  wait_flushed();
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

void BM_threshold_20x20(benchmark::State& st) {
  if (!point_at_server(st)) return;
  for (auto _ : st) {
    for (int round = 0; round < 20; ++round) {
      queue(static_cast<int>(account::kFlushThreshold));
      wait_flushed();
      if (account::queued_count() != 0) st.SkipWithError("the server did not take every batch");
    }
  }
}

}  // namespace

BENCHMARK(BM_threshold_20x20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_flush_500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
