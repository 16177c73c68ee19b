/*
 * Connects the dialog's commands to the library functions: each handler unpacks its arguments,
 * calls one body and returns JSON or that body's error. The search handler also clears the shared
 * stop flag and turns progress calls into window events.
 */
#include "library/find_commands.h"

#include "commands/flags.h"
#include "commands/registry.h"
#include "core/app.h"
#include "core/config.h"
#include "core/events.h"
#include "library/crop.h"
#include "library/find.h"
#include "library/folder_kind.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

}  // namespace

void register_find_commands() {
  cmd::bind("audio_find", [](const Args& a) -> Result {
    // Cleared before the search begins, since a flag left set by an earlier stop would end this
    // one at its first folder.
    cmd::audio_find_stop_flag.store(false);
    // May be null, in which case the search runs without events. The callback holds its own shared
    // pointer, which keeps the window object alive meanwhile.
    std::shared_ptr<Window> w = app() ? app()->window(a.window()) : nullptr;
    library::FindProgress progress = [w](std::uint32_t dirs, std::uint32_t files, const std::string& at) {
      if (w) w->emit(events::kAudioFindProgress, json::object{{"dirs", dirs}, {"files", files}, {"at", at}});
    };
    auto found = library::find_sound_libraries(library::find_roots(),
                                               library::find_excluded_keys(*current_config()), progress);
    return library::find_candidates_json(found);
  });
  cmd::bind("audio_find_files", [](const Args& a) -> Result {
    return library::folder_files_page(a.str("path"), a.u64("offset"), a.u64("limit"));
  });
  cmd::bind("audio_find_kind", [](const Args& a) -> Result {
    return library::folder_kind_json(library::folder_kind(a.str("path")));
  });
  // A list of one or no path falls through to the single-file form, which reads "path" and the
  // crop values.
  cmd::bind("prepare_drag_sequence", [](const Args& a) -> Result {
    // Several files (the page's chosen cards) go whole, in one drag.
    if (auto many = a.opt_str_list("paths"); many && many->size() > 1) {
      library::prepare_drag_of_files(a.window(), *many);
      return json::value(nullptr);
    }
    library::prepare_drag_sequence(a.window(), a.str("path"), a.opt_f64("cropStart"), a.opt_f64("cropDuration"),
                                   a.opt_str("targetName"));
    return json::value(nullptr);
  });
}

}  // namespace tw
