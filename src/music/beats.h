// The program's own tempo, beat and bar analysis of one decoded track, with per-beat descriptors
// (harmony, energy in three bands, loudness, harmonic change) that the fragment and loop cutter
// scores its cut points on.
//
//   auto a = tw::music::analyse_music_beats(audio, 0);   // 0: no tempo hint
//   if (!a) return a.error();                            // "трек слишком короткий", "не нашёл ритм"
//   double bpm = a->bpm;  std::size_t bar0 = a->downbeat;  // beats downbeat, +4, … begin bars
//   std::optional<float> like = tw::music::segment_similarity(*a, i, j, 8);
//
// The track is mixed to mono and decimated to about 22,050 Hz, cut into 2,048-sample frames
// every 512 samples (FFT by libavutil), turned into an onset envelope, and the tempo is the
// autocorrelation lag favoured by a prior around 120 BPM (or a hint). Beats are tracked by
// dynamic programming and then, when they sit on a fixed grid, replaced by that grid (`steady`).
// A pure function of its input: nothing is kept between calls.
#pragma once

#include "audio/decode.h"

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tw::music {

struct BeatAnalysis {
  std::vector<double> beat_times;                 // seconds from the start, ascending
  std::vector<std::array<float, 12>> beat_chroma;  // energy per pitch class (0 = C), unit length
  std::vector<std::array<float, 3>> beat_bands;   // ln mean energy: <200 Hz, <2,000 Hz, above
  std::vector<float> beat_rms;                    // mean frame RMS over the beat
  std::vector<float> beat_novelty;                // harmonic change from the previous beat
  unsigned downbeat = 0;                          // 0..3: the first beat of the first bar
  double bpm = 0;
  double beat_period = 0;  // seconds
  bool steady = false;     // the beats were placed on a fixed grid
};

// Analyses the whole track. A hint in [50, 220] BPM limits the tempo to within 5 % of it; any
// other value (0 included) means no hint.
std::expected<BeatAnalysis, std::string> analyse_music_beats(const audio::DecodedAudio& audio,
                                                             double tempo_hint);

// How alike the n beats from `a` and the n beats from `b` are (harmony and band energies), up
// to 1; none when either run goes past the last beat.
std::optional<float> segment_similarity(const BeatAnalysis& analysis, std::size_t a,
                                        std::size_t b, std::size_t n);

}  // namespace tw::music
