// The child-process runner's cost: a start and end of /bin/true through platform::run against
// the bare posix_spawn + waitpid the C library gives (no group, no reader, no time limit), with
// a small and with a large resident program; and the throughput of a captured flood.
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// A resident size of `mib` MiB, touched so the pages exist.
std::vector<char>& ballast(std::size_t mib) {
  static std::vector<char> b;
  if (b.size() != mib << 20) {
    b.assign(mib << 20, 0);
    for (std::size_t i = 0; i < b.size(); i += 4096) b[i] = 1;
  }
  return b;
}

void BM_RunTrue(benchmark::State& state) {
  ballast(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tw::platform::Launch s;
    s.program = "/bin/true";
    s.out = tw::platform::Output::capture();
    s.time_limit = std::chrono::seconds(10);
    auto r = tw::platform::run(std::move(s));
    if (!r || !r->ok()) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunTrue)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PosixSpawnTrue(benchmark::State& state) {
  ballast(static_cast<std::size_t>(state.range(0)));
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    int st;
    waitpid(pid, &st, 0);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CapturedFlood(benchmark::State& state) {
  for (auto _ : state) {
    tw::platform::Launch s;
    s.program = "/usr/bin/head";
    s.args = {"-c", "268435456", "/dev/zero"};
    s.out = tw::platform::Output::capture(1 << 20);
    auto r = tw::platform::run(std::move(s));
    if (!r || !r->ok()) state.SkipWithError("run failed");
  }
  state.SetBytesProcessed(state.iterations() * 268435456LL);
}
BENCHMARK(BM_CapturedFlood)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
