/*
 * Registers seven commands that pass page arguments to the sound library's trimming, importing and
 * drop scanning. The work happens in the library functions, while the bodies here read arguments
 * by name and turn results into JSON. Calls that can fail go through one shared adapter, so
 * success and error have the same shape across them. Folder trims and imports also send progress
 * events to the windows while the command is still running, ahead of its reply.
 */
#include "library/trim_import_commands.h"

#include "commands/registry.h"
#include "core/app.h"
#include "core/events.h"
#include "core/try.h"
#include "library/drop_scan.h"
#include "library/import.h"
#include "library/sections.h"
#include "library/trim_folder.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

// An error leaves through TW_TRY as the command's own error. A successful expected<void> has no
// value to convert, so it becomes JSON null, and other types go through json::to_value.
template <class T>
Result value_or_error(const std::expected<T, std::string>& r) {
  if constexpr (std::is_void_v<T>) {
    TW_TRY(r);
    return json::value(nullptr);
  } else {
    return json::to_value(TW_TRY(r));
  }
}

// Progress to every window; nothing when no shell is up.
void emit_all(std::string_view event, const json::value& payload) {
  if (App* a = app()) a->emit_all(event, payload);
}

library::Section section(const Args& a) { return library::section_of(a.opt_str("section")); }

}  // namespace

void register_library_trim_import_commands() {
  cmd::bind("sfx_trim_file", [](const Args& a) -> Result { return value_or_error(library::trim_file(a.str("path"))); });
  cmd::bind("sfx_trim_folder", [](const Args& a) -> Result {
    return value_or_error(library::trim_folder(a.str("folder"), [](const library::TrimProgress& p) {
      emit_all(events::kSfxTrimProgress, json::to_value(p));
    }));
  });
  cmd::bind("sfx_trim_revert", [](const Args& a) -> Result {
    return value_or_error(library::revert_trim_folder(a.str("folder")));
  });
  cmd::bind("sfx_trim_revert_file", [](const Args& a) -> Result {
    return value_or_error(library::revert_trim_file(a.str("path")));
  });
  cmd::bind("sfx_trim_status", [](const Args&) -> Result { return json::to_value(library::trim_status()); });

  cmd::bind("sfx_import_files", [](const Args& a) -> Result {
    return value_or_error(library::import_files(a.str_list("files"), section(a), a.opt_str("dest"),
                                                [](std::uint64_t done, std::uint64_t total) {
                                                  emit_all(events::kSfxImportProgress,
                                                           json::object{{"done", done}, {"total", total}});
                                                }));
  });
  // Undo and the drop scan hand back plain values, not an expected, so they skip value_or_error.
  cmd::bind("sfx_import_undo", [](const Args& a) -> Result {
    return json::value(library::undo_import(a.str_list("paths")));
  });
  cmd::bind("sfx_drop_scan", [](const Args& a) -> Result {
    return json::to_value(library::scan_dropped_paths(a.str_list("paths"), section(a)));
  });
}

}  // namespace tw
