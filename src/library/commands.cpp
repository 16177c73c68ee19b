/*
 * Ties the names of the library commands to short bodies that read their arguments, call the
 * library functions and turn the outcome into a JSON reply. The bodies keep no state between
 * calls: settings are read through current_config() and changed inside update_config_v, and the
 * rest lives behind the library functions. Failures travel as the error half of std::expected, and
 * TW_TRY leaves a body with that error before the reply is built. The local bind functions each
 * cover one subject and take effect when register_library_commands calls them.
 */
#include "library/commands.h"

#include "commands/registry.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/try.h"
#include "library/covers.h"
#include "library/durations.h"
#include "library/kept_list.h"
#include "library/metadata.h"
#include "library/sections.h"
#include "library/stats.h"
#include "library/sync_commands.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;
using library::Section;

// Keeps the order of the list; an empty list gives an empty array, not null.
json::value text_list(const std::vector<std::string>& list) {
  json::array a;
  a.reserve(list.size());
  for (const auto& s : list) a.emplace_back(json::string(s));
  return a;
}

// For commands with nothing to tell on success: the reply is JSON null, and an error passes
// through with its text unchanged.
Result null_or(const std::expected<void, std::string>& r) {
  TW_TRY(r);
  return json::value(nullptr);
}

// The argument may be absent; section_of receives it as an optional and makes the choice.
Section section(const Args& a) { return library::section_of(a.opt_str("section")); }

// A change of the source lists, read, changed and written as one step; its reply is the list
// after the change, or the error of a configuration that could not be saved.
Result change_sources(const std::function<std::vector<std::string>(Config&)>& change) {
  // Filled from inside the update and read only after it succeeded. When the update fails, TW_TRY
  // returns first, so a list that was not saved is never sent as the reply.
  std::vector<std::string> after;
  TW_TRY(update_config_v([&](Config& c) { after = change(c); }));
  return text_list(after);
}

void bind_sources() {
  cmd::bind("add_sfx_path", [](const Args& a) -> Result {
    return change_sources([&](Config& c) { return library::add_source(c, a.str("path"), section(a)); });
  });
  cmd::bind("remove_sfx_path", [](const Args& a) -> Result {
    return change_sources([&](Config& c) { return library::remove_source(c, a.str("path"), section(a)); });
  });
  cmd::bind("get_sfx_paths", [](const Args& a) -> Result {
    return text_list(library::source_folders(*current_config(), section(a)));
  });
  cmd::bind("add_split_path", [](const Args& a) -> Result {
    return null_or(update_config_v([&](Config& c) { library::add_split(c, a.str("path")); }));
  });
  cmd::bind("get_split_paths", [](const Args&) -> Result { return text_list(current_config()->split_paths); });
  cmd::bind("get_import_dir", [](const Args& a) -> Result {
    return json::value(json::string(library::import_dir(section(a)).string()));
  });
  cmd::bind("get_sfx_volume", [](const Args&) -> Result {
    return json::value(json::f32_value(current_config()->sfx_volume));
  });
  cmd::bind("set_sfx_volume", [](const Args& a) -> Result {
    // Read before the update starts, so the change itself is a single assignment.
    const float v = a.f32("volume");
    return null_or(update_config_v([&](Config& c) { c.sfx_volume = v; }));
  });
}

void bind_metadata_and_covers() {
  cmd::bind("load_sfx_metadata", [](const Args& a) -> Result {
    auto m = TW_TRY(library::load_metadata(section(a)));
    return json::to_value(m);
  });
  cmd::bind("save_sfx_metadata", [](const Args& a) -> Result {
    return null_or(library::save_metadata(a.sfx_metadata("data"), section(a)));
  });
  cmd::bind("sfx_cover_save", [](const Args& a) -> Result {
    // The reply is the bare file name, such as "1718000000000.jpg". sfx_covers_dir gives the
    // folder it belongs to, and sfx_cover_delete takes the same name back.
    auto name = TW_TRY(library::save_cover(a.str("data")));
    return json::value(json::string(name));
  });
  cmd::bind("sfx_covers_dir", [](const Args&) -> Result {
    auto dir = TW_TRY(library::covers_dir());
    return json::value(json::string(dir.string()));
  });
  cmd::bind("sfx_cover_delete", [](const Args& a) -> Result { return null_or(library::delete_cover(a.str("name"))); });
}

void bind_durations_and_list() {
  cmd::bind("sfx_durations", [](const Args& a) -> Result {
    // Replies only with files measured during this call. A file whose stored duration still fits
    // is left out, and the object is empty while another scan is running.
    auto found = TW_TRY(library::scan_sfx_durations(section(a)));
    json::object o;
    o.reserve(found.size());
    for (const auto& [path, secs] : found) o[path] = secs;
    return o;
  });
  cmd::bind("audio_probe", [](const Args& a) -> Result {
    // One element for each path asked about, in the same order, with null where no duration was
    // found. The caller can therefore match answers to paths by position.
    json::array out;
    for (const auto& secs : library::probe_durations(a.str_list("paths")))
      out.push_back(secs ? json::value(*secs) : json::value(nullptr));
    return out;
  });
  cmd::bind("get_sfx_files", [](const Args& a) -> Result {
    // The list kept between calls, brought up to date; its text is handed on as it is.
    auto text = library::kept_list_json(section(a), a.boolean("aiEnabled"));
    if (!text) return std::unexpected("Task execution failed: " + text.error());
    return cmd::Reply::json_text(std::move(*text));
  });
}

void bind_statistics() {
  cmd::bind("log_sfx_event", [](const Args& a) -> Result {
    const std::string& key = a.str("filename");
    const std::string& event = a.str("eventType");
    const auto type = a.opt_str("itemType");
    const auto legacy = a.opt_str("legacy");
    // Taken before the update begins, so time spent in the update does not shift the moment of the
    // event.
    const std::uint64_t now = library::unix_now();
    return null_or(library::update_sfx_stats(library::sfx_stats_path(), [&](library::SfxStatsDB& db) {
      library::record_event(db, key, event, type, legacy, now);
      return true;
    }));
  });
  cmd::bind("log_sfx_impressions", [](const Args& a) -> Result {
    // The whole batch goes through one update of the statistics file instead of one for each key.
    const auto& keys = a.str_list("filenames");
    if (keys.empty()) return json::value(nullptr);  // the file is not even read
    return null_or(library::update_sfx_stats(library::sfx_stats_path(), [&](library::SfxStatsDB& db) {
      // The emptiness test comes first: with no statistics recorded yet, record_impressions is not
      // called and the callback answers false.
      return !db.stats.empty() && library::record_impressions(db, keys);
    }));
  });
}

}  // namespace

// The local groups bind different names, so their order among themselves has no effect. A new
// group must be called from here, or its commands stay unbound.
void register_library_commands() {
  bind_sources();
  bind_metadata_and_covers();
  bind_durations_and_list();
  bind_statistics();
  register_library_sync_commands();

  // The folder where the effects grid looks for its preview videos; not created here. Empty
  // when the application data folder is not known.
  cmd::bind("get_previews_path", [](const Args&) -> Result {
    auto dir = app_data_dir();
    return json::value(json::string(dir ? (*dir / "previews").string() : std::string()));
  });
}

}  // namespace tw
