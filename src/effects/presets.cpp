/*
 * Keeps the user's presets in my_presets.json and the names of their folders in the program's
 * config. Preset changes go through update_my_presets, which loads the list, lets a callback alter
 * it and saves it, so a callback should touch only the list it is given. A preset refers to its
 * folder by name alone, and deleting a folder therefore has to change both stores. Failures travel
 * back as text in std::expected, except in load_my_presets, which answers with an empty list.
 */
#include "effects/presets.h"

#include "core/config.h"
#include "core/folders.h"
#include "core/text.h"
#include "core/try.h"
#include "effects/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

namespace tw::effects {

json::Res<std::vector<MyPreset>> presets_from_json(std::string_view text) {
  return json::read<std::vector<MyPreset>>(text);
}

std::string presets_to_json(const std::vector<MyPreset>& list) { return json::to_text(list, 2); }

void write_json(json::Writer& w, const MyPreset& p) { json::write(w, p); }

std::expected<fs::path, std::string> my_presets_path() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::string("нет app_data_dir"));
  return *dir / "my_presets.json";
}

namespace {

using Presets = store::Document<std::vector<MyPreset>>;

// A new Document is made for each call, so the data folder is looked up afresh and no list is kept
// in memory here between calls.
std::expected<Presets, std::string> presets_file() {
  auto file = TW_TRY(my_presets_path());
  return Presets(file);
}

}  // namespace

// Suits display only: an empty result can mean no presets, no data folder or an unusable file.
// Code that must tell these apart, for example before replacing the list, needs read_my_presets.
std::vector<MyPreset> load_my_presets() {
  auto doc = presets_file();
  if (!doc) return {};
  return doc->load().value_or(std::vector<MyPreset>{});
}

std::expected<std::optional<std::vector<MyPreset>>, std::string> read_my_presets() {
  auto doc = TW_TRY(presets_file());
  // Under the file's lock, so no writer comes between the load and the look at the file.
  std::lock_guard g(store::lock_for(doc.path()));
  // The load comes first because it may move an unusable file aside; the check below then finds
  // nothing at the path and reports none instead of an empty list.
  auto list = TW_TRY(doc.load());
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link counts as present even when its target is
  // missing. Passing ec keeps the check from throwing.
  if (!fs::exists(fs::symlink_status(doc.path(), ec))) return std::nullopt;
  return list;
}

// Writes the given list without looking at what is stored, so a change made since the caller
// loaded its copy is lost. To alter single presets, use update_my_presets.
std::expected<void, std::string> save_my_presets(const std::vector<MyPreset>& list) {
  auto doc = TW_TRY(presets_file());
  return doc.save(list);
}

std::expected<void, std::string> update_my_presets(
    const std::function<std::expected<void, std::string>(std::vector<MyPreset>&)>& change) {
  auto doc = TW_TRY(presets_file());
  return doc.update(change);
}

// ---- the commands ----

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // The clamp also keeps the cast to an unsigned value in log_preset_use from turning a time
  // before 1970 into a huge number.
  return ms < 0 ? 0 : ms;
}

std::string utc_date(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0. For 86400 seconds the fields are 70, 0 and 2,
  // which gives "1970-01-02".
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

namespace {

// Returns a pointer into the vector, valid only until the list grows or shrinks. Among duplicate
// ids the first in file order wins.
MyPreset* first_with_id(std::vector<MyPreset>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const MyPreset& p) { return p.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// A change that never refuses; the list is written back also when nothing matched.
Done edit(const std::function<void(std::vector<MyPreset>&)>& f) {
  return update_my_presets([&](std::vector<MyPreset>& l) -> Done {
    f(l);
    return {};
  });
}

}  // namespace

std::expected<std::string, std::string> save_my_preset(const std::string& name,
                                                       const std::string& description,
                                                       const std::string& folder,
                                                       const std::string& preset_type,
                                                       const std::string& code) {
  // Declared outside the callback so that the id chosen inside it is still there to return after
  // the save.
  MyPreset p;
  auto r = edit([&](std::vector<MyPreset>& l) {
    // Two saves within one millisecond would share an id, and later edits would hit the wrong
    // preset: the next free millisecond is taken instead.
    std::int64_t ms = now_ms();
    while (first_with_id(l, fmt::format("preset_{}", ms))) ++ms;
    // With preset_1000 and preset_1001 in the list and the clock at 1000, the loop stops at 1002
    // and the id is preset_1002. The search runs on the list loaded for this very change, not on
    // an earlier copy.
    p.id = fmt::format("preset_{}", ms);
    p.created_at = utc_date(now_ms() / 1000);
    p.name = name;
    p.description = description;
    p.folder = folder;
    p.preset_type = preset_type;
    p.code = code;
    l.push_back(p);
  });
  TW_TRY(r);
  return p.id;
}

// Name, description and folder are overwritten even by empty text, while blank code or type keeps
// the old value. An unknown id changes no preset and still counts as success.
Done update_my_preset(const std::string& id, const std::string& new_name,
                      const std::string& new_description, const std::string& new_folder,
                      const std::string& new_code, const std::string& new_type) {
  return edit([&](std::vector<MyPreset>& l) {
    if (MyPreset* p = first_with_id(l, id)) {
      p->name = new_name;
      p->description = new_description;
      p->folder = new_folder;
      if (!text::is_blank(new_code)) p->code = new_code;
      if (!text::is_blank(new_type)) p->preset_type = new_type;
    }
  });
}

Done rename_my_preset(const std::string& id, const std::string& new_name,
                      const std::string& new_description, const std::string& new_folder) {
  return edit([&](std::vector<MyPreset>& l) {
    if (MyPreset* p = first_with_id(l, id)) {
      p->name = new_name;
      p->description = new_description;
      p->folder = new_folder;
    }
  });
}

// Removes every preset with the id, unlike the edits, which touch only the first. An id that isn't
// found is no error.
Done delete_my_preset(const std::string& id) {
  return edit([&](std::vector<MyPreset>& l) {
    std::erase_if(l, [&](const MyPreset& p) { return p.id == id; });
  });
}

Done log_preset_use(const std::string& id) {
  return edit([&](std::vector<MyPreset>& l) {
    if (MyPreset* p = first_with_id(l, id)) {
      // The count stops at its largest value rather than start again from 0.
      if (p->use_count < std::numeric_limits<std::uint32_t>::max()) ++p->use_count;
      p->last_used_ts = static_cast<std::uint64_t>(now_ms() / 1000);
    }
  });
}

// Goes to update_my_presets directly, not through edit, because it has to refuse: an unknown id is
// reported to the page as an error.
Done set_custom_preset_installed(const std::string& id, bool installed) {
  return update_my_presets([&](std::vector<MyPreset>& l) -> Done {
    MyPreset* p = first_with_id(l, id);
    if (!p) return std::unexpected(std::string("Пресет не найден"));
    p->installed = installed;
    return {};
  });
}

std::vector<std::string> get_preset_folders() { return current_config()->preset_folders; }

Done create_preset_folder(const std::string& name) {
  // A name that is there already leaves config.json untouched.
  if (std::ranges::count(current_config()->preset_folders, name) > 0) return {};
  return update_config_v([&](Config& c) {
    // Looked up again in the config being changed, since the name may have been added after the
    // first look.
    if (std::ranges::count(c.preset_folders, name) == 0) c.preset_folders.push_back(name);
  });
}

// Deletes the presets filed under the folder as well as its name. The config goes first, and if
// that fails the presets stay untouched. If the second step fails, the call can be repeated:
// erasing an absent name does nothing, and the presets are then removed.
Done delete_preset_folder(const std::string& name) {
  if (auto r = update_config_v([&](Config& c) { std::erase(c.preset_folders, name); }); !r)
    return r;
  return edit([&](std::vector<MyPreset>& l) {
    std::erase_if(l, [&](const MyPreset& p) { return p.folder == name; });
  });
}

}  // namespace tw::effects
