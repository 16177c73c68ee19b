/*
 * Connects the page's command names to the functions that carry them out. Most bodies are built by
 * four helpers: on_window and on_app find their target at each call and reply a fallback without
 * it, while get_config and set_config read or change the stored configuration. The other bodies
 * are written out because they need no window, or do something else when there is none. Arguments
 * are read from Args by name, so the names in quotes are a contract with the page.
 * register_windows_commands has to run before these commands can be called.
 */
#include "windows/commands.h"

#include "commands/registry.h"
#include "core/config.h"
#include "core/events.h"
#include "platform/autostart.h"
#include "windows/drag.h"
#include "windows/open.h"
#include "windows/shortcuts.h"
#include "windows/show.h"
#include "windows/tray.h"

namespace tw {
namespace {

using cmd::Args;
using cmd::Result;

// The reply of commands that have nothing to tell but success.
const json::value kNull = nullptr;

// A body that acts on the calling window; without one (no application, an unknown label) it
// does nothing and replies `fallback`.
template <class F>
cmd::Body on_window(F f, json::value fallback = nullptr) {
  // The function and the fallback are captured by value because the body outlives the
  // registration. The application and window are looked up at each call, so a command bound before
  // either exists works once they do.
  return [f, fallback](const Args& a) -> Result {
    App* ap = app();
    auto w = ap ? ap->window(a.window()) : nullptr;
    if (!w) return fallback;
    return f(*w, a);
  };
}

// The same for bodies that need the application but no particular window.
template <class F>
cmd::Body on_app(F f, json::value fallback = nullptr) {
  return [f, fallback](const Args& a) -> Result {
    App* ap = app();
    if (!ap) return fallback;
    return f(*ap, a);
  };
}

// The "open-failed" event to the calling window, whenever the failure comes.
windows::OpenFailed tell_window(const Args& a) {
  // Keeps the label, not the window: the failure may come after the command has replied. The
  // window is looked up again then, and if it is gone the event is dropped.
  return [label = a.window()](const windows::OpenFailure& f) {
    App* ap = app();
    auto w = ap ? ap->window(label) : nullptr;
    if (!w) return;
    json::object p{{"target", f.target}, {"what", f.what}};
    // The key is present only when true, so the page has to read its absence as false.
    if (f.missing) p["missing"] = true;
    w->emit(events::kOpenFailed, std::move(p));
  };
}

// Turns a result without a value into a reply: success becomes null, a failure keeps its text.
Result from(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return kNull;
}

// A setter of one configuration key: load, change, save; a failed save is the reply's error.
template <class F>
cmd::Body set_config(F change) {
  return [change](const Args& a) -> Result {
    // The change is made inside update_config_v, on the configuration it hands over, so a setter
    // touches its own key and leaves the others as they are.
    return from(update_config_v([&](Config& c) { change(c, a); }));
  };
}

template <class F>
cmd::Body get_config(F get) {
  // The configuration is loaded at each call, so the reply reflects what is stored now and no copy
  // here can go stale.
  return [get](const Args&) -> Result { return json::value(get(load_config())); };
}

}  // namespace

void register_windows_commands() {
  using namespace tw::windows;

  // Shortcuts.
  cmd::bind("get_current_shortcut", get_config([](const Config& c) { return json::string(c.shortcut); }));
  cmd::bind("get_quick_shortcut", get_config([](const Config& c) { return json::string(c.quick_shortcut); }));
  // The first argument picks the shortcut: false for the main one, true for the quick one. A
  // failure's text goes back to the page.
  cmd::bind("update_shortcut", [](const Args& a) { return from(update_shortcut(false, a.str("shortcutStr"))); });
  cmd::bind("update_quick_shortcut", [](const Args& a) { return from(update_shortcut(true, a.str("shortcutStr"))); });
  cmd::bind("hotkey_failures", [](const Args&) -> Result { return failures_json(hotkey_failures()); });

  // Showing and placing.
  cmd::bind("show_at_mouse", on_window([](Window& w, const Args& a) -> Result {
    show_at_mouse(w, a.opt_bool("center"));
    return kNull;
  }));
  cmd::bind("quick_hide", on_app([](App& ap, const Args&) -> Result {
    quick_hide(ap);
    return kNull;
  }));
  cmd::bind("quick_expand", on_app([](App& ap, const Args&) -> Result {
    quick_expand(ap);
    return kNull;
  }));
  // The fallback is false rather than null, so the page gets a boolean even without an
  // application.
  cmd::bind("quick_is_front", on_app([](App& ap, const Args&) -> Result { return quick_is_front(ap); }, false));
  cmd::bind("get_work_area", [](const Args& a) -> Result {
    App* ap = app();
    auto w = ap ? ap->window(a.window()) : nullptr;
    // Not built with on_window, because the reply without a window is worked out at the call:
    // work_area_of with empty arguments still yields numbers, and the page gets an array either
    // way.
    std::vector<std::int32_t> r = w ? get_work_area(*w) : work_area_of({}, {});
    json::array out(r.begin(), r.end());
    return out;
  });
  cmd::bind("cursor_in_window", on_window([](Window& w, const Args&) -> Result { return cursor_in_window(w); }));
  cmd::bind("remember_window_size", on_window([](Window& w, const Args&) -> Result {
    return from(remember_window_size(w));
  }));
  cmd::bind("get_center_on_screen", get_config([](const Config& c) { return c.center_on_screen; }));
  cmd::bind("set_center_on_screen", set_config([](Config& c, const Args& a) { c.center_on_screen = a.boolean("enabled"); }));
  cmd::bind("set_window_transparent", on_window([](Window& w, const Args& a) -> Result {
    set_window_transparent(w, a.boolean("transparent"));
    return kNull;
  }));

  // Tray.
  cmd::bind("set_tray_lang", [](const Args& a) -> Result {
    set_tray_lang(a.str("lang"));
    return kNull;
  });

  // Dock, zoom, flags, autostart.
  cmd::bind("get_dock_edge", get_config([](const Config& c) { return json::string(c.dock_edge); }));
  cmd::bind("set_dock_edge", set_config([](Config& c, const Args& a) {
    // Anything but "bottom" is stored as "left", so "top" or an empty text also gives "left" and
    // no third value reaches the configuration from here.
    c.dock_edge = a.str("edge") == "bottom" ? "bottom" : "left";
  }));
  cmd::bind("set_dock_mode", set_config([](Config& c, const Args& a) { c.dock_mode = a.boolean("enabled"); }));
  cmd::bind("get_dock_autohide", get_config([](const Config& c) { return c.dock_autohide; }));
  cmd::bind("set_dock_autohide", set_config([](Config& c, const Args& a) { c.dock_autohide = a.boolean("enabled"); }));
  cmd::bind("get_dock_to_resolve", get_config([](const Config& c) { return c.dock_to_resolve; }));
  cmd::bind("set_dock_to_resolve", set_config([](Config& c, const Args& a) { c.dock_to_resolve = a.boolean("enabled"); }));
  // Offsets and size go back to 0 in one change, so a single save covers all four.
  cmd::bind("reset_dock_calibration", set_config([](Config& c, const Args&) {
    c.dock_off_x = c.dock_off_y = 0;
    c.dock_w = c.dock_h = 0;
  }));
  cmd::bind("get_onboarding_done", get_config([](const Config& c) { return c.onboarding_done; }));
  cmd::bind("set_onboarding_done", set_config([](Config& c, const Args& a) { c.onboarding_done = a.boolean("done"); }));
  cmd::bind("get_ui_flag", [](const Args& a) -> Result {
    Config c = load_config();
    auto it = c.ui_flags.find(a.str("key"));
    // Looked up with find, so an unknown key adds nothing to the map. A flag never set and one set
    // to false both reply false.
    return it != c.ui_flags.end() && it->second;
  });
  // Creates the flag if it is new and overwrites it otherwise.
  cmd::bind("set_ui_flag", set_config([](Config& c, const Args& a) { c.ui_flags[a.str("key")] = a.boolean("value"); }));
  cmd::bind("get_ui_zoom", [](const Args&) -> Result { return get_ui_zoom(); });
  cmd::bind("set_ui_zoom", [](const Args& a) -> Result {
    std::expected<double, std::string> z;
    // With an application running, set_ui_zoom does the work; without one the zoom is only put
    // through stored_zoom and saved.
    if (App* ap = app()) {
      z = set_ui_zoom(*ap, a.f64("zoom"));
    } else {
      z = stored_zoom(a.f64("zoom"));
      if (auto saved = update_config_v([&](Config& c) { c.ui_zoom = *z; }); !saved)
        z = std::unexpected(saved.error());
    }
    if (!z) return std::unexpected(z.error());
    // Replies the resulting zoom, which need not be the number the page sent.
    return *z;
  });
  cmd::bind("get_autostart", [](const Args&) -> Result { return platform::autostart_enabled(); });
  cmd::bind("set_autostart", [](const Args& a) -> Result {
    // Only the chosen function is called; its error, if any, becomes the reply.
    return from(a.boolean("enabled") ? platform::enable_autostart() : platform::disable_autostart());
  });

  // Drops, drags, clipboard.
  cmd::bind("confirm_drag", [](const Args&) -> Result {
    confirm_drag();
    return kNull;
  });
  cmd::bind("cancel_drag", [](const Args&) -> Result {
    cancel_drag();
    return kNull;
  });
  cmd::bind("clipboard_files", [](const Args&) -> Result {
    json::array out;
    for (auto& f : clipboard_files()) out.emplace_back(f);
    return out;
  });

  // Opening. What the desktop could not open is told to the window that asked.
  cmd::bind("open_folder", [](const Args& a) { return from(open_folder(a.str("path"), tell_window(a))); });
  cmd::bind("reveal_in_explorer", [](const Args& a) -> Result {
    // Replies null in any case, so the page learns of a failure only through the event.
    reveal_in_explorer(a.str("path"), tell_window(a));
    return kNull;
  });
  cmd::bind("open_url", [](const Args& a) -> Result {
    open_url(a.str("url"), tell_window(a));
    return kNull;
  });
}

}  // namespace tw
