#include "core/folders.h"
#include "core/log.h"
#include "shell/gtk/gtk_host.h"
#include "shell/gtk/host.h"
#include "shell/gtk/main_loop.h"
#include "shell/http_server.h"
#include "shell/page_port.h"
#include "shell/process.h"
#include "shell/stdio.h"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace tw::shell {

bool open_desktop() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  // The X calls of this host need the X backend of GDK.
  gdk_set_allowed_backends("x11");
  if (gtk_init_check(nullptr, nullptr)) return true;
  log::line(fmt::format("gtk: the display {} does not answer; the headless host runs instead", name));
  return false;
}

namespace {

// The native open-file dialog: {title, multiple, directory, defaultPath, filters:[{name,
// extensions:[…]}]}. Replies the chosen path, a list of them with `multiple`, or null when the
// user cancelled.
void open_dialog(gtk::GtkHost& host, const std::string& window, const json::object& opts, cmd::ReplyFn reply) {
  bool directory = json::flag_of(opts, "directory"), multiple = json::flag_of(opts, "multiple");
  std::string title = json::text_of(opts, "title");
  auto w = host.gtk_window(window);
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), w ? GTK_WINDOW(w->widget()) : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  // Modal to its window: while it is shown, the window takes no input (an Enter there would
  // press the page's button again and open another).
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (auto p = json::text_of(opts, "defaultPath"); !p.empty()) {
    if (std::filesystem::is_directory(p))
      gtk_file_chooser_set_current_folder(fc, p.c_str());
    else
      gtk_file_chooser_set_filename(fc, p.c_str());
  }
  if (auto* fl = opts.if_contains("filters"); fl && fl->is_array()) {
    for (const auto& f : fl->as_array()) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, json::text_of(f.as_object(), "name").c_str());
      if (auto* ex = f.as_object().if_contains("extensions"); ex && ex->is_array())
        for (const auto& e : ex->as_array())
          if (e.is_string()) gtk_file_filter_add_pattern(filter, fmt::format("*.{}", std::string(e.as_string())).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  auto* held = new cmd::ReplyFn([inner = std::move(reply), window](bool ok, cmd::Reply r) {
    gtk::trace("dialog answered " + window);
    inner(ok, std::move(r));
  });
  g_object_set_data_full(G_OBJECT(dlg), "tw-reply", held, [](gpointer p) { delete static_cast<cmd::ReplyFn*>(p); });
  g_object_set_data(G_OBJECT(dlg), "tw-multiple", GINT_TO_POINTER(multiple));
  g_signal_connect(dlg, "response", gtk::to_cb(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* r = static_cast<cmd::ReplyFn*>(g_object_get_data(G_OBJECT(d), "tw-reply"));
                     bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "tw-multiple"));
                     json::value out = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       json::array chosen;
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         chosen.emplace_back(static_cast<const char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (many)
                         out = std::move(chosen);
                       else if (!chosen.empty())
                         out = chosen[0];
                     }
                     (*r)(true, std::move(out));
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  gtk::trace("dialog shown " + window);
}

// A shell event of the stdio transport in this host: the tray's items and clicks, and events
// to the pages, as the headless host takes them.
void stdio_shell_event(gtk::GtkHost& host, const Handlers& h, const json::object& ev) {
  std::string kind = json::text_of(ev, "shell");
  if (kind == "tray") {
    if (!host.tray() || !h.tray_event) return;
    if (ev.contains("item"))
      h.tray_event(host, TrayEvent{"menu", json::text_of(ev, "item")});
    else
      h.tray_event(host, TrayEvent{"click", ev.contains("click") ? json::text_of(ev, "click") : "left"});
  } else if (kind == "emit") {
    json::value payload = ev.contains("payload") ? ev.at("payload") : json::value(nullptr);
    if (ev.contains("window")) {
      if (auto w = host.window(json::text_of(ev, "window"))) w->emit(json::text_of(ev, "event"), payload);
    } else {
      host.emit_all(json::text_of(ev, "event"), payload);
    }
  } else {
    log::line(fmt::format("gtk: shell event not taken by this host: {}", kind));
  }
}

}  // namespace

int run_gtk(Handlers h, const RunOptions& opts) {
  // One instance per user, decided before anything of GTK starts.
  gtk::GtkHost* host_ptr = nullptr;
  auto instance = claim_instance(opts.argv,
      [&host_ptr, &h](SecondStart s) {
        gtk::post_main([&host_ptr, &h, s = std::move(s)]() mutable {
          if (host_ptr && h.second_instance) h.second_instance(*host_ptr, std::move(s));
        });
      });
  if (instance.exit_code) return *instance.exit_code;

  gtk::claim_main_thread();
  auto x = gtk::X11Link::open();
  if (!x) log::panic(fmt::format("Критическая ошибка запуска gtk: {}", x.error()));

  EventHub hub;
  gtk::GtkHost host(hub, h, std::move(*x));
  host_ptr = &host;
  set_app(&host);
  set_desktop(&host);
  if (opts.stdio)
    hub.set_sink([](std::string_view event, const json::value& payload, const std::optional<std::string>& window) {
      stdio_emit(event, payload, window);
    });

  ServerHooks hooks;
  hooks.has_window = [&host](std::string_view label) { return host.window(label) != nullptr; };
  hooks.call = [&h](std::string name, json::value args, std::string window, cmd::ReplyFn reply) {
    reply = [inner = std::move(reply), what = fmt::format("{} {}", window, name)](bool ok, cmd::Reply r) {
      gtk::trace(fmt::format("call {} {}", what, ok ? "ok" : "err"));
      inner(ok, std::move(r));
    };
    gtk::post_main([&h, name = std::move(name), args = std::move(args), window = std::move(window),
                    reply = std::move(reply)]() mutable {
      h.command(std::move(name), std::move(args), std::move(window), std::move(reply));
    });
  };
  hooks.shell_call = [&host](std::string op, json::object args, std::string window, cmd::ReplyFn reply) {
    gtk::post_main([&host, op = std::move(op), args = std::move(args), window, reply = std::move(reply)] {
      if (op == "app.version") return reply(true, json::string(kAppVersion));
      if (op.starts_with("window.")) {
        if (auto w = host.host_window(window_of_call(args, window)))
          return window_op(*w, std::string_view(op).substr(7), args, reply);
      }
      if (op == "dialog.open") return open_dialog(host, window, args, reply);
      reply(false, json::string(fmt::format("shell: no such call {}", op)));
    });
  };
  HttpServer server(PageAssets::from_env(), hub, std::move(hooks), origin_of(vendor_base_url()));
  if (auto r = start_page_server(server, app_data_dir()); !r)
    log::panic(fmt::format("Критическая ошибка запуска gtk: {}", r.error()));

  // The windows exist, hidden, before set-up runs; their pages load once the loop turns, and
  // no call of theirs is answered before set-up has returned (both run on this thread).
  host.create_windows(server.origin(), server.token());
  if (h.setup) h.setup(host);
  host.install_tray(h.tray);
  if (opts.stdio) {
    std::thread([&host, &h] {
      int code = run_stdio([&host, &h](const json::object& ev) {
        // The next line is taken once the event has been handled, so a call written after it
        // sees what it did.
        gtk::call_main<bool>([&host, &h, ev] {
          stdio_shell_event(host, h, ev);
          return true;
        }, std::chrono::seconds(10));
      });
      host.quit_loop(code);
    }).detach();
  }

  gtk_main();
  exit_now(host.exit_code());
}

}  // namespace tw::shell
