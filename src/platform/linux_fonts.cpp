#include "platform/fonts.h"
#include "platform/safe_files.h"

#include "platform/module.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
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
  return library_table<Table>("libfontconfig.so.1", find_all,
                              [](const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); });
}

template <class R>
R unavailable() {
  if constexpr (std::is_same_v<R, FcResult>) return FcResultNoMatch;
  else if constexpr (std::is_same_v<R, FcBool>) return FcFalse;
  else if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace tw::platform::fontconfig_api

namespace tw::platform {

#define TW_FONTCONFIG_SHIM(name) TW_MODULE_SHIM(fontconfig_api::table, fontconfig_api::unavailable, name)
TW_FONTCONFIG_FUNCTIONS(TW_FONTCONFIG_SHIM)
#undef TW_FONTCONFIG_SHIM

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

}  // namespace tw::platform
