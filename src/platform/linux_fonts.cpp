#include "platform/fonts.h"
#include "platform/safe_files.h"

#include "platform/module.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <type_traits>

// fontconfig opened on first use: only the fonts section asks for the system's families, and
// the library (with freetype and what it brings) would otherwise be set up at every start.
namespace tw::platform::fontconfig_api {

#define TW_FONTCONFIG_FUNCTIONS(X) \
  X(FcInitLoadConfigAndFonts)      \
  X(FcConfigDestroy)               \
  X(FcObjectSetBuild)              \
  X(FcObjectSetDestroy)            \
  X(FcFontList)                    \
  X(FcFontSetDestroy)              \
  X(FcPatternCreate)               \
  X(FcPatternAddString)            \
  X(FcPatternGetString)            \
  X(FcPatternDestroy)

struct Table {
  TW_FONTCONFIG_FUNCTIONS(TW_MODULE_MEMBER)
};

bool find_all(void* h, Table& t) {
  TW_FONTCONFIG_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

// Null when the library cannot be opened (said once on standard error): no system fonts then.
const Table* table() {
  return library_table<Table>("libfontconfig.so.1", find_all, say_on_stderr);
}

template <class R>
R unavailable() {
  if constexpr (std::is_same_v<R, FcResult>) return FcResultNoMatch;
  else if constexpr (std::is_same_v<R, FcBool>) return FcFalse;
  else if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tw::platform::fontconfig_api

// FreeType, opened the same way: the font files an install is about to place are loaded with it
// first. Checking them needs no fontconfig configuration.
namespace tw::platform::freetype_api {

#define TW_FREETYPE_FUNCTIONS(X) \
  X(FT_Init_FreeType)            \
  X(FT_New_Memory_Face)          \
  X(FT_Done_Face)                \
  X(FT_Get_Char_Index)           \
  X(FT_Load_Glyph)

struct Table {
  TW_FREETYPE_FUNCTIONS(TW_MODULE_MEMBER)
};

bool find_all(void* h, Table& t) {
  TW_FREETYPE_FUNCTIONS(TW_MODULE_FIND)
  return true;
}

const Table* table() {
  return library_table<Table>("libfreetype.so.6", find_all, say_on_stderr);
}

template <class R>
R unavailable() {
  if constexpr (std::is_same_v<R, FT_Error>) return FT_Err_Cannot_Open_Resource;
  else if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tw::platform::freetype_api

namespace tw::platform {

#define TW_FONTCONFIG_SHIM(name) TW_MODULE_SHIM(fontconfig_api::table, fontconfig_api::unavailable, name)
TW_FONTCONFIG_FUNCTIONS(TW_FONTCONFIG_SHIM)
#undef TW_FONTCONFIG_SHIM
#define TW_FREETYPE_SHIM(name) TW_MODULE_SHIM(freetype_api::table, freetype_api::unavailable, name)
TW_FREETYPE_FUNCTIONS(TW_FREETYPE_SHIM)
#undef TW_FREETYPE_SHIM

fs::path user_fonts_dir() { return data_home() / "fonts"; }

std::expected<fs::path, std::string> install_user_font(const fs::path& source, std::string_view name) {
  fs::path dir = user_fonts_dir();
  fs::path target = dir / fs::path(std::string(name));
  std::error_code ec;
  fs::create_directories(dir, ec);
  auto fonts = Folder::open(dir, true);
  auto from = Folder::open(source.parent_path(), true);
  if (!fonts) return std::unexpected(fonts.error().message());
  if (!from) return std::unexpected(from.error().message());
  const std::string source_name = source.filename().native();
  auto have = from->stat(source_name);
  auto there = fonts->stat(name);
  // Equal sizes of two plain files, or neither known: the font is taken as installed already.
  const bool there_file = there && there->kind == EntryKind::file;
  if ((have && there_file && have->size == there->size) || (!have && !there)) return target;
  if (auto err = copy_file_into(*from, source_name, *fonts, name)) return std::unexpected(err.message());
  return target;
}

std::expected<void, std::string> register_user_fonts() {
  auto fc = find_program("fc-cache");
  if (!fc) return std::unexpected(std::string("fc-cache is missing"));
  Launch l;
  l.program = *fc;
  l.args = {user_fonts_dir().string()};
  l.err = Output::tail(4096);
  l.time_limit = std::chrono::seconds(30);
  auto r = run(std::move(l));
  if (!r) return std::unexpected(r.error());
  if (!r->ok()) return std::unexpected(fmt::format("fc-cache: {}", r->describe()));
  return {};
}

namespace {

// The values of `key` of every font that matches `pattern`, in a configuration loaded for this
// call alone, so fonts installed or removed a moment ago count.
std::vector<std::string> font_values(FcPattern* pattern, const char* key) {
  std::vector<std::string> out;
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcObjectSet* os = FcObjectSetBuild(key, nullptr);
  FcFontSet* set = config && pattern && os ? FcFontList(config, pattern, os) : nullptr;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* v = nullptr;
    for (int n = 0; FcPatternGetString(set->fonts[i], key, n, &v) == FcResultMatch; ++n)
      out.emplace_back(reinterpret_cast<const char*>(v));
  }
  if (set) FcFontSetDestroy(set);
  if (os) FcObjectSetDestroy(os);
  if (pattern) FcPatternDestroy(pattern);
  if (config) FcConfigDestroy(config);
  return out;
}

}  // namespace

std::vector<std::string> font_family_names() { return font_values(FcPatternCreate(), FC_FAMILY); }

std::vector<std::string> font_style_names(std::string_view family) {
  FcPattern* p = FcPatternCreate();
  if (p) FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
  return font_values(p, FC_STYLE);
}

namespace {

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Whether every table of the sfnt font whose directory starts at `at` lies inside the bytes.
// FreeType drops a table that runs past the end and opens the rest, so a cut file would load.
bool sfnt_tables_inside(std::string_view b, std::size_t at) {
  if (at > b.size() || b.size() - at < 12) return false;
  const std::uint32_t tables = (static_cast<unsigned char>(b[at + 4]) << 8) | static_cast<unsigned char>(b[at + 5]);
  if (tables == 0 || (b.size() - at - 12) / 16 < tables) return false;
  for (std::uint32_t i = 0; i < tables; ++i) {
    const std::size_t rec = at + 12 + std::size_t{i} * 16;
    const std::uint64_t off = be32(b, rec + 8), len = be32(b, rec + 12);
    if (off > b.size() || len > b.size() - off) return false;
  }
  return true;
}

// For the sfnt forms (TrueType, OpenType, a collection): every font's tables inside the file.
// Other forms FreeType reads are left to it.
bool sfnt_whole(std::string_view b) {
  if (b.size() < 12) return false;
  const std::uint32_t tag = be32(b, 0);
  if (tag == 0x74746366) {  // "ttcf": a directory per font
    const std::uint32_t fonts = be32(b, 8);
    if (fonts == 0 || (b.size() - 12) / 4 < fonts) return false;
    for (std::uint32_t i = 0; i < fonts; ++i)
      if (!sfnt_tables_inside(b, be32(b, 12 + std::size_t{i} * 4))) return false;
    return true;
  }
  if (tag == 0x00010000 || tag == 0x4F54544F || tag == 0x74727565 || tag == 0x74797031)  // 1.0, OTTO, true, typ1
    return sfnt_tables_inside(b, 0);
  return true;
}

}  // namespace

std::expected<void, std::string> check_font_bytes(std::string_view bytes) {
  auto bad = [](std::string why) { return std::unexpected(std::move(why)); };
  if (bytes.size() < 12) return bad("too short for a font");
  if (!sfnt_whole(bytes)) return bad("a table lies past the end of the file");
  // One FreeType library for every check, set up on the first; a library serves one thread at
  // a time.
  static std::mutex lock;
  static FT_Library lib = nullptr;
  std::lock_guard g(lock);
  if (!lib && (FT_Init_FreeType(&lib) != 0 || !lib)) {
    lib = nullptr;
    return bad("FreeType cannot be set up");
  }
  const auto* data = reinterpret_cast<const FT_Byte*>(bytes.data());
  const auto size = static_cast<FT_Long>(bytes.size());
  FT_Long faces = 1;
  // Each face of the file (a collection has several), at most 64 looked at.
  for (FT_Long i = 0; i < faces && i < 64; ++i) {
    FT_Face face = nullptr;
    if (FT_Error e = FT_New_Memory_Face(lib, data, size, i, &face); e != 0 || !face)
      return bad(fmt::format("FreeType cannot load face {} (error {})", i, e));
    struct Close {
      FT_Face f;
      ~Close() { FT_Done_Face(f); }
    } close{face};
    faces = face->num_faces;
    // What a font list shows it by: a face with glyphs and a family name.
    if (face->num_glyphs <= 0 || !face->family_name || !*face->family_name)
      return bad(fmt::format("face {} has no glyphs or no family", i));
    // The glyphs a text needs first, and the last one, whose outline lies at the end of the data.
    const auto last = static_cast<FT_UInt>(face->num_glyphs - 1);
    for (FT_UInt g : {FT_Get_Char_Index(face, 'A'), FT_Get_Char_Index(face, 0x0410), last}) {
      if (g == 0 && last != 0) continue;  // a letter the font does not have
      if (FT_Error e = FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING); e != 0)
        return bad(fmt::format("glyph {} of face {} does not load (error {})", g, i, e));
    }
  }
  return {};
}

}  // namespace tw::platform
