#include "feature_bodies.h"

#include "account/commands.h"
#include "aisearch/commands.h"
#include "bridge/commands.h"
#include "effects/commands.h"
#include "emoji/commands.h"
#include "engine/commands.h"
#include "engine/modules_commands.h"
#include "fonts/commands.h"
#include "footage/commands.h"
#include "library/commands.h"
#include "library/trim_import_commands.h"
#include "library/find_commands.h"
#include "linkdl/commands.h"
#include "music/commands.h"
#include "store/commands.h"
#include "subs/commands.h"
#include "update/commands.h"
#include "windows/commands.h"

namespace tw {

void register_features() {
  // Each feature's register function, in the order of the command tables.
  register_windows_commands();
  register_bridge_commands();
  register_effects_commands();
  register_library_commands();
  register_library_trim_import_commands();
  register_find_commands();
  register_engine_commands();
  engine::register_modules_commands();
  register_aisearch_commands();
  register_footage_commands();
  register_linkdl_commands();
  register_music_commands();
  register_subs_commands();
  register_emoji_commands();
  register_fonts_commands();
  register_store_commands();
  register_account_commands();
  register_update_commands();
}

}  // namespace tw
