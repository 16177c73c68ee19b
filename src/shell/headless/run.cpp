#include "core/folders.h"
#include "core/log.h"
#include "shell/chosen_path.h"
#include "shell/headless/headless.h"
#include "shell/http_server.h"
#include "shell/page_port.h"
#include "shell/process.h"
#include "shell/stdio.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tw::shell {

namespace {
// Without a display there is no file chooser; a scenario may give the answer the user would
// pick ({"shell":"dialog","answer":"/path"}, a list, or null for a cancel). Used on the main
// thread only.
std::optional<json::value>& dialog_answer() {
  static std::optional<json::value> a;
  return a;
}
}  // namespace

void handle_shell_event(HeadlessApp& app, const Handlers& h, const json::object& ev) {
  std::string kind = json::text_of(ev, "shell");
  if (kind == "tray") {
    // A tray that was taken down gets no more clicks.
    if (!app.tray() || !h.tray_event) return;
    TrayEvent t;
    if (ev.contains("item")) {
      t.kind = "menu";
      t.id = json::text_of(ev, "item");
    } else {
      t.kind = "click";
      t.id = ev.contains("click") ? json::text_of(ev, "click") : "left";
    }
    h.tray_event(app, t);
  } else if (kind == "window") {
    auto w = app.headless_window(json::text_of(ev, "window"));
    if (!w) return;
    WindowEvent e{json::text_of(ev, "event"), ev};
    e.data.erase("shell");
    e.data.erase("window");
    e.data.erase("event");
    w->apply(e);
    if (h.window_event) h.window_event(app, *w, e);
  } else if (kind == "emit") {
    json::value payload = ev.contains("payload") ? ev.at("payload") : json::value(nullptr);
    std::string event = json::text_of(ev, "event");
    if (ev.contains("window")) {
      if (auto w = app.window(json::text_of(ev, "window"))) w->emit(event, payload);
    } else {
      app.emit_all(event, payload);
    }
  } else if (kind == "dialog") {
    dialog_answer() = ev.contains("answer") ? ev.at("answer") : json::value(nullptr);
  } else if (!h.shell_event || !h.shell_event(ev)) {
    log::line(fmt::format("shell: unknown shell event {}", json::write(ev)));
  }
}

int run_headless(Handlers h, const RunOptions& opts) {
  EventHub hub;
  HeadlessApp app(hub);

  // One instance per user: a second start hands its arguments over and ends here.
  auto instance = claim_instance(opts.argv,
      [&app, &h](SecondStart s) {
        app.post([&app, &h, s = std::move(s)]() mutable {
          if (h.second_instance) h.second_instance(app, std::move(s));
        });
      });
  if (instance.exit_code) return *instance.exit_code;

  set_app(&app);
  if (opts.stdio)
    hub.set_sink([](std::string_view event, const json::value& payload, const std::optional<std::string>& window) {
      stdio_emit(event, payload, window);
    }, [](std::string_view event, const std::string& payload, const std::optional<std::string>& window) {
      stdio_emit_text(event, payload, window);
    });

  // Set-up runs first on the main thread: nothing posted later can run before it.
  app.post([&app, &h, &opts] {
    if (h.setup) h.setup(app);
    app.install_tray(h.tray);
    if (opts.stdio) {
      std::thread([&app, &h] {
        int code = run_stdio([&app, &h](const json::object& ev) {
          // The next line is taken once the event has been handled, so a call written after
          // it sees what it did (calls run on this thread, events on the main one).
          auto done = std::make_shared<std::promise<void>>();
          auto handled = done->get_future();
          app.post([&app, &h, ev, done] {
            handle_shell_event(app, h, ev);
            done->set_value();
          });
          handled.wait_for(std::chrono::seconds(10));
        });
        // The end of input ends the loop after what is queued; once the tray's quit has taken
        // the tray down, the quit thread ends the process instead.
        app.post([&app, code] {
          if (app.tray()) app.quit_loop(code);
        });
      }).detach();
    }
  });

  ServerHooks hooks;
  hooks.has_window = [&app](std::string_view label) { return app.window(label) != nullptr; };
  hooks.call = [&app, &h](std::string name, json::value args, std::string window, cmd::ReplyFn reply) {
    app.post([&h, name = std::move(name), args = std::move(args), window = std::move(window),
              reply = std::move(reply)]() mutable {
      h.command(std::move(name), std::move(args), std::move(window), std::move(reply));
    });
  };
  hooks.shell_call = [&app](std::string op, json::object args, std::string window, cmd::ReplyFn reply) {
    app.post([&app, op = std::move(op), args = std::move(args), window, reply = std::move(reply)] {
      if (op == "app.version") return reply(true, json::string(kAppVersion));
      if (op.starts_with("window.")) {
        if (auto w = app.host_window(window_of_call(args, window)))
          return window_op(*w, std::string_view(op).substr(7), args, reply);
      }
      if (op == "dialog.open") {
        if (dialog_answer()) return reply(true, *dialog_answer());
        // The page asks for the path itself and has it checked here.
        return reply(false, json::string("no_dialog"));
      }
      if (op == "dialog.check") {
        auto p = check_chosen_path(json::text_of(args, "path"), json::flag_of(args, "directory"));
        return p ? reply(true, json::string(*p)) : reply(false, json::string(p.error()));
      }
      reply(false, json::string(fmt::format("shell: no such call {}", op)));
    });
  };
  HttpServer server(PageAssets::from_env(), hub, std::move(hooks), origin_of(vendor_base_url()));
  if (auto r = start_page_server(server, app_data_dir()); !r)
    log::panic(fmt::format("Критическая ошибка запуска headless: {}", r.error()));
  // The page's address with its token, for a browser: standard output only, never the log.
  std::string url = fmt::format("Tarnwick Corvel: {}\n", server.page_url());
  (void)!::write(STDOUT_FILENO, url.data(), url.size());

  // The loop's own end ends the process with its code; other threads are not waited for.
  exit_now(app.run());
}

}  // namespace tw::shell
