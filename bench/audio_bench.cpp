// The audio core on real files: durations of a folder of sounds with a cold cache (one thread,
// and four as the library's scan runs them), decoding a long MP3, and the beat analysis of a
// long track. bench/audio_vs_peers.sh makes the files and times ffprobe, ffmpeg and aubio on
// them; by hand:
//   TW_BENCH_SOUNDS=dir TW_BENCH_MP3=long.mp3 build/bench/bench_audio_bench
#include "audio/decode.h"
#include "music/beats.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> sound_files() {
  std::vector<fs::path> files;
  if (const char* d = std::getenv("TW_BENCH_SOUNDS"); d && *d)
    for (const auto& e : fs::directory_iterator(d))
      if (e.is_regular_file()) files.push_back(e.path());
  return files;
}

std::optional<fs::path> env_path(const char* name) {
  if (const char* p = std::getenv(name); p && *p) return fs::path(p);
  return std::nullopt;
}

// Drops the files' pages from the page cache, so the next reads come from the disk.
void drop_cache(const std::vector<fs::path>& files) {
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void BM_durations_cold(benchmark::State& state) {
  const auto files = sound_files();
  if (files.empty()) return state.SkipWithError("TW_BENCH_SOUNDS names no folder of sounds");
  const auto threads = static_cast<unsigned>(state.range(0));
  std::size_t measured = 0;
  for (auto _ : state) {
    state.PauseTiming();
    drop_cache(files);
    state.ResumeTiming();
    std::atomic<std::size_t> next{0}, ok{0};
    auto worker = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        if (tw::audio::audio_duration_secs(files[i])) ok.fetch_add(1);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    measured = ok;
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["measured"] = static_cast<double>(measured);
}
BENCHMARK(BM_durations_cold)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_decode_mp3(benchmark::State& state) {
  const auto mp3 = env_path("TW_BENCH_MP3");
  if (!mp3) return state.SkipWithError("TW_BENCH_MP3 names no file");
  std::size_t frames = 0;
  for (auto _ : state) {
    auto a = tw::audio::decode_audio_capped(*mp3, 60'000'000);
    if (!a) return state.SkipWithError(a.error().c_str());
    frames = a->frames();
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_decode_mp3)->Unit(benchmark::kMillisecond);

// Decoding and analysis together, as the cutter runs them; the analysis alone beside it.
void BM_beats(benchmark::State& state) {
  const auto track = env_path("TW_BENCH_MP3");
  if (!track) return state.SkipWithError("TW_BENCH_MP3 names no file");
  const bool with_decode = state.range(0) != 0;
  auto audio = tw::audio::decode_audio_capped(*track, 60'000'000);
  if (!audio) return state.SkipWithError(audio.error().c_str());
  double bpm = 0, beats = 0;
  for (auto _ : state) {
    if (with_decode) audio = tw::audio::decode_audio_capped(*track, 60'000'000);
    auto a = tw::music::analyse_music_beats(*audio, 0);
    if (!a) return state.SkipWithError(a.error().c_str());
    bpm = a->bpm;
    beats = static_cast<double>(a->beat_times.size());
  }
  state.counters["bpm"] = bpm;
  state.counters["beats"] = beats;
}
BENCHMARK(BM_beats)->ArgName("decode")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
