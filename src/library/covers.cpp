/*
 * Turns base64 text into JPEG files in the covers folder and deletes them again by name. Saving
 * goes through decoding, a check of size and first bytes, the folder, a free name and an atomic
 * write, so a refused picture leaves nothing on disk. Names come from the clock in milliseconds,
 * and deletion accepts only names of that shape.
 */
#include "library/covers.h"

#include "core/folders.h"
#include "core/paths.h"
#include "core/store.h"
#include "core/try.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

namespace tw::library {

namespace {

// Counts decoded bytes: a picture of exactly this size arrives as 4,000,000 base64 symbols.
constexpr std::size_t kMaxCoverBytes = 3'000'000;
// One text for pictures that are too large, too short or not JPEG; decoding errors keep their own
// wording.
const std::string kNotSaved = "Не удалось сохранить картинку";

// The value of a base64 symbol, or -1.
int symbol_value(unsigned char c) {
  // The three runs follow each other: 'A' gives 0, 'a' gives 26, '0' gives 52. "=" gives -1, so
  // padding inside the text is reported as an invalid symbol.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Symbols, length and padding are all checked before decoding, so the second loop can use
// symbol_value without testing for -1. Empty text passes and gives an empty string.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // Padding: at most two "=" and only at the very end of a whole group of four.
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  const std::size_t pads = text.size() - body;
  for (std::size_t i = 0; i < body; ++i)
    if (symbol_value(static_cast<unsigned char>(text[i])) < 0)
      return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i));
  // A single symbol left after whole groups carries 6 bits, too few for a byte.
  if (body % 4 == 1) return std::unexpected(std::string("Invalid input length."));
  // 6 symbols need two "=", 7 need one and 8 need none.
  const std::size_t want_pads = body % 4 == 0 ? 0 : 4 - body % 4;
  if (pads != want_pads) return std::unexpected(std::string("Invalid padding"));

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  // Old bits shift out at the top. That does no harm, as at most the lowest 12 bits are still in
  // use.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // For "TW" the values 19 and 22 give 19 * 64 + 22 = 1238; shifting right by 4 yields 77, the
    // letter "M", and 4 bits wait for the next symbol.
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over in the last symbol must be zero, so that one text means one picture.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned char>(text[body - 1]), body - 1));
  return out;
}

std::expected<fs::path, std::string> covers_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::string("нет папки данных"));
  fs::path covers = *dir / "covers";
  std::error_code ec;
  fs::create_directories(covers, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));
  return covers;
}

std::expected<std::string, std::string> save_cover(std::string_view base64) {
  auto bytes = TW_TRY(decode_base64(base64));
  // The length test stands before the byte tests, so bytes[0] and bytes[1] exist when they are
  // read. Only the opening JPEG marker is compared.
  if (bytes.size() > kMaxCoverBytes || bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xD8)
    return std::unexpected(kNotSaved);
  auto dir = TW_TRY(covers_dir());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Two pictures saved within one millisecond would share a name: the later takes the next one.
  std::string name;
  for (;; ++ms) {
    name = fmt::format("{}.jpg", ms);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name.
    if (!fs::exists(fs::symlink_status(dir / name, ec))) break;
  }
  TW_TRY(store::write_atomic(dir / name, bytes));
  return name;
}

// The shortest name is one digit plus ".jpg", 5 characters; the longest has 28 digits. The stem
// admits no slash or dot, so the name cannot point into another folder.
bool is_cover_name(std::string_view name) {
  if (name.size() < 5 || name.size() > 32 || !name.ends_with(".jpg")) return false;
  const std::string_view stem = name.substr(0, name.size() - 4);
  for (char c : stem)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::expected<void, std::string> delete_cover(std::string_view name) {
  // Must come before the join below: with an absolute path on the right, the "/" operator would
  // drop the covers folder altogether.
  if (!is_cover_name(name)) return std::unexpected(std::string("Неверное имя"));
  auto dir = TW_TRY(covers_dir());
  std::error_code ec;
  fs::remove(dir / std::string(name), ec);  // a missing or protected file stays as it is
  return {};
}

}  // namespace tw::library
