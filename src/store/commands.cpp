/*
 * Ties the store's command names to the functions that do the work, turning their results into
 * replies. Catalogue and listing commands produce their result within the bound body, while
 * installing and switching are handed to the pool.
 */
#include "store/commands.h"

#include "commands/registry.h"
#include "store/catalog.h"
#include "store/enable.h"
#include "store/install.h"
#include "store/registry.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;
using cmd::reply_of;

// Success carries no value, so it is answered with JSON null.
Result null_or_error(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::value(nullptr);
}

}  // namespace

void register_store_commands() {
  using namespace plugins;
  cmd::bind("get_plugins", [](const Args&) -> Result { return reply_of(get_plugins()); });
  cmd::bind("plugins_feed", [](const Args& a) -> Result { return reply_of(plugins_feed(a.str("lang"))); });
  cmd::bind("get_my_plugins", [](const Args& a) -> Result { return reply_of(get_my_plugins(a.str("email"))); });

  cmd::bind("get_installed_plugins", [](const Args&) -> Result { return json::to_value(load_installed_plugins()); });
  // An unknown Templates folder gives an empty array, not an error.
  cmd::bind("scan_installed_drfx", [](const Args&) -> Result {
    json::array out;
    if (auto dir = templates_dir())
      for (auto& name : list_drfx_files(*dir)) out.emplace_back(json::string(name));
    return json::value(std::move(out));
  });

  // Both wait on files (and the installation on a download of up to 120 s): their replies are
  // finished on the pool, so the event loop never waits for them.
  cmd::bind("install_plugin_from_url", [](const Args& a) -> Result {
    // The arguments are read out here and captured by value, so the pooled work does not depend on
    // `a`.
    return cmd::finish_on_pool(a, [id = a.i64("pluginId"), version = a.str("version"), url = a.str("archiveUrl")] {
      return null_or_error(install_plugin_from_url(id, version, url));
    });
  });
  cmd::bind("set_plugin_enabled", [](const Args& a) -> Result {
    // Shares a lock with the installation's placing step, so a switch may wait for that, though
    // not for its download.
    return cmd::finish_on_pool(a, [id = a.i64("pluginId"), on = a.boolean("enabled")] {
      return null_or_error(set_plugin_enabled(id, on));
    });
  });
}

}  // namespace tw
