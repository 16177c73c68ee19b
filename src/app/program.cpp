#include "app/program.h"

#include "account/ping.h"
#include "account/reports.h"
#include "account/token.h"
#include "account/usage.h"
#include "bridge/install.h"
#include "commands/core_commands.h"
#include "commands/dispatch.h"
#include "core/desktop.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/store.h"
#include "effects/effects.h"
#include "engine/gpu.h"
#include "engine/modules.h"
#include "music/neighbours.h"
#include "feature_bodies.h"
#include "footage/footage.h"
#include "library/server_files.h"
#include "linkdl/runner.h"
#include "shell/headless/desktop.h"
#include "subs/jobs.h"
#include "update/install.h"
#include "windows/drag.h"
#include "windows/hooks.h"
#include "windows/shell_events.h"
#include "windows/shortcuts.h"
#include "windows/tray.h"

#include <fmt/format.h>

namespace tw::program {

void register_all_commands() {
  register_features();
  cmd::register_core_commands();
  // Features that answer each other's questions are joined here, not by including each other.
  music::set_gpu_probe([]() -> std::optional<json::value> {
    auto card = engine::gpu_probe_cached();
    if (!card) return std::nullopt;
    return json::value(card->to_json());
  });
  // The music engine is installed only when the generation tiers' archives are unpacked.
  music::set_generation_files_check(engine::generation_archives_installed);
  music::set_generation_manifest_check(
      [] { return engine::parse_modules_manifest(engine::builtin_gen_manifest(), "").has_value(); });
}

startup::Services services() {
  startup::Services s = startup::program_services();
  s.register_shortcuts = [](App&) { (void)windows::register_shortcuts(); };
  s.remove_template_folders = [](App&) { effects::remove_template_folders(); };
  s.save_footage = [] { footage::save_at_quit(); };
  s.stop_link_download = [] { linkdl::stop_child_at_quit(); };
  // The account and the telemetry. A token an older build stored in plain text is sealed by the
  // set-up, before the first answer. The quit's tracking ends the downloader's child itself,
  // first, on every call.
  s.enqueue_usage_event = [](std::string e, std::string p) { account::enqueue_usage_event(e, p); };
  s.spawn_error_report = account::spawn_error_report;
  s.machine_id = [] { return account::computer_id(); };
  s.seal_plain_token = account::seal_plain_stored_token;
  s.telemetry_ping_loop = account::telemetry_ping_loop;
  s.track_app_quit = [stop = s.stop_link_download](App&) { account::track_app_quit([&stop] { stop(); }); };
  // Announced here, before set-up starts the thread, so that no effect is built before the
  // start's clean-up of the editor's effect files has run.
  bridge::expect_start_cleanup();
  s.install_editor_integration = [](App& app) { bridge::install_editor_integration(app); };
  // The program's own folders to two levels (sections, cloud copies), each subtitle job's folder.
  s.remove_stale_temporaries = [](const std::filesystem::path& data_dir) {
    std::size_t n = store::remove_stale_temporaries(data_dir, 2);
    if (auto root = local_data_root()) n += store::remove_stale_temporaries(*root, 2);
    n += store::remove_stale_temporaries(subs::jobs_dir(), 1);
    if (n > 0) log::line(fmt::format("удалено временных файлов прерванной записи: {}", n));
  };
  return s;
}

namespace {

TrayEvent tray_event_of(const shell::TrayEvent& e) {
  TrayEvent t;
  if (e.kind == "menu") {
    t.kind = TrayEvent::MenuItem;
    t.item = e.id;
  } else {
    t.kind = e.id == "right" ? TrayEvent::RightClick : e.id == "double" ? TrayEvent::DoubleClick
                                                                        : TrayEvent::LeftClick;
  }
  return t;
}

// The hosts name window events by what happened; both the stdio words and the hosts' own
// drag-* names are understood.
WindowEvent window_event_of(const shell::WindowEvent& e) {
  WindowEvent w;
  const std::string& k = e.kind;
  w.kind = k == "close" || k == "close-requested"        ? WindowEvent::CloseRequested
           : k == "hover" || k == "drag-hover"           ? WindowEvent::FileHover
           : k == "drop" || k == "drag-drop"             ? WindowEvent::FileDrop
           : k == "cancel" || k == "drag-cancel"         ? WindowEvent::FileCancel
                                                         : WindowEvent::Other;
  if (auto* p = e.data.if_contains("paths"); p && p->is_array())
    for (auto& v : p->get_array())
      if (v.is_string()) w.paths.emplace_back(v.get_string());
  return w;
}

}  // namespace

shell::Handlers handlers(const startup::Services& services,
                         std::optional<std::filesystem::path> dir) {
  shell::Handlers h;
  h.setup = [services, dir](shell::HostApp& app) {
    // The tray's "quit" ends the program through the orderly quit thread.
    windows::set_quit_body([&app, services, dir] { startup::quit_app_thread(app, services, dir); });
    // The first tray-language call of the run gives downloaded library files their readable names.
    windows::set_named_copies_check([] { library::check_named_copies(); });
    // The window's own usage events ("window_open") join the page's in the usage queue.
    windows::set_usage_sink([](const std::string& e, const std::string& v) { account::enqueue_usage_event(e, v); });
    windows::build_tray();
    // An installer's start ends the program through the same quit step as the tray's quit.
    update::quit_tracking() = services.track_app_quit.get();
    startup::setup_app(app, services, dir);
  };
  h.second_instance = [](shell::HostApp& app, shell::SecondStart s) {
    windows::on_second_instance(app, s.args, s.cwd);
  };
  h.tray = shell::default_tray();
  h.tray_event = [](shell::HostApp& app, const shell::TrayEvent& e) {
    TrayEvent t = tray_event_of(e);
    // The host's own tray goes with the desktop's, so no later click reaches a quitting program.
    if (t.kind == TrayEvent::MenuItem && t.item == "quit") app.remove_tray();
    windows::on_tray_event(app, t);
  };
  h.window_event = [](shell::HostApp&, Window& w, const shell::WindowEvent& e) {
    (void)windows::on_window_event(w, window_event_of(e));
  };
  h.command = [](std::string name, json::value a, std::string window, cmd::ReplyFn reply) {
    cmd::invoke(name, std::move(a), std::move(window), std::move(reply));
  };
  // The headless desktop's own events first (its scenario, shortcut presses), then the windows
  // feature's (tray, second start, window events, drags).
  h.shell_event = [](const json::object& ev) {
    return shell::handle_desktop_event(ev) || windows::handle_shell_event(ev);
  };
  return h;
}

}  // namespace tw::program
