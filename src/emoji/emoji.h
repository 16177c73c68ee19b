// Emoji and sticker packs from the vendor's server: the pack catalogue and packs with their local
// cache, the item files of a pack, and the renders of an item to a transparent MOV or a PNG by
// the helper engine's emoji renderer, kept as a cache under a size limit.
//
// Everything lives in the emoji folder of the data root:
//   packs/  _catalog.json and <pack name in lower case>.json, the last good server answers
//   tgs/    <item id>.<kind>, one file per item of any pack (tgs, webm, webp)
//   out/    <id>_<size>_<sec>/ or <id>_n_<sec>/, one folder per item and render setting
//
// Failures are short lower-case words (net, server, http_404, no_pack, telegram, bad_name,
// slow, no_dir, no_engine, render) that the page turns into messages, or the system's text of
// a failed file operation.
#pragma once

#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::emoji {

namespace fs = std::filesystem;

using Word = std::string;  // an error word, or a system text

// ---- the server client and pack cache ----

// The folder `sub` of the emoji folder, made with its parents; none when the data root is not
// known or the folder cannot be made.
std::optional<fs::path> emoji_dir(std::string_view sub);

// 2 to 64 characters, an ASCII letter first, then ASCII letters, digits and "_".
bool valid_pack_name(std::string_view name);

// One GET of the emoji endpoint with `pairs` as its query, in order. The answer is the server's
// JSON value (any value but an object whose "error" is a text); an "error" text becomes its
// word (no_pack, telegram, bad_name, slow) or "server".
using Pairs = std::vector<std::pair<std::string, std::string>>;
std::expected<json::value, Word> emoji_api_get(const Pairs& pairs);

// The catalogue: from the server, else the cached one, else the server's failure. The reply is
// JSON text (one whole value).
std::expected<std::string, Word> emoji_catalog();
// One pack: a cache younger than 6 hours unless `fresh`, else the server, else the cache of any
// age, else the server's failure.
std::expected<std::string, Word> emoji_pack(std::string_view name, bool fresh);

// ---- item files ----

// 6 to 40 characters of ASCII letters, digits, "-" and "_".
bool valid_item_id(std::string_view id);
inline constexpr std::size_t kMaxItemBytes = 3u << 20;     // 3 MiB
inline constexpr std::size_t kMaxLottieText = 8u << 20;   // 8 MiB

// Whether downloaded bytes are a file of the kind (tgs: gzip, webm: EBML, webp: RIFF…WEBP).
bool item_bytes_fit(std::string_view kind, std::string_view bytes);

// The local item file, downloaded once: a present file of more than 0 bytes is used as it is.
std::expected<fs::path, Word> fetch_emoji_file(std::string_view pack, std::string_view id,
                                               std::string_view kind);
// The decompressed Lottie text of an animated emoji (at most 8 MiB). A kept file that is no
// gzip of a JSON object text is deleted and the reply is "server".
std::expected<std::string, Word> emoji_tgs(std::string_view pack, std::string_view id);

// ---- rendering ----

// How to start the renderer: the program and the arguments before each render's own.
struct EmojiEngine {
  fs::path program;
  std::vector<std::string> args;
};
// TW_EMOJI_PY with TW_EMOJI_SCRIPT (or the source tree's script), both existing; else the
// helper engine in the data root with its emoji script beside it; else none.
std::optional<EmojiEngine> resolve_emoji_engine();

// A render's settings after normalising the page's raw values.
struct RenderSettings {
  std::string kind;  // tgs, webm, webp
  std::uint32_t size = 0;  // 256..2048, even, for tgs; 0 for stickers
  std::uint32_t sec = 0;   // 0..60; 0 for webp
  std::string ext;         // mov, png
  std::string folder;      // the output folder's name, the cache key
};
std::expected<RenderSettings, Word> render_settings(std::string_view id, std::uint32_t size,
                                                    std::optional<std::uint32_t> sec,
                                                    std::optional<std::string> kind);

// Letters, digits (Unicode), "_" and "-" kept, the rest blanks; words joined by one blank; the
// first 60 characters, trimmed; "emoji" when nothing is left.
std::string clean_display_name(std::string_view name);

// The renderer's command line after the engine's own arguments.
std::vector<std::string> renderer_args(const fs::path& input, const fs::path& output,
                                       const RenderSettings& s);

struct RenderAsk {
  std::string pack, id, name;
  std::uint32_t size = 0;
  std::optional<std::uint32_t> sec;
  std::optional<std::string> kind;
};
// {"path", "size", "cached"}: an earlier output of the same item and settings, or a new render
// (after which the output cache is trimmed on a thread of its own).
std::expected<json::object, Word> render_emoji(const RenderAsk& ask);

// ---- the output cache ----

inline constexpr std::uint64_t kOutLimit = 3ull << 30;             // 3 GiB
inline constexpr std::uint64_t kOutTarget = 2576980377ull;         // four fifths of it

// One pass over the out folder: when its sub-folders hold more than 3 GiB, whole folders are
// deleted, oldest first, until the total is below the target. `keep` and the folders of renders
// in progress are never deleted. Returns the total left.
std::uint64_t trim_out_cache(const fs::path& out, const fs::path& keep);

// {"engine", "dir"}: whether a renderer is there, and the out folder (null when unknown).
json::object emoji_state();

// Renders under way now (the page's update check and the trim ask it).
bool render_in_progress(const fs::path& out_folder);

}  // namespace tw::emoji
