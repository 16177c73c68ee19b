#include "fonts/catalog.h"

#include "core/embedded.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/store.h"
#include "core/text.h"
#include "core/vendor.h"

#include <charconv>
#include <chrono>
#include <mutex>

namespace tw::fonts {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kRefreshGap = 12 * 3600;
constexpr std::size_t kMaxCatalogBytes = 64u << 20;

std::mutex& cache_lock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const json::value>& cache() {
  static std::shared_ptr<const json::value> c;
  return c;
}

store::Document<json::value> catalog_doc(const fs::path& dir) { return store::Document<json::value>(dir / "catalog.json"); }

// A downloaded catalogue is taken only with a non-empty family list and a newer version.
bool usable_newer(const json::value& doc, const json::value& than) {
  if (!doc.is_object()) return false;
  const auto* f = doc.get_object().if_contains("families");
  return f && f->is_array() && !f->get_array().empty() && fonts_catalog_newer(doc, than);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The digits of catalog.checked (blanks around them, one leading "+"); 0 for anything else.
std::uint64_t read_mark(const fs::path& file) {
  auto bytes = store::read(file, 64);
  if (!bytes || !*bytes) return 0;
  std::string_view t = text::trim(**bytes);
  if (t.starts_with('+')) t.remove_prefix(1);
  std::uint64_t v = 0;
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() ? v : 0;
}

}  // namespace

std::optional<fs::path> fonts_dir() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return *root / "fonts";
}

std::optional<fs::path> fonts_cache_dir() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return *root / "fonts_cache";
}

bool valid_family_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

const json::value& builtin_catalog() {
  static const json::value doc = [] {
    auto text = find_embedded(ui_embed::files, ui_embed::file_count, "data/fonts_catalog.json");
    auto v = text ? json::parse(*text) : std::unexpected(std::string("missing"));
    if (v && v->is_object()) return std::move(*v);
    return json::value(json::object{{"v", 0}, {"families", json::array()}});
  }();
  return doc;
}

bool fonts_catalog_newer(const json::value& a, const json::value& b) {
  const json::value* av = a.is_object() ? a.get_object().if_contains("v") : nullptr;
  if (!av) return false;
  const json::value* bv = b.is_object() ? b.get_object().if_contains("v") : nullptr;
  if (!bv) return true;
  if (av->is_number() && bv->is_number()) return av->to_number<double>() > bv->to_number<double>();
  if (av->is_string() && bv->is_string())
    return std::string_view(av->get_string()) > std::string_view(bv->get_string());
  return false;
}

std::shared_ptr<const json::value> load_fonts_catalog() {
  std::lock_guard g(cache_lock());
  if (cache()) return cache();
  const json::value& builtin = builtin_catalog();
  std::shared_ptr<const json::value> chosen;
  if (auto dir = fonts_dir()) {
    auto doc = catalog_doc(*dir).get();
    if (doc && *doc && usable_newer(**doc, builtin)) chosen = *doc;
  }
  if (!chosen) chosen = std::shared_ptr<const json::value>(&builtin, [](const json::value*) {});
  cache() = chosen;
  return chosen;
}

void reset_catalog_cache() {
  std::lock_guard g(cache_lock());
  cache().reset();
}

std::optional<json::object> find_font_family(std::string_view id) {
  auto doc = load_fonts_catalog();
  if (!doc->is_object()) return std::nullopt;
  const auto* fams = doc->get_object().if_contains("families");
  if (!fams || !fams->is_array()) return std::nullopt;
  for (const auto& f : fams->get_array()) {
    if (!f.is_object()) continue;
    const auto* fid = f.get_object().if_contains("id");
    if (fid && fid->is_string() && std::string_view(fid->get_string()) == id) return f.get_object();
  }
  return std::nullopt;
}

const http::Client& fonts_http_client() {
  static const http::Client c = [] {
    http::Settings s;
    s.user_agent = "TarnwickCorvel-Fonts";
    s.connect_timeout = 15s;
    s.timeout = 120s;
    s.idle_timeout = 30s;
    s.max_body = kMaxCatalogBytes;
    s.redirects = http::RedirectRule{.https_only = true, .hosts = {}};
    auto built = http::Client::build(s);
    return built ? std::move(*built) : http::Client::fallback(120s);
  }();
  return c;
}

json::value fonts_catalog_reply() {
  auto doc = load_fonts_catalog();
  json::value copy = *doc;
  if (copy.is_object())
    copy.get_object()["from"] = fonts_catalog_newer(*doc, builtin_catalog()) ? "site" : "builtin";
  return copy;
}

bool fonts_catalog_refresh() {
  auto dir = fonts_dir();
  if (!dir) return false;
  const fs::path mark = *dir / "catalog.checked";
  std::int64_t now = unix_now();
  if (now < 0) return false;
  // A mark in the future (a clock that was set back) counts as expired.
  std::uint64_t last = read_mark(mark);
  if (last <= static_cast<std::uint64_t>(now) && static_cast<std::uint64_t>(now) - last < kRefreshGap) return false;
  // The mark goes first: a failed download waits its 12 hours too.
  (void)store::write_atomic(mark, std::to_string(now));

  auto url = vendor::endpoint(vendor::kFontsCatalogPath);
  if (!url) return false;
  http::Request req;
  req.url = *url;
  req.timeout = 15s;
  auto r = fonts_http_client().send(req);
  if (!r || r->status < 200 || r->status > 299) return false;
  auto doc = json::parse(r->body);
  if (!doc || !usable_newer(*doc, *load_fonts_catalog())) return false;
  if (auto saved = catalog_doc(*dir).save(*doc); !saved) log::line("fonts: каталог не сохранился: " + saved.error());
  reset_catalog_cache();
  const json::value* v = doc->get_object().if_contains("v");
  log::line("fonts: каталог с сайта, v" + json::write(v ? *v : json::value(nullptr)));
  return true;
}

}  // namespace tw::fonts
