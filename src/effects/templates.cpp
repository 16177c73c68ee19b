/*
 * Turns a preset's name, kind and code into a .setting file in the editor's template tree, and
 * looks up or stores the Templates folder path. An install picks the folder by kind, cleans the
 * optional subfolder and the file name with the same routine, wraps the code if needed and hands
 * it to write_plain. It goes by the Fusion support folder alone and does not consult the stored
 * path.
 */
#include "effects/templates.h"

#include "core/config.h"
#include "core/text.h"
#include "effects/setting.h"
#include "effects/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tw::effects {

std::string kind_folder(std::string_view kind) {
  std::string k = lower(kind);
  if (k == "titles") return "Titles";
  if (k == "generators") return "Generators";
  // Any other word, the empty one included, lands here, so an unknown kind still gets a folder.
  return "Effects";
}

std::string safe_template_name(std::string_view name) {
  std::string out;
  int32_t i = 0, n = static_cast<int32_t>(name.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    // Moves i past one character; malformed bytes give a negative c, so they end up as "_".
    U8_NEXT(name.data(), i, n, c);
    bool keep = false;
    if (c >= 0) {
      auto t = u_charType(c);
      keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || t == U_DECIMAL_DIGIT_NUMBER ||
             t == U_LETTER_NUMBER || t == U_OTHER_NUMBER || c == ' ' || c == '-' || c == '_';
    }
    // The source bytes from at to i are copied, which keeps a multi-byte letter whole; "a/b.1"
    // gives "a_b_1", and ".." gives "__".
    if (keep)
      out.append(name.data() + at, static_cast<std::size_t>(i - at));
    else
      out += '_';
  }
  std::size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = out.find_last_not_of(' ');
  return out.substr(b, e - b + 1);
}

std::string template_text(std::string_view code) {
  // Trimming serves the test only: the returned code keeps its leading white space.
  if (text::trim_white_space(code).starts_with('{')) return std::string(code);
  return "{ Tools = ordered() { " + std::string(code) + " } }";
}

fs::path user_presets_dir(const fs::path& fusion_support, std::string_view kind) {
  return fusion_support / "Templates" / "Edit" / kind_folder(kind) / "Tarnwick Corvel User Presets";
}

std::expected<void, std::string> install_custom_preset(const std::optional<fs::path>& fusion_support,
                                                       const std::string& name,
                                                       const std::string& preset_type,
                                                       const std::string& code,
                                                       const std::optional<std::string>& folder) {
  if (!fusion_support) return std::unexpected(std::string("APPDATA не задан"));
  fs::path target = user_presets_dir(*fusion_support, preset_type);
  if (folder && !text::is_blank(*folder)) target /= safe_template_name(*folder);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(error_text(ec));
  // Names that clean to the same text share one file: "A/B" and "A:B" both write A_B.setting, the
  // later replacing the earlier.
  return write_plain(target / (safe_template_name(name) + ".setting"), template_text(code));
}

std::string templates_path_config(const std::optional<fs::path>& fusion_support) {
  auto c = current_config();
  if (c->resolve_templates_path) return *c->resolve_templates_path;
  if (!fusion_support) return {};
  return (*fusion_support / "Templates").string();
}

std::expected<void, std::string> set_templates_path(const std::string& path) {
  return update_config_v([&](Config& c) {
    if (path.empty())
      c.resolve_templates_path.reset();
    else
      c.resolve_templates_path = path;
  });
}

}  // namespace tw::effects
