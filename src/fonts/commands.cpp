#include "fonts/commands.h"

#include "commands/registry.h"
#include "core/app.h"
#include "core/events.h"
#include "fonts/catalog.h"
#include "fonts/install.h"
#include "fonts/preview.h"
#include "fonts/state.h"
#include "fonts/system.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;
using cmd::reply_of;

}  // namespace

void register_fonts_commands() {
  using namespace fonts;
  cmd::bind("fonts_catalog", [](const Args&) -> Result { return fonts_catalog_reply(); });
  cmd::bind("fonts_catalog_refresh", [](const Args&) -> Result { return json::value(fonts_catalog_refresh()); });
  cmd::bind("fonts_state", [](const Args&) -> Result { return collect_fonts_state(); });
  cmd::bind("fonts_fav", [](const Args& a) -> Result { return reply_of(fonts_fav(a.str("id"), a.boolean("on"))); });
  cmd::bind("fonts_install", [](const Args& a) -> Result {
    return reply_of(install_font_family(a.str("id"), [](const json::value& p) {
      if (App* app = tw::app()) app->emit_all(events::kFontsProgress, p);
    }));
  });
  cmd::bind("fonts_remove", [](const Args& a) -> Result { return reply_of(remove_font_family(a.str("id"))); });
  cmd::bind("fonts_preview", [](const Args& a) -> Result {
    return reply_of(font_preview_files(a.str("id"), a.boolean("all"), a.opt_bool("regular").value_or(false)));
  });
  cmd::bind("fonts_cache_clear", [](const Args&) -> Result { return json::value(fonts_cache_clear()); });
  cmd::bind("get_system_fonts", [](const Args&) -> Result { return system_font_families(); });
  cmd::bind("get_font_styles", [](const Args& a) -> Result { return font_family_styles(a.str("family")); });
}

}  // namespace tw
