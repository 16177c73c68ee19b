/*
 * Binds the bodies that read and change the shared config and open the data folder. Each replies
 * with a JSON value or an error text. The names must be bound before a call for them arrives, as
 * the dispatcher answers an unbound name as not found.
 */
#include "commands/core_commands.h"

#include "commands/registry.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/try.h"
#include "platform/platform.h"

#include <cmath>
#include <system_error>

namespace tw::cmd {

namespace {

// Turns the outcome of a save into a reply: a failed save leaves through TW_TRY with its error
// text, a good one answers null.
Result done(std::expected<void, std::string> saved) {
  TW_TRY(std::move(saved));
  return json::value(nullptr);
}

}  // namespace

void register_core_commands() {
  bind("get_delay", [](const Args&) -> Result {
    float d = current_config()->delay;
    // JSON has no infinity or NaN, so such a delay is answered as null.
    if (!std::isfinite(d)) return json::value(nullptr);
    return json::value(json::f32_value(d));
  });
  bind("set_delay", [](const Args& a) -> Result {
    float v = a.f32("value");
    // config.json cannot hold an infinity: refuse it rather than report a save that did not happen.
    if (!std::isfinite(v)) return std::unexpected(std::string("delay must be a finite number"));
    return done(update_config_v([v](Config& c) { c.delay = v; }));
  });
  bind("get_export_path", [](const Args&) -> Result { return json::value(get_export_path()); });
  bind("set_export_path", [](const Args& a) -> Result {
    std::string p = a.str("path");
    return done(update_config_v([&p](Config& c) { c.export_path = p; }));
  });
  bind("open_logs", [](const Args&) -> Result {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::string("Не удалось определить папку данных приложения"));
    (void)make_private_dir(*dir);
    // A failure to create the folder was ignored above; only the opening decides the reply.
    TW_TRY(platform::open_with_system(dir->string()));
    return json::value(nullptr);
  });
}

}  // namespace tw::cmd
