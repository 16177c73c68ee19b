// Pictures of video and picture files made in the engine's own process: a file opened once with
// libavformat and libavcodec, what its first picture stream is (as ffprobe tells it), frames at
// chosen times scaled by libswscale and turned the way the file is shown, sheets of frames, and
// WebP pictures by libwebp. A file's name is always read as a file, never as a numbered sequence.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;

namespace cfh::frames {

namespace fs = std::filesystem;

// The facts of a file's first picture stream, with the numbers ffprobe prints for it.
struct Facts {
  std::string format;                // the demuxer's name (format_name)
  bool still = false, audio = false, alpha = false;
  int w = 0, h = 0;                  // the coded size
  int shown_w = 0, shown_h = 0;      // as it is shown (a quarter turn swaps them)
  int turn = 0;                      // the clockwise turn it is shown at: 0, 90, 180 or 270
  double fps = 0, dur = 0;
  std::string codec, pix_fmt;
};

// A picture in memory: RGB or RGBA (`channels` 3 or 4), rows packed.
struct Image {
  int w = 0, h = 0, channels = 3;
  std::vector<std::uint8_t> px;
};

// Where a decoder should keep a picture's transparency: VP8 and VP9 files that carry an alpha
// plane are decoded by libvpx, which keeps it (FFmpeg's own decoders drop it).
enum class Alpha { drop_vpx, keep };

// How the frames of a sheet are found (see Source::frames_at).
enum class Pick { near, keys };

class Source {
 public:
  // Opens the file and its first picture stream; "no picture" when it has none.
  static std::expected<std::unique_ptr<Source>, std::string> open(const std::string& path, Alpha alpha = Alpha::drop_vpx,
                                                                  int threads = 1);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  const Facts& facts() const { return facts_; }

  // The poster frame: the next key frame from `at` seconds (decoded alone), else the frame shown
  // at `at`; scaled to fit a square of `box` pixels (as ffmpeg's force_original_aspect_ratio
  // "decrease" does).
  std::expected<Image, std::string> poster(double at, int box);

  // One frame for each of `times` (seconds, ascending), each w × h as shown. `near`: a key frame
  // within half a step of a time stands for it (decoded alone), else the frame shown there;
  // `keys`: only key frames, the one at or before each time. `done(k)` is told as frames are
  // made.
  std::expected<std::vector<Image>, std::string> frames_at(const std::vector<double>& times, int w, int h, Pick pick,
                                                           const std::function<void(int)>& done = {});

  // The frames one after another from the start; `rewind()` starts again. The frame stays the
  // source's until the next call. Null at the end.
  AVFrame* next();
  bool rewind();
  // The time of a frame in seconds from the stream's start.
  double time_of(const AVFrame* f) const;

 private:
  struct Impl;
  explicit Source(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  Facts facts_;
};

// A frame scaled to w × h and turned clockwise by `turn`; RGBA when it has transparency.
Image to_image(AVFrame* f, int w, int h, int turn);

// Frames laid in a grid, `cols` a row, each fw × fh; cells without a frame stay black (clear
// when the frames have transparency).
Image tile(const std::vector<Image>& frames, int cols, int fw, int fh);

// The share of pixels that are near black (limited-range luma below 24 of 255).
double dark_share(const std::vector<Image>& frames);

// A lossy WebP of the picture: quality 0..100, method 0 (fast) .. 6 (small).
std::expected<std::string, std::string> webp(const Image& img, float quality, int method);

// Writes `bytes` under a fresh name beside `final` and renames it into place. "disk: …" on failure.
std::expected<void, std::string> write_into_place(const fs::path& final, const std::string& bytes);

// libav's text for an error code.
std::string av_text(int err);

}  // namespace cfh::frames
