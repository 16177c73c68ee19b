#include "effects/presets.h"

#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/store.h"
#include "effects/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

namespace tw::effects {

namespace {

constexpr std::string_view kLogPrefix = "effects: ";
constexpr std::string_view kFields[] = {"id",         "name",      "description", "folder",
                                        "preset_type", "code",      "created_at",  "installed",
                                        "use_count",   "last_used_ts"};

json::Res<MyPreset> preset_from_json(const json::value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct MyPreset"));
  MyPreset p;
  unsigned seen = 0;
  auto text = [](const json::value& x, std::string& out) -> json::Res<bool> {
    auto s = json::get_string(x);
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return true;
  };
  for (auto& m : v.get_object()) {
    std::string_view k = m.key();
    const json::value& x = m.value();
    auto at = std::find(std::begin(kFields), std::end(kFields), k);
    if (at == std::end(kFields)) continue;
    seen |= 1u << (at - std::begin(kFields));
    json::Res<bool> ok = true;
    if (k == "id") ok = text(x, p.id);
    else if (k == "name") ok = text(x, p.name);
    else if (k == "description") ok = text(x, p.description);
    else if (k == "folder") ok = text(x, p.folder);
    else if (k == "preset_type") ok = text(x, p.preset_type);
    else if (k == "code") ok = text(x, p.code);
    else if (k == "created_at") ok = text(x, p.created_at);
    else if (k == "installed") {
      auto b = json::get_bool(x);
      if (!b) ok = std::unexpected(b.error()); else p.installed = *b;
    } else if (k == "use_count") {
      auto n = json::get_u32(x);
      if (!n) ok = std::unexpected(n.error()); else p.use_count = *n;
    } else {
      auto n = json::get_u64(x);
      if (!n) ok = std::unexpected(n.error()); else p.last_used_ts = *n;
    }
    if (!ok) return std::unexpected(ok.error());
  }
  // id, name, folder, preset_type, code and created_at are required.
  for (std::size_t i : {0u, 1u, 3u, 4u, 5u, 6u})
    if (!(seen & (1u << i))) return std::unexpected(json::missing_field(kFields[i]));
  return p;
}

}  // namespace

json::Res<std::vector<MyPreset>> presets_from_json(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error());
  for (auto& d : parsed->duplicates) {
    bool record_level = d.path.size() > 1 && d.path.find('/', 1) == std::string::npos;
    if (record_level &&
        std::find(std::begin(kFields), std::end(kFields), d.key) != std::end(kFields))
      return std::unexpected(json::duplicate_field(d.key));
  }
  if (!parsed->v.is_array()) return std::unexpected(json::invalid_type(parsed->v, "a sequence"));
  std::vector<MyPreset> out;
  for (auto& e : parsed->v.get_array()) {
    auto p = preset_from_json(e);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

void write_json(json::Writer& w, const MyPreset& p) {
  w.begin_object();
  w.key("id").str(p.id);
  w.key("name").str(p.name);
  w.key("description").str(p.description);
  w.key("folder").str(p.folder);
  w.key("preset_type").str(p.preset_type);
  w.key("code").str(p.code);
  w.key("created_at").str(p.created_at);
  w.key("installed").boolean(p.installed);
  w.key("use_count").u64(p.use_count);
  w.key("last_used_ts").u64(p.last_used_ts);
  w.end_object();
}

std::string presets_to_json(const std::vector<MyPreset>& list) {
  if (list.empty()) return "[]";
  std::string out = "[\n";
  auto member = [&](std::string_view k, const std::string& v, bool last) {
    out += "    ";
    json::escape_string(out, k);
    out += ": ";
    out += v;
    out += last ? "\n" : ",\n";
  };
  auto str = [](const std::string& s) {
    std::string q;
    json::escape_string(q, s);
    return q;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const MyPreset& p = list[i];
    out += "  {\n";
    member("id", str(p.id), false);
    member("name", str(p.name), false);
    member("description", str(p.description), false);
    member("folder", str(p.folder), false);
    member("preset_type", str(p.preset_type), false);
    member("code", str(p.code), false);
    member("created_at", str(p.created_at), false);
    member("installed", p.installed ? "true" : "false", false);
    member("use_count", std::to_string(p.use_count), false);
    member("last_used_ts", std::to_string(p.last_used_ts), true);
    out += i + 1 < list.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

std::expected<fs::path, std::string> my_presets_path() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(std::string("нет app_data_dir"));
  return *dir / "my_presets.json";
}

namespace {

std::vector<MyPreset> load_locked(const fs::path& file) {
  auto bytes = store::read(file);
  if (!bytes) {
    log::line(fmt::format("{}my_presets.json не прочитан: {}", kLogPrefix, bytes.error()));
    return {};
  }
  if (!*bytes) return {};
  auto list = presets_from_json(**bytes);
  if (!list) {
    store::keep_aside(file, kLogPrefix, list.error());
    return {};
  }
  return std::move(*list);
}

}  // namespace

std::vector<MyPreset> load_my_presets() {
  auto file = my_presets_path();
  if (!file) return {};
  std::lock_guard g(store::lock_for(*file));
  return load_locked(*file);
}

std::expected<void, std::string> save_my_presets(const std::vector<MyPreset>& list) {
  auto file = my_presets_path();
  if (!file) return std::unexpected(file.error());
  std::lock_guard g(store::lock_for(*file));
  return store::write_atomic(*file, presets_to_json(list));
}

std::expected<void, std::string> update_my_presets(
    const std::function<std::expected<void, std::string>(std::vector<MyPreset>&)>& change) {
  auto file = my_presets_path();
  if (!file) return std::unexpected(file.error());
  std::lock_guard g(store::lock_for(*file));
  auto list = load_locked(*file);
  if (auto c = change(list); !c) return c;
  return store::write_atomic(*file, presets_to_json(list));
}

// ---- the commands ----

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

std::string utc_date(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

namespace {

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
  MyPreset p;
  auto r = edit([&](std::vector<MyPreset>& l) {
    // Two saves within one millisecond would share an id, and later edits would hit the wrong
    // preset: the next free millisecond is taken instead.
    std::int64_t ms = now_ms();
    while (first_with_id(l, fmt::format("preset_{}", ms))) ++ms;
    p.id = fmt::format("preset_{}", ms);
    p.created_at = utc_date(now_ms() / 1000);
    p.name = name;
    p.description = description;
    p.folder = folder;
    p.preset_type = preset_type;
    p.code = code;
    l.push_back(p);
  });
  if (!r) return std::unexpected(r.error());
  return p.id;
}

Done update_my_preset(const std::string& id, const std::string& new_name,
                      const std::string& new_description, const std::string& new_folder,
                      const std::string& new_code, const std::string& new_type) {
  return edit([&](std::vector<MyPreset>& l) {
    if (MyPreset* p = first_with_id(l, id)) {
      p->name = new_name;
      p->description = new_description;
      p->folder = new_folder;
      if (!is_blank(new_code)) p->code = new_code;
      if (!is_blank(new_type)) p->preset_type = new_type;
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

Done delete_my_preset(const std::string& id) {
  return edit([&](std::vector<MyPreset>& l) {
    std::erase_if(l, [&](const MyPreset& p) { return p.id == id; });
  });
}

Done log_preset_use(const std::string& id) {
  return edit([&](std::vector<MyPreset>& l) {
    if (MyPreset* p = first_with_id(l, id)) {
      ++p->use_count;
      p->last_used_ts = static_cast<std::uint64_t>(now_ms() / 1000);
    }
  });
}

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
    if (std::ranges::count(c.preset_folders, name) == 0) c.preset_folders.push_back(name);
  });
}

Done delete_preset_folder(const std::string& name) {
  if (auto r = update_config_v([&](Config& c) { std::erase(c.preset_folders, name); }); !r)
    return r;
  return edit([&](std::vector<MyPreset>& l) {
    std::erase_if(l, [&](const MyPreset& p) { return p.folder == name; });
  });
}

}  // namespace tw::effects
