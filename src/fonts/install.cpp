#include "fonts/install.h"

#include "bridge/bridge.h"
#include "bridge/task.h"
#include "core/log.h"
#include "core/store.h"
#include "core/tasks.h"
#include "core/text.h"
#include "fonts/catalog.h"
#include "fonts/download.h"
#include "fonts/state.h"
#include "platform/fonts.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>

namespace tw::fonts {

namespace {

// Families whose installation runs now; a second one of the same family is refused.
struct Installing {
  std::mutex lock;
  std::set<std::string, std::less<>> ids;
};
Installing& installing() {
  static Installing i;
  return i;
}

struct Claim {
  std::string id;
  ~Claim() {
    std::lock_guard g(installing().lock);
    installing().ids.erase(id);
  }
};

struct FileAtHand {
  std::string name;   // local file name
  std::string style;
  std::string bytes;
};

// The name the font registry of other systems would give the face ("Open Sans Bold (TrueType)"),
// kept in installed.json as it is there.
std::string face_value_name(std::string_view family, std::string_view style, std::string_view file) {
  std::string kind = text::lower_ascii(file).ends_with(".otf") ? "OpenType" : "TrueType";
  std::string raw = fmt::format("{} {} ({})", family, style, kind);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out += raw[i];
    if (raw[i] == ' ' && i + 1 < raw.size() && raw[i + 1] == ' ') ++i;
  }
  return out;
}

bool same_bytes(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size != bytes.size()) return false;
  auto have = store::read(file, bytes.size() + 1);
  return have && *have && **have == bytes;
}

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// fc-cache over the user fonts folder, off the caller's way: fontconfig's readers notice the
// folder's change by themselves and scan it, the cache only spares them that. One run at a time;
// a request during a run gets one more run after it, which sees every change made so far.
struct Refresh {
  std::mutex lock;
  bool running = false;
  bool again = false;
};
Refresh& refresh() {
  static Refresh r;
  return r;
}

void refresh_fontconfig() {
  auto& r = refresh();
  {
    std::lock_guard g(r.lock);
    if (r.running) {
      r.again = true;
      return;
    }
    r.running = true;
  }
  tasks::spawn("fc-cache", [&r] {
    for (;;) {
      if (auto ok = platform::register_user_fonts(); !ok) log::line("fonts: fc-cache: " + ok.error());
      std::lock_guard g(r.lock);
      if (!r.again) {
        r.running = false;
        return;
      }
      r.again = false;
    }
  });
}

// Whether a file at hand loads as a font; "bad_file" (with a log line naming the file and why)
// when it does not, so that nothing of its family is placed.
std::expected<void, std::string> check_font_file(std::string_view id, const std::string& name, std::string_view bytes) {
  if (auto ok = platform::check_font_bytes(bytes); !ok) {
    log::line(fmt::format("fonts: {} {} — bad_file: {}", id, name, ok.error()));
    return std::unexpected(std::string("bad_file"));
  }
  return {};
}

// Hands the installed files to the user's editor, whose process was found running a moment
// ago; whether its bridge took them. A bridge that is not there costs one read of its
// heartbeat, not the driver's waits for a slow write.
bool tell_editor(json::array paths) {
  return bridge::davinci_bridge_run_now("fonts", json::object{{"fonts", std::move(paths)}}).has_value();
}

// The step under fonts_lock: files into the user fonts folder, fontconfig told, the entry saved.
// A write that fails ends the step there; what was installed before it is recorded all the
// same, so that a removal can take it back.
std::expected<json::value, std::string> install_font_files(const fs::path& dir, std::string_view id,
                                                            const std::vector<FileAtHand>& files,
                                                            std::string_view face_family, std::string_view name) {
  // fc-cache starts once the step is over, so that it does not share the machine with it.
  struct RefreshAfter {
    bool due = false;
    ~RefreshAfter() {
      if (due) refresh_fontconfig();
    }
  } refresh_after;
  // Whether the editor runs, asked beside the writes below rather than after them: the process
  // table of a desktop takes milliseconds to read.
  auto editor = std::make_shared<std::promise<bool>>();
  std::future<bool> editor_running = editor->get_future();
  tasks::spawn("editor check", [editor] { editor->set_value(bridge::is_resolve_running()); });
  std::lock_guard g(fonts_lock());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  json::object map = read_installed_fonts();
  std::set<std::string> recorded;
  if (const auto* e = map.if_contains(id); e && e->is_object())
    if (const auto* fl = e->get_object().if_contains("files"); fl && fl->is_array())
      for (const auto& f : fl->get_array())
        if (f.is_object()) recorded.insert(text::lower_ascii(json::text_view_of(f.get_object(), "path")));

  // Where each file goes, and the writes of those whose bytes are not in place yet: all written
  // at once below, so that their flushes overlap. A target an earlier file of this family takes
  // counts as holding that file's bytes.
  std::vector<fs::path> targets;
  std::vector<std::pair<fs::path, std::string_view>> writes;
  std::vector<std::size_t> write_of;  // for each file, how many writes come before it or with it
  auto planned = [&](const fs::path& p) {
    return std::find_if(writes.begin(), writes.end(), [&](const auto& w) { return w.first == p; });
  };
  auto holds = [&](const fs::path& p, std::string_view bytes) {
    auto w = planned(p);
    return w != writes.end() ? w->second == bytes : same_bytes(p, bytes);
  };
  for (const auto& f : files) {
    fs::path target = dir / f.name;
    const bool there = planned(target) != writes.end() || fs::is_regular_file(target, ec);
    if (there && !recorded.contains(text::lower_ascii(target.string())) && !holds(target, f.bytes))
      target = dir / ("Tarnwick-" + f.name);  // another program's file of that name stays
    if (!holds(target, f.bytes)) writes.emplace_back(target, f.bytes);
    write_of.push_back(writes.size());
    targets.push_back(std::move(target));
  }
  const auto put = store::write_atomic_all(writes);
  json::array done;
  std::optional<std::string> failed = put.error;
  for (std::size_t i = 0; i < files.size() && write_of[i] <= put.placed; ++i)
    done.push_back(json::object{{"path", targets[i].string()}, {"reg", face_value_name(face_family, files[i].style, files[i].name)}});
  refresh_after.due = !done.empty();
  if (failed && done.empty()) return std::unexpected(*failed);
  const std::size_t count = done.size();
  json::array paths;
  for (const auto& d : done) paths.push_back(d.get_object().at("path"));
  map[id] = json::object{{"name", name}, {"at", unix_now()}, {"files", std::move(done)}};
  write_installed_fonts(map);
  if (failed) {
    log::line(fmt::format("fonts: {} поставлен не весь ({} файл.) — {}", id, count, *failed));
    return std::unexpected(*failed);
  }
  log::line(fmt::format("fonts: поставлен {} ({} файл.)", id, count));

  const bool running = editor_running.get();
  const bool live = running && tell_editor(std::move(paths));
  return json::object{{"ok", true}, {"files", count}, {"resolve_running", running && !live}, {"resolve_live", live}};
}

}  // namespace

std::expected<json::value, std::string> install_font_family(std::string_view id, const Progress& progress) {
  if (!valid_family_id(id)) return std::unexpected(std::string("bad_id"));
  auto fam = find_font_family(id);
  if (!fam) return std::unexpected(std::string("no_font"));
  if (const auto* inst = fam->if_contains("install"); inst && inst->is_bool() && !inst->get_bool())
    return std::unexpected(std::string("no_install"));
  {
    std::lock_guard g(installing().lock);
    if (!installing().ids.emplace(id).second) return std::unexpected(std::string("busy"));
  }
  Claim claim{std::string(id)};
  const fs::path dir = platform::user_fonts_dir();
  if (dir.empty()) return std::unexpected(std::string("no_dir"));
  const std::string name(json::text_view_of(*fam, "name"));
  std::string face_family(json::text_view_of(*fam, "font_family"));
  if (text::trim_white_space(face_family).empty()) face_family = name;
  const auto* list = fam->if_contains("files");
  if (!list || !list->is_array() || list->get_array().empty()) return std::unexpected(std::string("no_files"));
  const auto& records = list->get_array();
  const std::size_t total = records.size();
  auto tell = [&](std::size_t done, bool end) {
    json::object p{{"id", id}, {"done", done}, {"total", total}};
    if (end) p["end"] = true;
    if (progress) progress(p);
  };
  tell(0, false);

  const auto cache = fonts_cache_dir();
  std::vector<FileAtHand> files;
  for (std::size_t i = 0; i < total; ++i) {
    const json::value& rec = records[i];
    auto local = record_local_name(name, rec);
    if (!local) return std::unexpected(std::string("bad_url"));
    std::string_view sha = json::text_view_of(rec, "sha256");
    std::optional<std::string> bytes;
    // A face a preview fetched already, while it still matches the catalogue.
    if (cache)
      if (auto have = store::read(*cache / (std::string(id) + "-" + *local), kMaxFontBytes); have && *have)
        if (check_font_sha256(**have, sha)) bytes = std::move(**have);
    if (!bytes) {
      auto got = download_font_file(rec);
      if (!got) {
        log::line(fmt::format("fonts: {} {} — {}", id, *local, got.error()));
        return std::unexpected(got.error());
      }
      bytes = std::move(*got);
    }
    if (auto font = check_font_file(id, *local, *bytes); !font) return std::unexpected(font.error());
    files.push_back({*local, std::string(json::text_view_of(rec, "style")), std::move(*bytes)});
    tell(i + 1, false);
  }
  auto r = install_font_files(dir, id, files, face_family, name);
  tell(total, true);
  return r;
}

std::expected<json::value, std::string> remove_font_family(std::string_view id) {
  std::lock_guard g(fonts_lock());
  json::object map = read_installed_fonts();
  auto it = map.find(id);
  if (it == map.end() || id.starts_with("_")) return std::unexpected(std::string("not_mine"));
  json::value entry = it->value();
  map.erase(it);
  const fs::path dir = platform::user_fonts_dir();
  json::array locked;
  const auto* files = entry.is_object() ? entry.get_object().if_contains("files") : nullptr;
  for (const auto& f : files && files->is_array() ? files->get_array() : json::array()) {
    std::string_view p = json::text_view_of(f, "path");
    fs::path path{std::string(p)};
    std::error_code ec;
    // Only the program's own files, directly in the user fonts folder, are deleted.
    if (p.empty() || !directly_in(path, dir) || !fs::is_regular_file(path, ec)) continue;
    if (!fs::remove(path, ec) || ec) locked.emplace_back(p);
  }
  refresh_fontconfig();
  if (!locked.empty()) {
    json::array pending;
    if (const auto* old = map.if_contains("_pending"); old && old->is_array()) pending = old->get_array();
    for (auto& l : locked) pending.push_back(l);
    map["_pending"] = std::move(pending);
  }
  write_installed_fonts(map);
  log::line(fmt::format("fonts: удалён {} (занято файлов: {})", id, locked.size()));
  return json::object{{"ok", true}, {"locked", locked.size()}, {"resolve_running", bridge::is_resolve_running()}};
}

}  // namespace tw::fonts
