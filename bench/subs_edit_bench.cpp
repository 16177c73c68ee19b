// The phrase editor's calls through the program to a job's edit server (our engine's `editor`
// subcommand) next to the same request sent straight to it: /api/state of a job of 1,500 words
// (a ten-minute talk) and /api/status. Forwarding finds the session, builds a client for the call
// and parses the reply's JSON (and the dispatcher writes it again); "direct" sends the same request
// with the same kind of client. The gap between the two is the program's own cost.
#include "core/folders.h"
#include "core/http.h"
#include "core/json.h"
#include "subs/edit_session.h"
#include "subs/jobs.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace tw;

const std::string kId = "Bench — Talk";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Server {
  std::uint16_t port = 0;
  std::string secret;
};

// The secret of the running edit server, from its environment (the program keeps it to itself).
std::string secret_of_editor() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream cmd(e.path() / "cmdline", std::ios::binary);
    std::string c{std::istreambuf_iterator<char>(cmd), {}};
    if (c.find(std::string("editor") + '\0') == std::string::npos || c.find(kId) == std::string::npos) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(env), {}};
    const std::string key = "TS_CORVEL_EDIT_SECRET=";
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      std::string v = text.substr(at, end - at);
      if (v.starts_with(key)) return v.substr(key.size());
      at = end == std::string::npos ? text.size() : end + 1;
    }
  }
  return {};
}

const Server& server() {
  static Server* s = [] {
    std::string tmpl = (fs::temp_directory_path() / "subs-edit-bench-XXXXXX").string();
    fs::path home(mkdtemp(tmpl.data()));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    fs::path root = *local_data_root();
    fs::path engine = root / "helper" / "cfhelper" / "cfhelper";
    put(engine, fmt::format("#!/bin/sh\nexec '{}' \"$@\"\n", TW_CFHELPER));
    ::chmod(engine.c_str(), 0755);
    put(root / "helper" / "cfhelper" / "_internal" / "subs" / "corvel_subs.py", "#\n");
    put(root / "subs" / "catalog.tsv", "base\t\t\tBase\n");
    json::array words, events;
    for (int i = 0; i < 1500; ++i) {
      words.push_back(json::object{{"w", fmt::format("word{}", i)}, {"t", i * 0.4}, {"e", i * 0.4 + 0.3}, {"p", 0.9}});
      if (i % 5 == 4) events.push_back(json::object{{"l1", json::array{i - 4, i - 3}}, {"acc", json::array{i - 2, i - 2}}, {"l3", json::array{i - 1, i}}});
    }
    fs::path dir = subs::jobs_dir() / kId;
    put(dir / "project.json", R"({"kind":"timeline","state":"done"})");
    put(dir / "job" / "job.json", json::write(json::object{{"fps", 25}, {"dur", 600}, {"look", ""}, {"words", words}, {"events", events}}));
    auto open = subs::subs_edit_open(kId);
    if (!open) std::abort();
    auto* made = new Server{static_cast<std::uint16_t>(open->at("port").to_number<int>()), secret_of_editor()};
    if (made->secret.empty()) std::abort();
    return made;
  }();
  return *s;
}

void BM_Forwarded(benchmark::State& state, const char* path) {
  server();
  for (auto _ : state) {
    auto r = subs::subs_edit_api(kId, path, std::nullopt);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_Direct(benchmark::State& state, const char* path) {
  const Server& s = server();
  http::Settings settings;
  settings.timeout = std::chrono::seconds(60);
  settings.direct = true;
  http::Request req;
  req.url = fmt::format("http://127.0.0.1:{}{}", s.port, path);
  req.headers = {{"X-Corvel-Edit-Secret", s.secret}};
  for (auto _ : state) {
    auto r = http::Client::build(settings)->send(req);
    if (!r || r->status != 200) state.SkipWithError("direct request failed");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK_CAPTURE(BM_Forwarded, state, "/api/state")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Direct, state, "/api/state")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Forwarded, status, "/api/status")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Direct, status, "/api/status")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
