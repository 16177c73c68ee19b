// Usage analytics posted to the vendor stand-in, for bench/analytics_vs_curl.sh. TW_BENCH_URL
// names the server. "flush_500": the ping loop's flush of 500 queued events (five posts of 100
// on the loop's client). "threshold_20x20": twenty flushes as the queue starts them itself, each
// once 20 events wait, as a busy page fills it; each flush is waited for before the next
// events come. The first iteration's bodies are the ones the script then has libcurl post from
// this same running process ("curl_20" and "curl_5": one handle kept for all posts, the bodies
// read from TW_BENCH_BODIES, small<i>.json and body<i>.json).
#include "account/usage.h"
#include "account/vendor_post.h"
#include "core/curl_api.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Inside the HTTP layer's namespace, whose names stand in for libcurl's.
namespace tw::http {

// The same bodies posted by libcurl itself, one after the other on one handle (and so one kept
// connection), as a batched curl run does.
void post_all(benchmark::State& st, const std::vector<std::string>& all) {
  const char* url = std::getenv("TW_BENCH_URL");
  if (!url || all.empty()) {
    st.SkipWithError("TW_BENCH_URL names the server, TW_BENCH_BODIES the bodies");
    return;
  }
  const std::string to = std::string(url) + "/api_analytics.php";
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  auto discard = +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; };
  for (auto _ : st) {
    for (const auto& body : all) {
      curl_easy_setopt(h, CURLOPT_URL, to.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
      long status = 0;
      if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
          status != 200)
        st.SkipWithError("the server did not take a body");
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

}  // namespace tw::http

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

std::vector<std::string> bodies(const char* stem, int n) {
  std::vector<std::string> out;
  const char* dir = std::getenv("TW_BENCH_BODIES");
  for (int i = 0; dir && i < n; ++i) {
    std::ifstream f(std::string(dir) + "/" + stem + std::to_string(i) + ".json", std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (out.back().empty()) return {};
  }
  return out;
}

void BM_curl_20(benchmark::State& st) { tw::http::post_all(st, bodies("small", 20)); }
void BM_curl_5(benchmark::State& st) { tw::http::post_all(st, bodies("body", 5)); }

}  // namespace

BENCHMARK(BM_threshold_20x20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_flush_500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_curl_20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_curl_5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

BENCHMARK_MAIN();
