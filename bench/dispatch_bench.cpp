// The dispatcher's own cost: one million dev_build calls (name look-up, reply), and the look-up
// of names alone, found and not found.
#include "commands/dispatch.h"
#include "commands/table.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DevBuildThroughDispatcher(benchmark::State& state) {
  benchmark::IterationCount replies = 0;
  // Adds one only when the reply's value is a bool, so a reply of another type counts as
  // unanswered too. The total is compared right after the loop, so each reply must have come by
  // then.
  tw::cmd::ReplyFn reply = [&replies](bool, tw::cmd::Reply r) { replies += r.value().is_bool(); };
  for (auto _ : state) tw::cmd::invoke("dev_build", tw::json::value(tw::json::object()), "main", reply);
  if (replies != state.iterations()) state.SkipWithError("a call went unanswered");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DevBuildThroughDispatcher)->Iterations(1000000)->Unit(benchmark::kNanosecond);

void BM_FindCommand(benchmark::State& state) {
  auto all = tw::cmd::all_commands();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    found += tw::cmd::find_command(all[i].name) != nullptr;
    // Steps through the whole table and wraps, so the time is an average over all names, not one
    // name's position.
    i = (i + 1) % all.size();
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_FindCommand);

void BM_FindUnknownCommand(benchmark::State& state) {
  const std::string_view names[] = {"Get_Library", "dev_build ", "footage_inbox_statf", "x"};
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    // The mask wraps the index only because there are four names: i = 5 gives names[1]. Another
    // count needs another wrap.
    found += tw::cmd::find_command(names[i++ & 3]) != nullptr;
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_FindUnknownCommand);

}  // namespace

BENCHMARK_MAIN();
