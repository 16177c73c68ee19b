#include "platform/fonts.h"

#include "platform/platform.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <unistd.h>

#include <atomic>

namespace tw::platform {

fs::path user_fonts_dir() { return data_home() / "fonts"; }

std::expected<fs::path, std::string> install_user_font(const fs::path& source, std::string_view name) {
  fs::path dir = user_fonts_dir();
  fs::path target = dir / fs::path(std::string(name));
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::error_code se, te;
  auto have = fs::file_size(source, se);
  auto there = fs::file_size(target, te);
  // Equal sizes, or neither size known: the font is taken as installed already.
  if ((!se && !te && have == there) || (se && te)) return target;
  static std::atomic<unsigned> serial{0};
  fs::path tmp = dir / fmt::format(".{}.{}.{}.tmp", std::string(name), ::getpid(), serial++);
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(ec.message());
  }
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
