/*
 * Answers the program's questions about the desktop from fields that a JSON scenario fills, and
 * keeps what the program asks for as state that can be written out as JSON. apply() and the
 * Desktop methods meet in those fields under mu_, and a method that alters the recorded state ends
 * in changed(), which rewrites the record file with the lock still held. Shortcut handlers, the
 * reading of a picture file and the painting of the test picture run after the lock is released.
 * install_headless_desktop() sets the record file, then the scenario, and publishes the object
 * last; handle_desktop_event() then passes later scenario changes and key presses to it.
 */
#include "shell/headless/desktop.h"

#include "core/log.h"
#include "core/store.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <atomic>

namespace tw::shell {
namespace {

// The no-repeat flag is masked out on both sides: a shortcut registered with it and the same keys
// without it count as one combination.
bool same_combination(Hotkey a, Hotkey b) {
  return (a.mods & ~kModNoRepeat) == (b.mods & ~kModNoRepeat) && a.key == b.key;
}

// Takes exactly four numbers. The pointers in `f` follow the order of the JSON list, so [10, 20,
// 300, 200] gives x 10, y 20, w 300 and h 200.
json::Res<Rect> rect_from(const json::value& v) {
  if (!v.is_array() || v.as_array().size() != 4) return std::unexpected(json::invalid_type(v, "[x, y, w, h]"));
  Rect r;
  double* f[] = {&r.x, &r.y, &r.w, &r.h};
  for (int i = 0; i < 4; ++i) {
    auto d = json::get_f64(v.as_array()[i]);
    if (!d) return std::unexpected(d.error());
    *f[i] = *d;
  }
  return r;
}

// Kept as the concrete type because handle_desktop_event() needs apply() and press(). Null until
// install_headless_desktop() has run.
std::atomic<HeadlessDesktop*> g_headless{nullptr};

}  // namespace

HeadlessDesktop::HeadlessDesktop() {
  // Without a scenario there is one monitor whose work area is 40 shorter than its bounds at the
  // bottom, and the cursor stands in its middle.
  monitors_.push_back({{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0});
  cursor_ = Point{960, 540};
}

// Keys are taken in the order of the code below, whatever their order in the JSON, and an absent
// key leaves its field alone. Each is stored as soon as it passes its checks; a failure returns at
// once, with the keys before it already in force and without reaching changed().
std::expected<void, std::string> HeadlessDesktop::apply(const json::object& s) {
  std::lock_guard g(mu_);
  auto bad = [](std::string_view key, const std::string& why) {
    return std::unexpected(fmt::format("scenario key `{}`: {}", key, why));
  };
  if (auto* v = s.if_contains("monitors")) {
    if (!v->is_array()) return bad("monitors", json::invalid_type(*v, "a list"));
    // The new list is built aside and moved in only after each entry has passed, so a bad monitor
    // leaves the old list whole.
    std::vector<Monitor> ms;
    for (auto& m : v->as_array()) {
      if (!m.is_object()) return bad("monitors", json::invalid_type(m, "an object"));
      Monitor mon;
      auto& o = m.as_object();
      if (auto* b = o.if_contains("bounds")) {
        auto r = rect_from(*b);
        if (!r) return bad("monitors", r.error());
        mon.bounds = *r;
      }
      // Must stand between the two reads: a monitor that gives only bounds [0, 0, 800, 600] gets
      // the same work area, and a "work" key then overrides it.
      mon.work = mon.bounds;
      if (auto* w = o.if_contains("work")) {
        auto r = rect_from(*w);
        if (!r) return bad("monitors", r.error());
        mon.work = *r;
      }
      if (auto* sc = o.if_contains("scale")) {
        auto d = json::get_f64(*sc);
        // Zero and negative scales fail here, as does a value that is not a number, since no
        // comparison with it is true.
        if (!d || !(*d > 0)) return bad("monitors", "scale must be a positive number");
        mon.scale = *d;
      }
      ms.push_back(mon);
    }
    monitors_ = std::move(ms);
  }
  if (auto* v = s.if_contains("cursor")) {
    if (v->is_null()) {
      cursor_.reset();
    } else {
      if (!v->is_array() || v->as_array().size() != 2) return bad("cursor", json::invalid_type(*v, "[x, y]"));
      auto x = json::get_f64(v->as_array()[0]), y = json::get_f64(v->as_array()[1]);
      if (!x || !y) return bad("cursor", "numbers expected");
      cursor_ = Point{*x, *y};
    }
  }
  if (auto* v = s.if_contains("foreground")) {
    auto f = json::get_opt_string(*v);
    if (!f) return bad("foreground", f.error());
    foreground_ = *f;
  }
  if (auto* v = s.if_contains("taken")) {
    auto l = json::get_string_list(*v);
    if (!l) return bad("taken", l.error());
    // The new list replaces the old one. A text that parse_shortcut() cannot read is skipped and
    // does not fail the scenario.
    taken_.clear();
    for (auto& t : *l)
      if (auto desc = parse_shortcut(t)) taken_.push_back(*desc);
  }
  if (auto* v = s.if_contains("maximized")) {
    auto l = json::get_string_list(*v);
    if (!l) return bad("maximized", l.error());
    maximized_ = *l;
  }
  if (auto* v = s.if_contains("editor_window")) {
    if (v->is_null()) {
      editor_.reset();
    } else {
      auto r = rect_from(*v);
      if (!r) return bad("editor_window", r.error());
      editor_ = *r;
    }
  }
  if (auto* v = s.if_contains("drag")) {
    auto d = json::get_string(*v);
    if (!d || (*d != "dropped" && *d != "refused" && *d != "fail"))
      return bad("drag", "\"dropped\", \"refused\" or \"fail\" expected");
    drag_ = *d;
  }
  if (auto* v = s.if_contains("clipboard")) {
    auto l = json::get_string_list(*v);
    if (!l) return bad("clipboard", l.error());
    clipboard_ = *l;
    clipboard_image_.reset();
    // Goes up even when the same files are given again, so a caller that compares
    // clipboard_sequence() values sees a new copy.
    ++clipboard_seq_;
  }
  if (auto* v = s.if_contains("clipboard_image")) {
    auto f = json::get_opt_string(*v);
    if (!f) return bad("clipboard_image", f.error());
    clipboard_image_.reset();
    // The outer layer of `f` is the check of the type, the inner one the null of the JSON. With
    // null both the files and the picture end up empty, and that still counts as a change.
    if (*f) clipboard_image_ = **f;
    clipboard_.clear();
    ++clipboard_seq_;
  }
  if (auto* v = s.if_contains("build")) {
    auto b = json::get_u32(*v);
    if (!b) return bad("build", b.error());
    build_ = *b;
  }
  if (auto* v = s.if_contains("test_picture")) {
    if (v->is_null()) {
      // Fills the outer optional with an empty inner one, which capture_window() reports as a
      // failed picture. Assigning std::nullopt would empty the outer one instead and mean that no
      // test picture was ever set.
      capture_ = std::optional<Size>();
    } else {
      if (!v->is_array() || v->as_array().size() != 2) return bad("test_picture", json::invalid_type(*v, "[w, h]"));
      auto w = json::get_u32(v->as_array()[0]), h = json::get_u32(v->as_array()[1]);
      if (!w || !h) return bad("test_picture", "whole numbers expected");
      capture_ = std::optional<Size>(Size{double(*w), double(*h)});
    }
  }
  // One write for the whole object. Of the scenario's keys only "foreground" shows in the record
  // directly; "drag" shows later, in the drags made under it.
  changed();
  return {};
}

bool HeadlessDesktop::press(std::string_view text) {
  auto desc = parse_shortcut(text);
  if (!desc) return false;
  // The handler is copied under the lock and called after it, on the caller's thread. It may call
  // back into this desktop, to unregister itself for instance; with mu_ held that would deadlock,
  // and the copy stays alive if the registration goes.
  std::function<void()> fn;
  {
    std::lock_guard g(mu_);
    // No early exit is needed: register_hotkey() refuses a combination already held, so at most
    // one entry matches.
    for (auto& [h, k] : hotkeys_)
      if (same_combination(k.desc, *desc)) fn = k.on_press;
  }
  if (!fn) return false;
  fn();
  return true;
}

void HeadlessDesktop::set_record_file(std::optional<std::filesystem::path> p) {
  std::lock_guard g(mu_);
  record_file_ = std::move(p);
  // Writes the present state to the new file at once, without waiting for the next change. An
  // empty path stops the recording.
  changed();
}

json::value HeadlessDesktop::record() {
  std::lock_guard g(mu_);
  return record_locked();
}

// Expects mu_ to be held and does not take it, so that changed() can use it from inside a locked
// method; record() is the entry that locks.
json::value HeadlessDesktop::record_locked() {
  json::object r;
  json::object tray;
  tray["present"] = tray_present_;
  tray["tooltip"] = tray_tooltip_;
  json::array items;
  for (auto& i : tray_) {
    json::object o;
    // An item without an id is a separator and is recorded as such, without a title.
    if (i.id.empty()) {
      o["separator"] = true;
    } else {
      o["id"] = i.id;
      o["title"] = i.title;
    }
    items.push_back(std::move(o));
  }
  tray["items"] = std::move(items);
  r["tray"] = std::move(tray);
  json::array hk;
  // The map is ordered by handle and handles count up, so the list is in order of registration.
  // "mods" is written as registered, with the no-repeat flag if it was given.
  for (auto& [h, k] : hotkeys_) hk.push_back(json::object{{"mods", k.desc.mods}, {"key", k.desc.key}});
  r["hotkeys"] = std::move(hk);
  json::object mins;
  for (auto& [label, s] : min_size_) mins[label] = json::array{s.w, s.h};
  r["min_size"] = std::move(mins);
  r["effects"] = effects_;
  r["drags"] = drags_;
  r["foreground"] = foreground_ ? json::value(*foreground_) : json::value(nullptr);
  return r;
}

// Rewrites the whole record each time. Since mu_ is held through the write, two changes cannot
// reach the file in the wrong order. A failed write is only logged: the call that caused it still
// succeeds.
void HeadlessDesktop::changed() {
  if (!record_file_) return;
  auto w = store::write_atomic(*record_file_, json::write(record_locked()));
  if (!w) log::line("windows: запись состояния рабочего стола не удалась: " + w.error());
}

std::vector<Monitor> HeadlessDesktop::monitors() {
  std::lock_guard g(mu_);
  return monitors_;
}
std::optional<Point> HeadlessDesktop::cursor() {
  std::lock_guard g(mu_);
  return cursor_;
}
std::optional<std::string> HeadlessDesktop::foreground() {
  std::lock_guard g(mu_);
  return foreground_;
}
// Always has an answer here: a label that the scenario does not list, known or not, is simply not
// maximized.
std::optional<bool> HeadlessDesktop::is_maximized(std::string_view label) {
  std::lock_guard g(mu_);
  for (auto& m : maximized_)
    if (m == label) return true;
  return false;
}
void HeadlessDesktop::set_min_size(std::string_view label, Size logical) {
  std::lock_guard g(mu_);
  min_size_[std::string(label)] = logical;
  changed();
}
void HeadlessDesktop::bring_to_front(std::string_view label) {
  std::lock_guard g(mu_);
  // The same field as the scenario's "foreground", so foreground() reports this window until
  // either of them changes it again.
  foreground_ = std::string(label);
  changed();
}

std::expected<HotkeyHandle, std::string> HeadlessDesktop::register_hotkey(
    Hotkey desc, std::function<void()> on_press) {
  std::lock_guard g(mu_);
  // Both refusals carry the same text: the caller cannot tell another program's shortcut from one
  // of its own. The scenario's list is consulted only here, so a combination added to it later
  // does not disturb a shortcut already registered.
  for (auto& t : taken_)
    if (same_combination(t, desc)) return std::unexpected(std::string("Hot key is already registered."));
  for (auto& [h, k] : hotkeys_)
    if (same_combination(k.desc, desc)) return std::unexpected(std::string("Hot key is already registered."));
  HotkeyHandle h = next_handle_++;
  hotkeys_[h] = {desc, std::move(on_press)};
  changed();
  return h;
}
void HeadlessDesktop::unregister_hotkey(HotkeyHandle h) {
  std::lock_guard g(mu_);
  // An unknown handle removes nothing, but the record is still rewritten.
  hotkeys_.erase(h);
  changed();
}

void HeadlessDesktop::tray_create(std::string_view tooltip, const std::vector<tw::TrayItem>& menu) {
  std::lock_guard g(mu_);
  tray_present_ = true;
  tray_tooltip_ = std::string(tooltip);
  tray_ = menu;
  changed();
}
// Separators are passed over, as an empty `id` would otherwise match them all. An id that is not
// in the menu changes no title.
void HeadlessDesktop::tray_set_title(std::string_view id, std::string_view title) {
  std::lock_guard g(mu_);
  for (auto& i : tray_)
    if (!i.id.empty() && i.id == id) i.title = std::string(title);
  changed();
}
void HeadlessDesktop::tray_remove() {
  std::lock_guard g(mu_);
  // Only the flag goes down; the tooltip and the items stay in the record beside "present": false.
  tray_present_ = false;
  changed();
}

std::optional<Rect> HeadlessDesktop::editor_window() {
  std::lock_guard g(mu_);
  return editor_;
}

std::expected<DragOutcome, std::string> HeadlessDesktop::drag_files(std::string_view label,
                                                                    const std::vector<std::string>& paths) {
  std::lock_guard g(mu_);
  // Returns before anything is recorded: a drag that cannot start leaves no entry, while a refused
  // one is recorded with "dropped" false.
  if (drag_ == "fail") return std::unexpected(std::string("no drag can start on this desktop"));
  json::array all;
  for (const auto& p : paths) all.emplace_back(p);
  drags_.push_back(json::object{{"window", label},
                                {"path", paths.empty() ? std::string() : paths.front()},
                                {"paths", std::move(all)},
                                {"dropped", drag_ == "dropped"}});
  changed();
  return DragOutcome{drag_ == "dropped"};
}

std::vector<std::string> HeadlessDesktop::clipboard_files() {
  std::lock_guard g(mu_);
  return clipboard_;
}

std::uint32_t HeadlessDesktop::clipboard_sequence() {
  std::lock_guard g(mu_);
  return clipboard_seq_;
}

std::optional<ClipboardPicture> HeadlessDesktop::clipboard_picture() {
  // Only the path is read under the lock, so a slow file does not hold up other callers.
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard g(mu_);
    file = clipboard_image_;
  }
  if (!file) return std::nullopt;
  auto bytes = store::read(*file);
  // No picture if either layer is empty, the result of the read or the value in it; the caller
  // gets no reason.
  if (!bytes || !*bytes) return std::nullopt;
  ClipboardPicture p;
  p.bytes = std::move(**bytes);
  static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
  if (p.bytes.starts_with(kPngSignature)) {
    p.format = ClipboardPicture::Format::png;
  } else {
    // A bitmap block: a header of 124 bytes is a version 5 header.
    const auto b = [&](std::size_t i) { return i < p.bytes.size() ? static_cast<unsigned char>(p.bytes[i]) : 0u; };
    // The first four bytes, lowest first: 7C 00 00 00 gives 124 and so dibv5, 28 00 00 00 gives 40
    // and so dib. Bytes past the end read as 0, so a file too short for a header is passed on as
    // dib.
    const std::uint32_t header = b(0) | b(1) << 8 | b(2) << 16 | static_cast<std::uint32_t>(b(3)) << 24;
    p.format = header == 124 ? ClipboardPicture::Format::dibv5 : ClipboardPicture::Format::dib;
  }
  return p;
}

std::uint32_t HeadlessDesktop::effects_build() {
  std::lock_guard g(mu_);
  return build_;
}
void HeadlessDesktop::extend_frame(std::string_view label, int margin) {
  std::lock_guard g(mu_);
  // Entries are added and never replaced, so the record keeps the calls in their order, repeats
  // included. set_window_attribute() adds to the same list.
  effects_.push_back(json::object{{"window", label}, {"frame", margin}});
  changed();
}
void HeadlessDesktop::set_window_attribute(std::string_view label, std::uint32_t attribute,
                                           std::int32_t value) {
  std::lock_guard g(mu_);
  effects_.push_back(json::object{{"window", label}, {"attribute", attribute}, {"value", value}});
  changed();
}

// The label is not used: every window gives the same picture. The setting is copied under the lock
// and the pattern painted outside it.
std::expected<WindowPicture, std::string> HeadlessDesktop::capture_window(std::string_view) {
  std::optional<std::optional<Size>> set;
  {
    std::lock_guard g(mu_);
    set = capture_;
  }
  // The page shows in a browser, not in a window of ours on a screen: there is nothing to take.
  if (!set) return std::unexpected(std::string("окно открыто в браузере — снять его нельзя"));
  if (!*set) return std::unexpected(std::string("не удалось снять окно"));
  const Size size = **set;
  // A pattern that shows its rows and columns: red grows to the right, green downwards, blue
  // in squares of 8 pixels.
  WindowPicture p{static_cast<std::int32_t>(size.w), static_cast<std::int32_t>(size.h), {}};
  // Three bytes a pixel with no padding between rows. The factors are widened before they are
  // multiplied, so the product is not computed in 32-bit int. A size of 0 × 0 gives an empty
  // buffer and the loops do not run.
  p.rgb.resize(std::size_t(p.width) * std::size_t(p.height) * 3);
  std::uint8_t* px = p.rgb.data();
  // With a width of 5 the reds are 0, 63, 127, 191 and 255; a single column or row gets 0, which
  // avoids a division by zero. Blue is 60 at (0, 0), 200 at (8, 0) and 60 again at (8, 8).
  for (std::int32_t y = 0; y < p.height; ++y)
    for (std::int32_t x = 0; x < p.width; ++x) {
      *px++ = static_cast<std::uint8_t>(p.width > 1 ? x * 255 / (p.width - 1) : 0);
      *px++ = static_cast<std::uint8_t>(p.height > 1 ? y * 255 / (p.height - 1) : 0);
      *px++ = ((x / 8 + y / 8) % 2) != 0 ? 200 : 60;
    }
  return p;
}

HeadlessDesktop& install_headless_desktop() {
  // Built on the first call; a later call returns the same object after reading the variables
  // again.
  static HeadlessDesktop d;
  if (auto rec = platform::env("TW_DESKTOP_RECORD"); rec && !rec->empty()) d.set_record_file(*rec);
  if (auto file = platform::env("TW_DESKTOP_SCENARIO"); file && !file->empty()) {
    auto text = json::read_file(*file);
    // A failed read is turned into the type of a failed parse, so that one check covers both.
    // Neither that nor a bad key stops the program: the desktop is installed with whatever was
    // applied.
    auto v = text ? json::parse(*text) : std::expected<json::value, std::string>(std::unexpected(text.error()));
    if (!v || !v->is_object())
      log::line("shell: сценарий рабочего стола не прочитан: " + (v ? std::string("not an object") : v.error()));
    else if (auto r = d.apply(v->as_object()); !r)
      log::line("shell: сценарий рабочего стола: " + r.error());
  }
  // Published after the scenario is in, so on the first call nobody reaches the desktop through
  // these pointers half set up.
  g_headless.store(&d);
  set_desktop(&d);
  return d;
}

HeadlessDesktop* headless_desktop() { return g_headless.load(); }

// True means that the event was meant for this desktop, not that it worked: a scenario with a bad
// key is logged, and a press that no shortcut holds is dropped.
bool handle_desktop_event(const json::object& ev) {
  auto* kind = ev.if_contains("shell");
  if (!kind || !kind->is_string()) return false;
  HeadlessDesktop* d = headless_desktop();
  if (kind->as_string() == "scenario") {
    if (!d) return false;
    // `ev` is const, so the scenario is a copy without the key that only names the event.
    json::object s = ev;
    s.erase("shell");
    if (auto r = d->apply(s); !r) log::line("shell: сценарий рабочего стола: " + r.error());
    return true;
  }
  if (kind->as_string() == "press") {
    if (!d) return false;
    auto* text = ev.if_contains("shortcut");
    d->press(text && text->is_string() ? std::string_view(text->as_string()) : std::string_view());
    return true;
  }
  return false;
}

}  // namespace tw::shell
