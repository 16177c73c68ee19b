// Cutting a piece out of a music track by its beats and bars, written as a WAV file that the user
// drags onto the editor's timeline:
//   - "best": whole bars of about the asked length, chosen for loudness, for material that recurs
//     elsewhere in the track and for a clear harmonic entry, with short fades;
//   - "loop": whole four-bar phrases whose end sounds like their start, cut on the beat, with the
//     audio after the end blended into the head so copies placed end to end join without a seam.
//
//   auto r = tw::music::cut_segment({.path = track, .mode = "loop", .sec = 30}, out_dir);
//   // {"out": ".../name — петля 16 тактов.wav", "start": 12.3, "end": 44.3, "bpm": 120.0, "bars": 16}
//
// Nothing is kept between calls; calls may run at once.
#pragma once

#include "audio/decode.h"
#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::music {

namespace fs = std::filesystem;

struct SegmentAsk {
  fs::path path;
  std::string mode;                  // "loop", or anything else for the best fragment
  double sec = 0;                    // wanted length in seconds
  std::optional<double> bpm;         // a tempo already known: the analysis' hint
  std::optional<std::string> title;  // the output's name instead of the file's own
};

// Decodes, analyses and writes into `out_dir`; {out, start, end, bpm, bars} or the error text of
// the decoder, the analysis, the writer, or "трек короче нужной петли" / "трек короче нужного куска".
std::expected<json::object, std::string> cut_segment(const SegmentAsk& ask, const fs::path& out_dir);

// One cut a menu offers: its mode ("loop", or anything else for the best fragment) and length.
struct CutOffer {
  std::string mode;
  double sec = 0;
};

// Whether the track gives each of `offers`, decoded and analysed as cut_segment does with the same
// tempo hint, so a menu offers exactly what the cut can give: {secs (its length as decoded), bpm,
// fits: [bool, …] in the order of `offers`}, or the decoder's or the analysis' error text.
std::expected<json::object, std::string> segment_fits(const fs::path& path, std::optional<double> bpm,
                                                      const std::vector<CutOffer>& offers);

// The frame one block (2.5 ms) before the strongest attack within ±45 ms of `p`, when its rise
// in peak level is above 0.02; else `p`.
std::uint64_t snap_to_attack(const audio::DecodedAudio& audio, std::uint64_t p);

// The file name a cut gets: "<base> — лучшее 30 с.wav" or "<base> — петля 16 тактов.wav".
std::string segment_file_name(const SegmentAsk& ask, unsigned loop_bars);

}  // namespace tw::music
