#include "linkdl/probe_cache.h"

#include "core/text.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "linkdl/base.h"
#include "linkdl/formats.h"
#include "linkdl/links.h"
#include "linkdl/runner.h"
#include "linkdl/tools.h"
#include "platform/platform.h"

#include <chrono>
#include <mutex>

namespace tw::linkdl {

namespace {

using Clock = std::chrono::steady_clock;

struct Browser {
  const char* name;
  bool in_config;    // under the configuration folder, else the home folder
  const char* sub;
};
// The order they are tried in, and where each keeps its profiles here.
constexpr Browser kBrowsers[] = {
    {"firefox", false, ".mozilla/firefox"},
    {"edge", true, "microsoft-edge"},
    {"brave", true, "BraveSoftware/Brave-Browser"},
    {"opera", true, "opera"},
    {"vivaldi", true, "vivaldi"},
    {"chrome", true, "google-chrome"},
};

bool known_browser(std::string_view name) {
  for (const auto& b : kBrowsers)
    if (name == b.name) return true;
  return false;
}

}  // namespace

void drop_unknown_browsers(CookieChoices& c) { std::erase_if(c, [](const auto& e) { return !known_browser(e.second); }); }

namespace {

std::mutex g_choices_mu;

fs::path choices_file() { return linkdl_base_dir() / "cookies_from.json"; }

// The choices under their lock, loaded from the file once.
CookieChoices& choices_locked() {
  static CookieChoices* c = nullptr;
  if (!c) c = new CookieChoices(store::Document<CookieChoices>(choices_file()).load().value_or(CookieChoices{}));
  return *c;
}

void remember_browser(const std::string& link, const std::string& browser) {
  std::lock_guard g(g_choices_mu);
  CookieChoices& c = choices_locked();
  c[site_key(link)] = browser;
  (void)store::Document<CookieChoices>(choices_file()).save(c);
}

// One run of the downloader with the dump request; at most two attempts (the second only when
// the first failed unknowingly and an update of the downloader came in).
std::expected<json::value, LdFailure> run_probe(const std::string& link, const std::optional<std::string>& job,
                                                const std::optional<std::string>& browser) {
  for (int attempt = 0;; ++attempt) {
    auto cmd = downloader_command();
    if (browser) cmd.args.insert(cmd.args.end(), {"--cookies-from-browser", *browser});
    cmd.args.insert(cmd.args.end(), {"-J", "--flat-playlist", "--no-progress", "--", link});
    ProbeRun run;
    run.started = Clock::now();
    auto r = spawn_with_line_reader(job, false, std::move(cmd),
                                    [&](const LineEvent& e) { return probe_run_line(run, e, Clock::now()); });
    if (!r) return std::unexpected(LdFailure{r.error(), "no_tools"});
    if (r->canceled) return std::unexpected(LdFailure{"", "canceled"});
    if (r->stop) return std::unexpected(LdFailure{run.detail, *r->stop});
    if (r->exit_code == 0u) {
      if (auto v = json::parse(text::trim_white_space(run.out)); v) {
        if (!v->is_object()) return *v;
        if (json::text_view_of(*v, "_type") == "playlist") return std::unexpected(LdFailure{"", "playlist"});
        std::string st = json::text_of(*v, "live_status");
        if (json::flag_of(*v, "is_live") || st == "is_live" || st == "is_upcoming")
          return std::unexpected(LdFailure{st, "live"});
        return *v;
      }
    }
    std::string cls = classify_downloader_error(r->lines);
    if (cls == "unknown" && attempt == 0 && update_ytdlp(false)) continue;
    return std::unexpected(LdFailure{last_error_line(r->lines), cls});
  }
}

}  // namespace

std::optional<std::string> probe_run_line(ProbeRun& run, const LineEvent& e, std::chrono::steady_clock::time_point now) {
  if (e.kind == LineEvent::Out) {
    run.out.append(e.text);
    run.out += '\n';
    if (run.out.size() > kMaxProbeDump) {
      run.detail = "описание ссылки больше 32 МБ";
      run.out.clear();
      run.out.shrink_to_fit();
      return "unknown";
    }
  }
  if (now - run.started > run.limit) {
    run.detail = "разбор не ответил за 2 мин";
    return "network";
  }
  return std::nullopt;
}

std::optional<json::value> read_cached_info(const std::string& key) {
  auto bytes = store::read(check_cache_path(key));
  if (!bytes || !*bytes) return std::nullopt;
  auto v = json::parse(**bytes);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

std::string probed_link(const json::value& info) {
  for (const char* k : {"original_url", "webpage_url"})
    if (auto v = json::text_of(info, k); !v.empty()) return v;
  return "";
}

std::expected<json::value, LdFailure> probe_again(const std::string& key, const std::string& link) {
  std::error_code ec;
  fs::remove(check_cache_path(key), ec);
  return pick_browser_cookies(key, link, std::nullopt);
}

std::vector<std::string> installed_browsers() {
  std::vector<std::string> out;
  const fs::path home = platform::home_dir(), config = platform::config_home();
  for (const auto& b : kBrowsers) {
    std::error_code ec;
    if (fs::exists((b.in_config ? config : home) / b.sub, ec)) out.emplace_back(b.name);
  }
  return out;
}

std::optional<std::string> remembered_browser(const std::string& link) {
  std::lock_guard g(g_choices_mu);
  const CookieChoices& c = choices_locked();
  auto it = c.find(site_key(link));
  if (it == c.end()) return std::nullopt;
  return it->second;
}

bool is_fresh_probe(const fs::path& file) {
  std::error_code ec;
  auto t = fs::last_write_time(file, ec);
  if (ec) return false;
  auto now = fs::file_time_type::clock::now();
  if (t > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - t).count() < kProbeFreshSeconds;
}

std::expected<json::value, LdFailure> pick_browser_cookies(const std::string& key, const std::string& link,
                                                           const std::optional<std::string>& job) {
  const fs::path file = check_cache_path(key);
  if (is_fresh_probe(file)) {
    if (auto bytes = store::read(file); bytes && *bytes)
      if (auto v = json::parse(**bytes)) return *v;
  }
  const auto remembered = remembered_browser(link);
  auto got = run_probe(link, job, remembered);
  if (!got && (got.error().cls == "bot" || got.error().cls == "age" || got.error().cls == "login")) {
    const LdFailure first = got.error();
    for (const auto& b : installed_browsers()) {
      if (b == remembered) continue;
      auto again = run_probe(link, job, b);
      if (again) {
        remember_browser(link, b);
        log::line("linkdl: " + site_key(link) + " — вход из браузера " + b);
        got = std::move(again);
        break;
      }
      if (again.error().cls == "canceled") return again;
    }
    if (!got) return std::unexpected(first);
  }
  if (!got) return got;
  // The dump may carry cookies of the browser: the file is the user's alone.
  (void)store::write_atomic(file, json::write(*got), 0600);
  return got;
}

}  // namespace tw::linkdl
