#include "store/install.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/vendor.h"
#include "core/zip_api.h"
#include "store/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

namespace tw::plugins {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReadChunk = 1u << 20;

std::string write_failure(std::string_view name, const std::string& why) {
  return fmt::format("Не удалось записать {}: {}", name, why);
}

// The announced length when it is a plain decimal number, else 0.
std::size_t announced_length(const http::Response& head) {
  auto v = head.header("Content-Length");
  std::size_t n = 0;
  if (!v || v->empty()) return 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  return ec == std::errc() && end == v->data() + v->size() ? n : 0;
}

// A client of the download's limits, carrying the rule whatever else it gets.
std::expected<http::Client, std::string> download_client(const http::RedirectRule& rule) {
  http::Settings s{.user_agent = http::kUserAgent, .connect_timeout = 5s, .timeout = 120s};
  s.idle_timeout = 30s;  // a server that stops sending is given up long before the whole limit
  s.receive_buffer = 256u << 10;
  s.redirects = rule;
  if (auto c = http::Client::build(s)) return c;
  http::Settings plain;
  plain.timeout = 30s;
  plain.redirects = rule;
  return http::Client::build(std::move(plain));
}

// The archive, streamed into a part file of the user's private folder: nothing of it is held in
// memory, and whatever way the download ends the part goes with its holder.
std::expected<platform::PartFile, std::string> download_archive(const std::string& url, const http::RedirectRule& rule) {
  auto client = TW_TRY(download_client(rule));
  http::Request req;
  req.url = url;
  long status = 0;
  bool too_large = false;
  std::string write_error;
  std::optional<platform::PartFile> part;
  std::uint64_t got = 0;
  auto r = client.stream(
      req,
      [&](const http::Response& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        if (announced_length(head) > kMaxArchiveBytes) return !(too_large = true);
        auto dir = platform::private_work_folder("downloads");
        if (!dir) {
          write_error = dir.error();
          return false;
        }
        auto p = dir->create_part("plugin.zip", 0600);
        if (!p) {
          write_error = paths::format_error_text(p.error());
          return false;
        }
        part.emplace(std::move(*p));
        return true;
      },
      [&](std::string_view bytes) {
        if (bytes.size() > kMaxArchiveBytes - got) return !(too_large = true);
        if (auto ec = part->write(bytes)) {
          write_error = paths::format_error_text(ec);
          return false;
        }
        got += bytes.size();
        return true;
      });
  if (status != 0 && (status < 200 || status > 299))
    return std::unexpected(fmt::format("Не удалось скачать архив (HTTP {})", http::status_text(status)));
  if (too_large) return std::unexpected(std::string("Слишком большой архив плагина (больше 1 ГБ)"));
  if (!write_error.empty()) return std::unexpected(std::move(write_error));
  if (!r) return std::unexpected(std::move(r.error().message));
  if (!part) return std::unexpected(std::string("no answer"));
  return std::move(*part);
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// One bundle read out, waiting beside its place (and beside its cache copy's) under a name of
// its own, closed, so that an archive of any number of bundles holds no descriptor for each; a
// part that is not moved into place goes with it.
struct Staged {
  std::string name;
  platform::WaitingPart part;
  std::optional<platform::WaitingPart> cache_part;
};

// Reads one bundle entry out into a part file of the Templates folder and, while the cache keeps
// up, one of the cache's.
std::expected<Staged, std::string> stage_bundle(zip_file_t* entry, const std::string& name,
                                                const platform::Folder& templates,
                                                const std::optional<platform::Folder>& cache) {
  auto part = templates.create_part(name);
  if (!part) return std::unexpected(write_failure(name, paths::format_error_text(part.error())));
  std::optional<platform::PartFile> cache_part;
  if (cache)
    if (auto c = cache->create_part(name)) cache_part.emplace(std::move(*c));

  std::unique_ptr<char[]> buf(new char[kReadChunk]);
  std::uint64_t total = 0;
  for (;;) {
    // At most one byte more than the limit is read.
    const std::uint64_t room = kMaxBundleBytes + 1 - total;
    const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(kReadChunk, room));
    zip_int64_t got = zip_fread(entry, buf.get(), want);
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(entry)));
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > kMaxBundleBytes) return std::unexpected("Слишком большой файл в архиве: " + name);
    const std::string_view chunk(buf.get(), static_cast<std::size_t>(got));
    if (auto ec = part->write(chunk)) return std::unexpected(write_failure(name, paths::format_error_text(ec)));
    if (cache_part && cache_part->write(chunk)) cache_part.reset();  // the cache only goes without
  }
  auto waiting = part->set_aside(templates);
  if (!waiting) return std::unexpected(write_failure(name, paths::format_error_text(waiting.error())));
  Staged s{.name = name, .part = std::move(*waiting), .cache_part = std::nullopt};
  if (cache_part)
    if (auto c = cache_part->set_aside(*cache)) s.cache_part.emplace(std::move(*c));
  return s;
}

// Places the bundles of an open archive (see place_bundles).
std::expected<std::vector<std::string>, std::string> place_from(zip_t* z, const fs::path& templates_dir,
                                                                const std::optional<fs::path>& cache_dir) {
  auto templates = platform::Folder::open(templates_dir, true);
  if (!templates) return std::unexpected(paths::format_error_text(templates.error()));
  std::optional<platform::Folder> cache;
  if (cache_dir) {
    std::error_code ec;
    fs::create_directories(*cache_dir, ec);
    if (auto c = platform::Folder::open(*cache_dir); !ec && c) cache.emplace(std::move(*c));
  }

  std::vector<Staged> read;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto at = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(z, at, 0));
    if (!entry) return std::unexpected(std::string(zip_strerror(z)));
    const char* raw = zip_get_name(z, at, 0);
    auto name = raw ? bundle_name(raw) : std::nullopt;
    if (!name) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, at, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kMaxBundleBytes)
      return std::unexpected("Слишком большой файл в архиве: " + *name);
    read.push_back(TW_TRY(stage_bundle(entry.get(), *name, *templates, cache)));
  }
  if (read.empty()) return std::unexpected(std::string("В архиве не найден файл .drfx"));

  // Every entry has been read: the bundles go into place, in the archive's order (a later one of
  // the same name over an earlier one); a link of that name is replaced, never followed.
  std::vector<std::string> names;
  for (auto& s : read) {
    if (auto ec = s.part.commit(s.name)) {
      for (const auto& placed : names) (void)templates->remove(placed);
      return std::unexpected(write_failure(s.name, paths::format_error_text(ec)));
    }
    names.push_back(s.name);
  }
  (void)templates->sync();
  // A cache copy that cannot take its place is only missed.
  for (auto& s : read)
    if (s.cache_part) (void)s.cache_part->commit(s.name);
  if (cache) (void)cache->sync();
  for (const auto& name : names) log::line("Установлен плагин .drfx: " + name);
  return names;
}

}  // namespace

http::RedirectRule archive_rule() {
  return http::RedirectRule{.https_only = true, .hosts = {vendor::domain()}, .subdomains = true};
}

std::optional<std::string> archive_format_refusal(std::string_view body) {
  if (body.size() < 4) return std::string("Пустой или повреждённый архив");
  if (body.starts_with("Rar!"))
    return std::string(
        "Архив в формате RAR не поддерживается. Пересохраните его как ZIP (в WinRAR при создании выберите формат ZIP "
        "— имя файла менять не нужно).");
  if (!body.starts_with("PK")) return std::string("Неизвестный формат архива (ожидался ZIP).");
  return std::nullopt;
}

std::optional<std::string> bundle_name(std::string_view entry) {
  if (entry.empty() || entry.back() == '/' || entry.back() == '\\') return std::nullopt;
  const auto slash = entry.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
  if (!is_drfx_name(name) || !paths::sanitize_file_name(name)) return std::nullopt;
  return name;
}

std::expected<std::vector<std::string>, std::string> place_bundles(std::string_view archive, const fs::path& templates,
                                                                   const std::optional<fs::path>& cache_dir) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* opened = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (src && !opened) zip_source_free(src);
  std::string why = opened ? std::string() : std::string(zip_error_strerror(&err));
  zip_error_fini(&err);
  if (!opened) return std::unexpected("Не удалось открыть архив: " + why);
  Zip z(opened);
  return place_from(z.get(), templates, cache_dir);
}

std::expected<std::vector<std::string>, std::string> place_bundles(const platform::PartFile& archive,
                                                                   const fs::path& templates,
                                                                   const std::optional<fs::path>& cache_dir) {
  // Read from its own folder, the user's alone.
  int code = 0;
  zip_t* opened = zip_open(archive.path().c_str(), ZIP_RDONLY, &code);
  if (!opened) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return std::unexpected("Не удалось открыть архив: " + why);
  }
  Zip z(opened);
  return place_from(z.get(), templates, cache_dir);
}

std::expected<void, std::string> install_plugin_from_url(std::int64_t id, const std::string& version,
                                                         const std::string& archive_url) {
  const http::RedirectRule rule = archive_rule();
  if (!rule.allows(archive_url)) return std::unexpected(std::string("Неверная ссылка на архив плагина"));
  const platform::PartFile archive = TW_TRY(download_archive(archive_url, rule));
  char head[4] = {};
  auto got = archive.read_at(head, sizeof head, 0);
  if (!got) return std::unexpected(paths::format_error_text(got.error()));
  if (auto refusal = archive_format_refusal(std::string_view(head, *got))) return std::unexpected(std::move(*refusal));
  auto templates = templates_dir();
  if (!templates) return std::unexpected(std::string("Не удалось определить папку DaVinci (APPDATA)."));
  std::error_code ec;
  fs::create_directories(*templates, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));

  std::lock_guard g(bundles_lock());
  std::optional<fs::path> cache;
  if (auto app = app_data_dir()) cache = plugin_cache_dir(*app, id);
  auto names = TW_TRY(place_bundles(archive, *templates, cache));
  auto saved = update_installed_plugins([&](Registry& r) {
    r[id_key(id)] = InstalledPluginInfo{.version = version, .enabled = true, .drfx_files = std::move(names)};
  });
  if (!saved) log::line("installed_plugins.json не записан: " + saved.error());
  return {};
}

}  // namespace tw::plugins
