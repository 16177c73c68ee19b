#include "app/startup.h"

#include "core/app.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/store.h"
#include "platform/process.h"
#include "platform/platform.h"
#include "shell/process.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace tw::startup {

namespace fs = std::filesystem;

namespace {
using namespace std::chrono_literals;
// The longest the first ping waits for the program's first answer, and how long after it.
constexpr auto kPingHold = 1s;
constexpr auto kAfterFirstReply = 250ms;
std::once_flag g_start_once;
std::optional<std::chrono::steady_clock::time_point> g_start;

void spawn(const Services& s, std::function<void()> body) {
  if (s.spawn) return s.spawn(std::move(body));
  std::thread(std::move(body)).detach();
}

// A panic line of an earlier run, reported once.
void report_earlier_panic(const Services& s, const fs::path& dir) {
  Config c = load_config();
  if (!c.telemetry_enabled) return;
  fs::path file = dir / "app.log";
  auto line = log::find_last_panic_line(file);
  if (!line) {
    file = dir / "app.log.old";
    line = log::find_last_panic_line(file);
  }
  if (!line || *line == c.last_panic_reported) return;
  // Without the telemetry feature nothing is sent, so the line stays unreported for a later build.
  if (!s.spawn_error_report) return;
  // A file that cannot be read now (or is no longer UTF-8) gives an empty tail.
  std::string tail = log_tail(log::read_log_text(file).value_or(std::string()));
  s.spawn_error_report(s.machine_id ? s.machine_id() : std::string(), kAppVersion, *line, std::move(tail));
  (void)update_config_v([&](Config& cfg) { cfg.last_panic_reported = *line; });
}

// The version record and the start events.
void record_version(const Services& s, bool config_existed) {
  Config c = load_config();
  const std::string version = kAppVersion;
  bool first = !config_existed && !c.usage_seen;
  std::string previous = c.last_run_version;
  if (!c.usage_seen || previous != version)
    (void)update_config_v([&](Config& cfg) {
      cfg.usage_seen = true;
      cfg.last_run_version = version;
    });
  if (!s.enqueue_usage_event) return;
  s.enqueue_usage_event("app_open", first ? "first" : "");
  if (!previous.empty() && previous != version) s.enqueue_usage_event("app_updated", previous + ">" + version);
}
}  // namespace

Services program_services() {
  Services s;
  // Added by the features as they are built into the program:
  //   install_editor_integration   editor bridge
  //   spawn_error_report, enqueue_usage_event, telemetry_ping_loop, track_app_quit, machine_id
  //                                account, sync and telemetry
  //   register_shortcuts           windows, tray and shortcuts
  //   remove_template_folders      effects and presets
  return s;
}

bool has_autostart(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (a == "--autostart") return true;
  return false;
}

double clamp_zoom(double z) {
  if (!std::isfinite(z)) return 1.0;
  return std::clamp(z, kZoomMin, kZoomMax);
}

std::string log_tail(std::string_view text, std::size_t keep) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view l = text.substr(start, end - start);
    if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::size_t from = lines.size() > keep ? lines.size() - keep : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

std::optional<std::chrono::steady_clock::time_point> app_start_instant() {
  // Set before any thread that reads it is started.
  return g_start;
}

void setup_app(App& app, const Services& s, std::optional<fs::path> data_dir) {
  // In this order: the folder, and whether config.json was there before (a first start); the
  // folder made, the log rotated, its path set, the panic hook and the banner; the stored zoom;
  // a plain token of an earlier build sealed; the marker of a running program; the clean-up of temporary files and the editor integration
  // on threads of their own; an earlier run's panic reported before the version is recorded;
  // the start instant and the ping thread; the timer thread; the global shortcuts last.
  fs::path dir = data_dir.value_or(".");
  std::error_code ec;
  bool config_existed = fs::exists(fs::symlink_status(dir / "config.json", ec));
  // The folder is the user's alone: it holds the token, the log and the one-instance guard.
  (void)make_private_dir(dir);
  log::rotate(dir);
  log::set_path(dir / "app.log");
  log::install_panic_hook();
  log::line(fmt::format("=== Tarnwick Corvel v{} запущен ===", kAppVersion));
  // The stored page zoom; the host carries the request out on its main thread.
  double zoom = clamp_zoom(load_config().ui_zoom);
  if (std::abs(zoom - 1.0) > 0.001)
    if (auto w = app.window("main")) w->set_zoom(zoom);
  // Before any command is answered, so that a program quit right after its first answer leaves
  // no token in the clear.
  if (s.seal_plain_token) s.seal_plain_token();
  // The marker of a running program. Nothing reads it back, so it is not synced.
  (void)platform::write_private_file(dir / ".running", std::to_string(shell::process_id()));
  if (s.remove_stale_temporaries) spawn(s, [f = s.remove_stale_temporaries, dir] { f(dir); });
  if (s.install_editor_integration) spawn(s, [&app, f = s.install_editor_integration] { f(app); });
  report_earlier_panic(s, dir);
  record_version(s, config_existed);
  // The start instant is set before the ping thread that reads it starts.
  std::call_once(g_start_once, [] { g_start = std::chrono::steady_clock::now(); });
  // The ping (and with it the HTTP library, some thirty shared objects) starts a moment after
  // the first call has been answered, or after a second without one, so that loading it holds
  // up neither the first answer nor those the page asks for right after it.
  if (s.telemetry_ping_loop)
    spawn(s, [&app, f = s.telemetry_ping_loop, t = *g_start] {
      if (wait_first_reply(kPingHold)) std::this_thread::sleep_for(kAfterFirstReply);
      f(app, t);
    });
  spawn(s, [] { timer_tick_loop(); });
  if (s.register_shortcuts) s.register_shortcuts(app);
}

void timer_tick_loop() {
  for (;;) shell::timer_pass();
}

void quit_app_thread(App& app, const Services& s, std::optional<fs::path> dir) {
  // The quit's tracking ends the downloader's child itself; without it, the child is ended here.
  if (s.track_app_quit) s.track_app_quit(app);
  else if (s.stop_link_download) s.stop_link_download();
  if (dir) {
    std::error_code ec;
    fs::remove(*dir / ".running", ec);
  }
  if (s.remove_template_folders) s.remove_template_folders(app);
  if (s.save_footage) s.save_footage();
  // Children end with the program, and so do whatever they started in their groups.
  platform::end_all_processes();
  app.exit(0);
}

}  // namespace tw::startup
