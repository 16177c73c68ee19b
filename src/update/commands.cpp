/*
 * Binds the page's update command names to the update functions. Results that can fail go through
 * reply_of; upd_last_error has no error case and returns its JSON directly.
 */
#include "update/commands.h"

#include "commands/registry.h"
#include "update/install.h"

namespace tw {

using cmd::reply_of;

void register_update_commands() {
  cmd::bind("upd_check", [](const cmd::Args&) { return reply_of(update::upd_check()); });
  cmd::bind("upd_prefetch", [](const cmd::Args&) { return reply_of(update::upd_prefetch()); });
  cmd::bind("upd_install", [](const cmd::Args& a) {
    return reply_of(update::upd_install(a.opt_bool("quiet").value_or(false)));
  });
  cmd::bind("upd_last_error", [](const cmd::Args&) -> cmd::Result { return update::upd_last_error(); });
}

}  // namespace tw
