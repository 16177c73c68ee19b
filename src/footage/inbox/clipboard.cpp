/*
 * Watches the clipboard and saves each new picture as a PNG file for the inbox. clipboard_watcher
 * drives it all: a changed sequence number leads to reading the picture, converting it if it is
 * not PNG, dropping repeats by digest, waiting for a possible screenshot file, writing, rebuilding
 * the inbox list and sending the event. It never returns, so it needs a thread of its own. Its
 * memory of recent pictures is local and starts empty with each run.
 */
#include "footage/inbox/clipboard.h"

#include "core/desktop.h"
#include "core/events.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/walk.h"
#include "footage/inbox/list.h"
#include "footage/inbox/places.h"
#include "footage/state.h"
#include "platform/safe_files.h"
#include "platform/files.h"
#include "platform/safe_files.h"
#include "platform/openssl_api.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <ctime>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace tw::footage::inbox {

namespace {

// Built byte by byte, so neither alignment nor the machine's byte order matters: 28 00 00 00 in
// hex gives 40. The cast to unsigned char stops bytes from 0x80 up from being sign-extended. The
// caller ensures that four bytes exist at `at`.
std::uint32_t le32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// ---- the PNG encoder ----

struct PngSink {
  std::string bytes;
};

// libpng requires that an error handler does not return; this one jumps back to the setjmp in
// encode_rgba.
void png_error_jump(png_structp p, png_const_charp) { png_longjmp(p, 1); }
void png_warning_none(png_structp, png_const_charp) {}
void png_write_sink(png_structp p, png_bytep data, png_size_t n) {
  static_cast<PngSink*>(png_get_io_ptr(p))->bytes.append(reinterpret_cast<const char*>(data), n);
}
void png_flush_none(png_structp) {}

// Everything that lives across the encoder's error jump is made before it and reached through
// pointers, so the jump back leaves nothing half-known.
std::optional<std::string> encode_rgba(const std::vector<unsigned char>& rgba, std::uint32_t w, std::uint32_t h) {
  auto sink = std::make_unique<PngSink>();
  std::vector<png_bytep> rows(h);
  // The rows point into `rgba`, which must hold w * h * 4 bytes and stay in place until the image
  // is written. The const_cast only suits libpng's signature, as writing reads the pixels.
  for (std::uint32_t y = 0; y < h; ++y)
    rows[y] = const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * w * 4);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_none);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  // Reached a second time, with a nonzero value, when a later libpng call fails. It must therefore
  // stand before the first call that can report an error.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  png_set_write_fn(png, sink.get(), png_write_sink, png_flush_none);
  // The fastest compression level, at the price of a larger file.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink->bytes);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return text::hex(d);
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Whether a screenshot tool has just saved a picture (the copy is then its, and listed from there).
bool fresh_screenshot_saved() {
  const std::int64_t now = std::max<std::int64_t>(0, unix_seconds_now());
  for (const auto& dir : screenshot_dirs()) {
    auto l = walk::open_listing(dir);
    if (l && walk::collect_inbox_image_files(*l, now)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> clipboard_dib_to_png(std::string_view b) {
  // Covers the fixed header fields read below, the last of which ends at byte 20.
  if (b.size() < 40) return std::nullopt;
  const std::uint32_t header = le32(b, 0);
  const auto width = static_cast<std::int32_t>(le32(b, 4));
  const auto height = static_cast<std::int32_t>(le32(b, 8));
  const unsigned bits = static_cast<unsigned char>(b[14]) | static_cast<unsigned>(static_cast<unsigned char>(b[15])) << 8;
  const std::uint32_t compression = le32(b, 16);
  if (width <= 0 || height == 0 || (bits != 24 && bits != 32) || (compression != 0 && compression != 3)) return std::nullopt;
  // With a 40-byte header and compression 3, another 12 bytes lie before the pixels: 40 + 12 = 52.
  // Otherwise the pixels follow the header at its stated size.
  const std::uint64_t offset = header == 40 && compression == 3 ? 52 : header;
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  // A negative height marks rows stored top down. It is widened before negation because
  // -2147483648 has no positive 32-bit counterpart.
  const std::uint64_t h = height > 0 ? static_cast<std::uint64_t>(height) : static_cast<std::uint64_t>(-static_cast<std::int64_t>(height));
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes rather than 15.
  const std::uint64_t stride = (bits * w + 31) / 32 * 4;
  // The pixels must be there, and the picture must stay under 4 GiB of RGBA.
  if (w * h * 4 >= (std::uint64_t{1} << 32) || b.size() < offset + stride * h) return std::nullopt;
  std::vector<unsigned char> rgba(static_cast<std::size_t>(w * h * 4));
  const std::size_t px = bits / 8;
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    // Bottom-up pictures are turned over: with 3 rows, output row 0 comes from stored row 2.
    const std::uint64_t src_row = height > 0 ? h - 1 - y : y;
    const auto* s = reinterpret_cast<const unsigned char*>(b.data() + offset + src_row * stride);
    unsigned char* d = rgba.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, s += px, d += 4) {
      // The source stores blue first and PNG wants red first, so the outer two bytes change
      // places.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = px == 4 ? s[3] : 255;
      any_alpha = any_alpha || (px == 4 && s[3] != 0);
    }
  }
  // A 32-bit picture with no alpha at all is an opaque one whose fourth byte was left empty.
  if (bits == 32 && !any_alpha)
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return encode_rgba(rgba, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
}

std::expected<fs::path, std::string> write_pasted_picture(const fs::path& folder, std::string_view png) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  auto dir = platform::Folder::open(folder, true);
  if (!dir) return std::unexpected(paths::format_error_text(dir.error()));
  const std::string stamp = fmt::format("{:%Y-%m-%d %H-%M-%S}", fmt::localtime(std::time(nullptr)));
  // Written whole to a part file under a dot name the inbox passes over (created exclusively,
  // unguessable), then given its own name, never over another.
  auto part = dir->create_part(fmt::format("Скрин {}.png", stamp));
  if (!part) return std::unexpected(paths::format_error_text(part.error()));
  if (auto w = part->write(png)) return std::unexpected(paths::format_error_text(w));
  // Two pictures saved within one second share a stamp; the second gets " 2" before the extension.
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? fmt::format("Скрин {}.png", stamp) : fmt::format("Скрин {} {}.png", stamp, n);
    // Only spares a rename bound to fail. A file that appears after this test is caught by the
    // commit, which refuses to replace it.
    if (dir->stat(name)) continue;
    ec = part->commit(name, false);
    if (ec == std::errc::file_exists) {
      // The part went with the failed rename: written again for the next name.
      part = dir->create_part(name);
      if (!part) return std::unexpected(paths::format_error_text(part.error()));
      if (auto w = part->write(png)) return std::unexpected(paths::format_error_text(w));
      continue;
    }
    if (ec) return std::unexpected(paths::format_error_text(ec));
    return folder / name;
  }
}

void clipboard_watcher() {
  constexpr std::size_t kRecent = 20;
  // Starting from the current number means that a picture already on the clipboard at launch is
  // not saved.
  std::uint32_t last = desktop().clipboard_sequence();
  std::deque<std::string> recent;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint32_t seq = desktop().clipboard_sequence();
    if (seq == last) continue;
    last = seq;  // each change is looked at once
    {
      Guard g;
      // `last` has already moved on, so a picture copied while this is off is not saved once it is
      // turned on again.
      if (g->conf.inbox.clip_off) continue;
    }
    auto pic = desktop().clipboard_picture();
    if (!pic || pic->bytes.empty()) continue;
    std::optional<std::string> png =
        pic->format == ClipboardPicture::Format::png ? std::move(pic->bytes) : clipboard_dib_to_png(pic->bytes);
    if (!png) continue;
    std::string digest = sha256_hex(*png);
    if (std::find(recent.begin(), recent.end(), digest) != recent.end()) continue;
    // Remembered before saving, so a picture left to a screenshot tool or one that failed to save
    // is not tried again while its digest is among the last 20.
    recent.push_back(std::move(digest));
    if (recent.size() > kRecent) recent.pop_front();
    // Gives a screenshot tool time to write its own file before the folders are checked; without
    // the wait the same picture could end up saved twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (fresh_screenshot_saved()) continue;
    auto saved = write_pasted_picture(clip_pictures_folder(), *png);
    if (!saved) {
      log::line(fmt::format("footage: картинку из буфера не сохранить: {}", saved.error()));
      continue;
    }
    const std::string path = paths::string_from_lossy(*saved);
    log::line(fmt::format("footage: картинка из буфера → {}", path));
    // The list is rebuilt before the event announces the new file.
    build_inbox_list();
    emit_event(events::kFootageInbox, json::object{{"saved", path}});
  }
}

}  // namespace tw::footage::inbox
