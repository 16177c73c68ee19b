#include "bridge/bridge.h"
#include "bridge/install.h"

#include "core/log.h"
#include "core/store.h"
#include "platform/editor_dirs.h"
#include "platform/platform.h"
#include "platform/safe_files.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>

namespace tw::bridge {

std::optional<fs::path> fusion_support_dir() { return platform::editor_fusion_dir(); }

std::expected<fs::path, std::string> davinci_bridge_dir() {
  auto f = fusion_support_dir();
  if (!f) return std::unexpected(std::string("нет папки DaVinci Resolve"));
  return *f / "Scripts" / "Utility" / "Tarnwick";
}

std::optional<fs::path> editor_data_dir() {
  auto f = fusion_support_dir();
  if (!f) return std::nullopt;
  return *f / "Tarnwick";
}

fs::path bridge_tmp_name(const fs::path& target) {
  std::string name = target.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) name += ".tw_tmp";
  else name = name.substr(0, dot + 1) + "tw_tmp";
  return target.parent_path() / name;
}

namespace {

// The path as a quoted text: in double quotes, backslashes and quotes escaped.
std::string quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// Whether `name` in `dir` is a plain file (not a link) holding exactly `bytes`.
bool holds_already(const platform::Folder& dir, std::string_view name, std::string_view bytes) {
  auto f = dir.open_file(name);
  if (!f) return false;
  auto st = f->stat();
  if (!st || st->size != bytes.size()) return false;
  std::string have(bytes.size(), '\0');
  std::size_t at = 0;
  while (at < have.size()) {
    auto n = f->read_at(have.data() + at, have.size() - at, at);
    if (!n || *n == 0) return false;
    at += *n;
  }
  return have == bytes;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::error_code put_bridge_file(const platform::Folder& dir, std::string_view name, std::string_view bytes) {
  auto part = dir.create_part(bridge_tmp_name(fs::path(name)).native());
  if (!part) return part.error();
  if (auto ec = part->write(bytes)) return ec;  // the part goes with it
  return part->commit(name);
}

std::error_code put_bridge_file(const fs::path& target, std::string_view bytes) {
  auto dir = platform::Folder::open(target.parent_path(), true);
  if (!dir) return dir.error();
  return put_bridge_file(*dir, target.filename().native(), bytes);
}

void write_bridge_file(const fs::path& target, std::string_view bytes) {
  auto dir = platform::Folder::open(target.parent_path(), true);
  const std::string name = target.filename().native();
  std::error_code ec = dir ? std::error_code{} : dir.error();
  if (!ec && holds_already(*dir, name, bytes)) return;
  if (!ec) ec = put_bridge_file(*dir, name, bytes);
  if (ec) log::line(fmt::format("davinci: не записать {}: {}", quoted(target), platform::os_error_text(ec.value())));
}

std::uint64_t unix_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

std::uint64_t unix_millis() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  return d.count() < 0 ? 0
                       : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string next_bridge_key() {
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t now = unix_millis(), prev = last.load();
  std::uint64_t key;
  do {
    key = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, key));
  return fmt::format("{}", key);
}

namespace {

// The heartbeat's age test from one read; none when the file cannot be read or parsed, and
// `missing` set when there is no such file at all.
std::optional<bool> heartbeat_read(const fs::path& dir, std::uint64_t max_age, bool* missing = nullptr) {
  auto text = store::read(dir / "heartbeat.txt");
  if (missing) *missing = text && !*text;
  std::optional<std::uint64_t> t;
  if (text && *text) t = parse_unsigned(**text);
  if (!t) return std::nullopt;
  std::uint64_t now = unix_secs();
  std::uint64_t age = *t > now ? 0 : now - *t;
  return age <= max_age;
}

}  // namespace

bool bridge_heartbeat_fresh(const fs::path& dir, std::uint64_t max_age) {
  for (int attempt = 1;; ++attempt) {
    if (auto fresh = heartbeat_read(dir, max_age)) return *fresh;
    if (attempt == 3) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
}

bool bridge_heartbeat_fresh_now(const fs::path& dir, std::uint64_t max_age) {
  // The bridge rewrites the file in place: a read that met it emptied for the next time is
  // read again at once.
  for (int attempt = 1;; ++attempt) {
    bool missing = false;
    if (auto fresh = heartbeat_read(dir, max_age, &missing)) return *fresh;
    if (missing || attempt == 3) return false;
  }
}

bool is_resolve_running() { return platform::process_running("resolve").value_or(true); }

namespace {

// A folder that holds nothing but `only`; false when it cannot be listed.
bool holds_only(const fs::path& dir, const fs::path& only) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return false;
  bool seen = false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->path() != only) return false;
    seen = true;
  }
  return seen;
}

}  // namespace

bool is_davinci_present() {
  auto d = platform::editor_presence_dir();
  if (!d) return false;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*d, ec))) return false;
  // Here the editor's plugin folder lies inside its data folder, and every start of the program
  // puts its plugin there, editor or not: a data folder that holds only the plugin folder, with
  // only this program's plugin in it, was made by the program.
  auto wi = platform::editor_wi_plugins_dir();
  return !(wi && holds_only(*d, *wi) && holds_only(*wi, *wi / std::string(kPluginId)));
}

bool davinci_bridge_alive() {
  auto dir = davinci_bridge_dir();
  if (!dir) return false;
  if (!bridge_heartbeat_fresh(*dir, 5)) return false;
  return is_resolve_running();
}

}  // namespace tw::bridge
