/*
 * Binds the page's command names to the server library and store location functions. Each handler
 * reads its arguments, calls one library function and turns the reply, or its error text, into a
 * command result.
 */
#include "library/sync_commands.h"

#include "commands/registry.h"
#include "core/try.h"
#include "library/server_files.h"
#include "library/store_location.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

// TW_TRY returns the error to the caller early, so only a success text becomes a JSON string.
Result text_or(const std::expected<std::string, std::string>& r) {
  return json::value(json::string(TW_TRY(r)));
}

}  // namespace

void register_library_sync_commands() {
  cmd::bind("get_sfx_cloud_lib", [](const Args& a) -> Result {
    return json::to_value(library::cloud_lib_state(library::section_of_kind(a.opt_str("section"))));
  });
  cmd::bind("set_sfx_cloud_lib", [](const Args& a) -> Result {
    const bool on = a.boolean("enabled");
    TW_TRY(library::set_cloud_lib_enabled(library::section_of_kind(a.opt_str("section")), on));
    return json::value(nullptr);
  });
  cmd::bind("cloud_lib_download", [](const Args& a) -> Result {
    return text_or(library::cloud_lib_download(a.str("file"), library::section_of_kind(a.opt_str("kind"))));
  });
  cmd::bind("get_lib_store", [](const Args&) -> Result { return json::to_value(library::get_lib_store()); });
  // An absent or blank path moves the files back to their default places.
  cmd::bind("set_lib_store", [](const Args& a) -> Result { return text_or(library::move_lib_store(a.opt_str("path"))); });
}

}  // namespace tw
