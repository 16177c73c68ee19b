#include "subs/create.h"

#include "core/paths.h"
#include "core/try.h"
#include "subs/jobs.h"
#include "subs/pipeline.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace tw::subs {

namespace {

constexpr std::array<std::string_view, 14> kMediaExtensions = {
    "mp4", "mov", "m4v", "mkv", "avi", "mxf", "wav", "mp3", "m4a", "aac", "ogg", "webm", "flac", "opus"};

constexpr std::string_view kDefaultName = "Ролик";

// The reuse check, the name choice and the first save happen as one step, so two creations never
// pick one folder.
std::mutex& creation_lock() {
  static std::mutex m;
  return m;
}

std::optional<std::string> existing_job_for(const std::string& key) {
  std::error_code ec;
  fs::directory_iterator it(jobs_dir(), ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    json::object pj = load_project_json(it->path());
    auto media = pj.find("media");
    if (media == pj.end() || !media->value().is_string()) continue;
    if (canonical_media_key(std::string(media->value().get_string())) != key) continue;
    if (json::text_of(pj, "state") == "error") continue;
    std::string name = paths::string_from_lossy(it->path().filename());
    if (paths::sanitize_file_name(name)) return name;
  }
  return std::nullopt;
}

bool taken(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

std::string canonical_media_key(std::string_view path) {
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return {};
  return paths::lower_full(paths::string_from_lossy(c));
}

std::string media_job_base_name(std::string_view media) {
  fs::path p{std::string(media)};
  if (!p.has_filename()) return std::string(kDefaultName);
  std::u32string u = paths::to_scalars(paths::string_from_lossy(p.stem()));
  for (char32_t& c : u)
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos)
      c = U' ';
  // White space off both ends, then the full stops at the end, then the cut: a cut that ends in
  // a space or a full stop makes a name the id rules refuse.
  std::size_t b = 0;
  while (b < u.size() && paths::is_white_space(u[b])) ++b;
  u.erase(0, b);
  while (!u.empty() && paths::is_white_space(u.back())) u.pop_back();
  while (!u.empty() && u.back() == U'.') u.pop_back();
  if (u.size() > 80) u.resize(80);
  if (u.empty()) return std::string(kDefaultName);
  return paths::from_scalars(u);
}

std::expected<std::string, std::string> create_subs_project(const std::string& media,
                                                            const std::optional<std::string>& recipe,
                                                            bool run) {
  std::error_code ec;
  if (!fs::is_regular_file(media, ec)) return std::unexpected(std::string("no_media"));
  std::string ext = paths::path_extension_lower(media);
  if (std::find(kMediaExtensions.begin(), kMediaExtensions.end(), ext) == kMediaExtensions.end())
    return std::unexpected(std::string("bad_media"));

  std::string id;
  {
    std::lock_guard g(creation_lock());
    if (auto existing = existing_job_for(canonical_media_key(media))) return *existing;
    std::string base = media_job_base_name(media);
    id = base;
    for (std::uint64_t n = 2; taken(jobs_dir() / id); ++n) id = base + " (" + std::to_string(n) + ")";
    if (!paths::sanitize_file_name(id)) return std::unexpected(std::string("bad_name"));
    fs::path dir = jobs_dir() / id;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(paths::format_error_text(ec));
    json::object pj;
    pj["media"] = json::string(media);
    pj["name"] = json::string(id);
    pj["created"] = unix_now();
    pj["recipe"] = json::string(recipe.value_or(""));
    pj["state"] = run ? "queue" : "new";
    TW_TRY(save_project_json(dir, pj));
  }
  if (run) {
    TW_TRY(spawn_subs_job_thread(id, RunMode::full, recipe));
  }
  return id;
}

}  // namespace tw::subs
