#include "store/install.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/vendor.h"
#include "core/zip_api.h"
#include "store/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

namespace tw::plugins {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReadChunk = 1u << 20;

std::string system_text(int err) { return paths::format_error_text(std::error_code(err, std::system_category())); }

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

std::expected<std::string, std::string> download_archive(const std::string& url, const http::RedirectRule& rule) {
  auto client = TW_TRY(download_client(rule));
  http::Request req;
  req.url = url;
  long status = 0;
  bool too_large = false;
  std::string body;
  auto r = client.stream(
      req,
      [&](const http::Response& head) {
        status = head.status;
        if (status < 200 || status > 299) return false;
        const std::size_t len = announced_length(head);
        if (len > kMaxArchiveBytes) return !(too_large = true);
        body.reserve(len);
        return true;
      },
      [&](std::string_view bytes) {
        if (bytes.size() > kMaxArchiveBytes - body.size()) return !(too_large = true);
        body.append(bytes);
        return true;
      });
  if (status != 0 && (status < 200 || status > 299))
    return std::unexpected(fmt::format("Не удалось скачать архив (HTTP {})", http::status_text(status)));
  if (too_large) return std::unexpected(fmt::format("the answer is larger than {} bytes", kMaxArchiveBytes));
  if (!r) return std::unexpected(std::move(r.error().message));
  return body;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes go to a name of the program's own beside the target: the editor loads only names that
// end in ".drfx", and a failure removes it.
fs::path part_name(const fs::path& dir) {
  static std::atomic<unsigned> next{0};
  return dir / fmt::format(".tw_bundle.{}.part", next++);
}

// One bundle read out, waiting beside its place (and beside its cache copy's).
struct Staged {
  std::string name;
  fs::path part;
  std::optional<fs::path> cache_part;
};

// What has not been moved into place is removed again.
struct Staging {
  std::vector<Staged> items;
  ~Staging() {
    std::error_code ec;
    for (const auto& s : items) {
      fs::remove(s.part, ec);
      if (s.cache_part) fs::remove(*s.cache_part, ec);
    }
  }
};

// Closes a written file; false when its last bytes could not be written.
bool close_written(File& f) {
  std::FILE* raw = f.release();
  return std::fclose(raw) == 0;
}

// Reads one bundle entry out into a part file beside the Templates folder's and, while the cache
// keeps up, one beside the cache's.
std::expected<Staged, std::string> stage_bundle(zip_file_t* entry, const std::string& name, const fs::path& templates,
                                                const std::optional<fs::path>& cache, Staging& staging) {
  Staged s{.name = name, .part = part_name(templates), .cache_part = std::nullopt};
  File out(std::fopen(s.part.c_str(), "wb"));
  if (!out) return std::unexpected(write_failure(name, system_text(errno)));
  // Registered at once, so a failure below removes the part files.
  staging.items.push_back(s);
  Staged& held = staging.items.back();
  File copy;
  if (cache) {
    held.cache_part = part_name(*cache);
    copy.reset(std::fopen(held.cache_part->c_str(), "wb"));
  }
  auto drop_copy = [&] {
    copy.reset();
    std::error_code ec;
    if (held.cache_part) fs::remove(*held.cache_part, ec);
    held.cache_part.reset();
  };
  if (!copy) drop_copy();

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
    const auto n = static_cast<std::size_t>(got);
    if (std::fwrite(buf.get(), 1, n, out.get()) != n) return std::unexpected(write_failure(name, system_text(errno)));
    if (copy && std::fwrite(buf.get(), 1, n, copy.get()) != n) drop_copy();
  }
  if (!close_written(out)) return std::unexpected(write_failure(name, system_text(errno)));
  if (copy && !close_written(copy)) drop_copy();
  return held;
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
  if (!opened) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return std::unexpected("Не удалось открыть архив: " + why);
  }
  zip_error_fini(&err);
  std::unique_ptr<zip_t, ZipCloser> z(opened);

  std::optional<fs::path> cache = cache_dir;
  if (cache) {
    std::error_code ec;
    fs::create_directories(*cache, ec);
    if (ec) cache.reset();
  }

  Staging staging;
  std::vector<Staged> read;
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto at = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(z.get(), at, 0));
    if (!entry) return std::unexpected(std::string(zip_strerror(z.get())));
    const char* raw = zip_get_name(z.get(), at, 0);
    auto name = raw ? bundle_name(raw) : std::nullopt;
    if (!name) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.get(), at, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kMaxBundleBytes)
      return std::unexpected("Слишком большой файл в архиве: " + *name);
    read.push_back(TW_TRY(stage_bundle(entry.get(), *name, templates, cache, staging)));
  }
  if (read.empty()) return std::unexpected(std::string("В архиве не найден файл .drfx"));

  // Every entry has been read: the bundles go into place, in the archive's order (a later one of
  // the same name over an earlier one).
  std::vector<std::string> names;
  for (const auto& s : read) {
    std::error_code ec;
    fs::rename(s.part, templates / s.name, ec);
    if (ec) {
      std::error_code rm;
      for (const auto& placed : names) fs::remove(templates / placed, rm);
      return std::unexpected(write_failure(s.name, paths::format_error_text(ec)));
    }
    names.push_back(s.name);
  }
  // A cache copy that cannot take its place is only missed (its part goes with the staging).
  for (const auto& s : read) {
    std::error_code ec;
    if (s.cache_part) fs::rename(*s.cache_part, *cache / s.name, ec);
  }
  for (const auto& name : names) log::line("Установлен плагин .drfx: " + name);
  return names;
}

std::expected<void, std::string> install_plugin_from_url(std::int64_t id, const std::string& version,
                                                         const std::string& archive_url) {
  const http::RedirectRule rule = archive_rule();
  if (!rule.allows(archive_url)) return std::unexpected(std::string("Неверная ссылка на архив плагина"));
  const std::string body = TW_TRY(download_archive(archive_url, rule));
  if (auto refusal = archive_format_refusal(body)) return std::unexpected(std::move(*refusal));
  auto templates = templates_dir();
  if (!templates) return std::unexpected(std::string("Не удалось определить папку DaVinci (APPDATA)."));
  std::error_code ec;
  fs::create_directories(*templates, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));

  std::lock_guard g(bundles_lock());
  std::optional<fs::path> cache;
  if (auto app = app_data_dir()) cache = plugin_cache_dir(*app, id);
  auto names = TW_TRY(place_bundles(body, *templates, cache));
  auto saved = update_installed_plugins([&](Registry& r) {
    r[id_key(id)] = InstalledPluginInfo{.version = version, .enabled = true, .drfx_files = std::move(names)};
  });
  if (!saved) log::line("installed_plugins.json не записан: " + saved.error());
  return {};
}

}  // namespace tw::plugins
