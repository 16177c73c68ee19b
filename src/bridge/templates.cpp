#include "bridge/templates.h"

#include "bridge/bridge.h"
#include "core/config.h"

#include <unicode/unistr.h>

#include <string>

namespace tw::bridge {

std::optional<std::filesystem::path> davinci_template_dirs(std::string_view kind) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(kind.data(), static_cast<int32_t>(kind.size())))
      .toLower()
      .toUTF8String(lower);
  const char* folder = lower == "titles" ? "Titles" : lower == "generators" ? "Generators" : "Effects";
  std::filesystem::path root;
  // An empty or relative setting would name folders relative to the working folder, where a
  // removal must never reach: such a setting counts as unset.
  auto cfg = current_config()->resolve_templates_path;
  if (cfg && std::filesystem::path(*cfg).is_absolute()) {
    root = *cfg;
  } else {
    auto f = fusion_support_dir();
    if (!f) return std::nullopt;
    root = *f / "Templates";
  }
  return root / "Edit" / folder / "Tarnwick Corvel";
}

void remove_product_templates() {
  for (auto kind : {"effects", "generators", "titles"}) {
    auto dir = davinci_template_dirs(kind);
    if (!dir) continue;
    std::error_code ec;
    (void)std::filesystem::symlink_status(*dir, ec);
    if (ec) continue;
    std::filesystem::remove_all(*dir, ec);
  }
}

}  // namespace tw::bridge
