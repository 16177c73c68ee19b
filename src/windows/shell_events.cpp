/*
 * Translates JSON shell events into calls on the tray, window and drag handlers, chosen by the
 * "shell" field. The result only says whether the kind belongs here: an event whose application or
 * window does not exist is dropped and still counts as handled.
 */
#include "windows/shell_events.h"

#include "core/app.h"
#include "core/log.h"
#include "windows/drag.h"
#include "windows/tray.h"

namespace tw::windows {
namespace {

std::vector<std::string> texts_of(const json::object& o, std::string_view key) {
  // A missing key and a value that is no string list both give an empty list.
  if (auto* v = o.if_contains(key))
    if (auto l = json::get_string_list(*v)) return *l;
  return {};
}

}  // namespace

bool handle_shell_event(const json::object& ev) {
  const std::string kind = json::text_of(ev, "shell");
  App* a = app();

  if (kind == "tray") {
    if (!a) return true;
    TrayEvent e;
    const std::string click = json::text_of(ev, "click");
    // An item wins over a click; a click other than "right" or "double" keeps the kind a new
    // TrayEvent starts with.
    if (ev.contains("item")) {
      e.kind = TrayEvent::MenuItem;
      e.item = json::text_of(ev, "item");
    } else if (click == "right") {
      e.kind = TrayEvent::RightClick;
    } else if (click == "double") {
      e.kind = TrayEvent::DoubleClick;
    }
    on_tray_event(*a, e);
    return true;
  }
  if (kind == "second_instance") {
    if (a) on_second_instance(*a, texts_of(ev, "args"), json::text_of(ev, "cwd"));
    return true;
  }
  if (kind == "window") {
    auto w = a ? a->window(json::text_of(ev, "window")) : nullptr;
    if (!w) return true;
    const std::string what = json::text_of(ev, "event");
    WindowEvent e;
    // An unknown event name is still passed on, as Other.
    e.kind = what == "close"   ? WindowEvent::CloseRequested
             : what == "hover" ? WindowEvent::FileHover
             : what == "drop"  ? WindowEvent::FileDrop
             : what == "cancel" ? WindowEvent::FileCancel
                                : WindowEvent::Other;
    e.paths = texts_of(ev, "paths");
    on_window_event(*w, e);
    return true;
  }
  if (kind == "drag") {
    auto w = a ? a->window(json::text_of(ev, "window")) : nullptr;
    if (!w) return true;
    DragJob job;
    job.window = w;
    job.paths = {json::text_of(ev, "path")};
    // Empty or absent cleanup text leaves the job's field as it was constructed.
    if (auto c = json::text_of(ev, "cleanup"); !c.empty()) job.cleanup = c;
    job.generation = begin_drag();
    start_editor_drag(std::move(job));
    return true;
  }
  return false;
}

}  // namespace tw::windows
