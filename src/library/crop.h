// The drag of a sound into the editor: which file the editor receives (the file itself, the
// readable-name copy of a server-library file, or a WAV of a marked piece cut into the export
// folder), then the pending drag that the page confirms or cancels.
//
//   prepare_drag_sequence("main", "/s/boom.mp3", 0.5, 1.25, "Boom_12345.mp3");
//   // -> <export folder>/Boom_12345.wav, faded 2 ms at both ends; deleted again when the page
//   //    cancels the drag or lets 10 s pass.
//
// A piece is cut by the program's own decoder and WAV writer, and by ffmpeg when that fails.
// Diagnostic lines (">>> ...") go to standard output only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::library {

namespace fs = std::filesystem;

// The body of prepare_drag_sequence. Never fails: every outcome ends in a started drag, or, when
// nothing can be handed over, in a drag that ends at once ("tw-drag-done" {dropped: false}).
void prepare_drag_sequence(const std::string& window, const std::string& path, std::optional<double> crop_start,
                           std::optional<double> crop_duration, const std::optional<std::string>& target_name);

// The drag of several whole files at once (the page's chosen cards): the files that exist go, in
// the order given; with none of them there, the drag ends at once.
void prepare_drag_of_files(const std::string& window, const std::vector<std::string>& paths);

// The shortest decimal that reads back as the same double, never with an exponent (1 for 1.0).
std::string plain_number(double v);

// The crop's file name: the wished name with its extension replaced by "wav" when it can stand as
// a file name, else "tarnwick_crop_<ms since 1970>.wav".
std::string crop_file_name(const std::optional<std::string>& target_name, std::uint64_t now_ms);
// `folder`/`name`, or "<stem> (2).wav", "(3)" … when a file of that name is already there.
fs::path free_crop_path(const fs::path& folder, const std::string& name);

// Frames [round(start × rate), round((start + duration) × rate)) of the source, decoded by the
// program and written as a WAV with 2 ms fades (the fade-in only when the piece does not begin
// at the start). The failure is the reason the log line gives.
std::expected<void, std::string> cut_piece(const fs::path& source, double start, double duration,
                                           const fs::path& out);

// The same cut by the ffmpeg program (beside the program, else on PATH), under a time limit.
std::expected<void, std::string> ffmpeg_cut(const fs::path& source, double start, double duration,
                                            const fs::path& out);

}  // namespace tw::library
