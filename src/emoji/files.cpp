// The item files of the packs: downloaded once into the tgs folder, checked for their kind, and
// the animated emoji's Lottie text for the page.
#include "emoji/client.h"
#include "emoji/emoji.h"

#include "core/paths.h"
#include "core/store.h"

#include <zlib.h>

#include <fstream>
#include <system_error>

namespace tw::emoji {

namespace {

bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A present item file: there and not empty.
bool present(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

// The first `limit` bytes of the gzip file's text; none when it is no gzip stream.
std::optional<std::string> gunzip_file(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  std::string buf(32 * 1024, '\0');
  std::string chunk(64 * 1024, '\0');
  int rc = Z_OK;
  bool ok = true;
  while (rc != Z_STREAM_END && out.size() < limit) {
    if (z.avail_in == 0) {
      in.read(buf.data(), std::streamsize(buf.size()));
      z.avail_in = static_cast<uInt>(in.gcount());
      z.next_in = reinterpret_cast<Bytef*>(buf.data());
      if (z.avail_in == 0) {  // the file ended inside the stream
        ok = false;
        break;
      }
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      ok = false;
      break;
    }
    out.append(chunk.data(), chunk.size() - z.avail_out);
  }
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace

bool valid_item_id(std::string_view id) {
  if (id.size() < 6 || id.size() > 40) return false;
  for (char c : id)
    if (!id_char(c)) return false;
  return true;
}

bool item_bytes_fit(std::string_view kind, std::string_view b) {
  if (kind == "tgs") return b.size() >= 2 && b.substr(0, 2) == "\x1f\x8b";
  if (kind == "webm") return b.size() >= 4 && b.substr(0, 4) == "\x1a\x45\xdf\xa3";
  if (kind == "webp") return b.size() >= 13 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
  return false;
}

std::expected<fs::path, Word> fetch_emoji_file(std::string_view pack, std::string_view id,
                                               std::string_view kind) {
  if (!valid_pack_name(pack) || !valid_item_id(id)) return std::unexpected("bad_name");
  auto dir = emoji_dir("tgs");
  if (!dir) return std::unexpected("no_dir");
  fs::path file = *dir / (std::string(id) + "." + std::string(kind));
  if (present(file)) return file;

  auto got = TW_TRY(endpoint_get({{"a", "file"}, {"name", std::string(pack)}, {"id", std::string(id)}},
                                 kMaxItemBytes));
  if (got.status < 200 || got.status > 299) return std::unexpected(got.status == 429 ? "slow" : "telegram");
  if (got.broken) return std::unexpected("net");
  if (got.too_large || got.body.empty() || !item_bytes_fit(kind, got.body)) return std::unexpected("server");
  // Each download writes a temporary file of its own and renames it into place, so two loads
  // of one item never mix their bytes and the item file is only ever a whole, checked one.
  TW_TRY(store::write_atomic(file, got.body));
  return file;
}

std::expected<std::string, Word> emoji_tgs(std::string_view pack, std::string_view id) {
  fs::path file = TW_TRY(fetch_emoji_file(pack, id, "tgs"));
  {
    std::ifstream probe(file, std::ios::binary);
    if (!probe) return std::unexpected(paths::format_error_text(std::error_code(errno, std::generic_category())));
  }
  auto text = gunzip_file(file, kMaxLottieText);
  bool good = text && paths::is_valid_utf8(*text);
  if (good) {
    std::size_t at = 0;
    while (at < text->size() && ((*text)[at] == ' ' || (*text)[at] == '\t' || (*text)[at] == '\n' || (*text)[at] == '\r'))
      ++at;
    good = at < text->size() && (*text)[at] == '{';
  }
  if (!good) {
    // A damaged kept file: gone, so the next request downloads it again.
    std::error_code ec;
    fs::remove(file, ec);
    return std::unexpected("server");
  }
  return std::move(*text);
}

}  // namespace tw::emoji
