#include "core/desktop.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <map>

namespace tw {
namespace {

// The desktop before a host has set one: it knows nothing and can do nothing.
class NoDesktop final : public Desktop {
 public:
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<Point> cursor() override { return std::nullopt; }
  std::optional<std::string> foreground() override { return std::nullopt; }
  std::optional<bool> is_maximized(std::string_view) override { return std::nullopt; }
  void set_min_size(std::string_view, Size) override {}
  void bring_to_front(std::string_view) override {}
  std::expected<HotkeyHandle, std::string> register_hotkey(Hotkey,
                                                           std::function<void()>) override {
    return std::unexpected(std::string("global shortcuts are not available on this desktop"));
  }
  void unregister_hotkey(HotkeyHandle) override {}
  void tray_create(std::string_view, const std::vector<TrayItem>&) override {}
  void tray_set_title(std::string_view, std::string_view) override {}
  void tray_remove() override {}
  std::optional<Rect> editor_window() override { return std::nullopt; }
  std::expected<DragOutcome, std::string> drag_files(std::string_view,
                                                     const std::vector<std::string>&) override {
    return std::unexpected(std::string("drag and drop is not available on this desktop"));
  }
  std::vector<std::string> clipboard_files() override { return {}; }
  std::uint32_t effects_build() override { return 0; }
  void extend_frame(std::string_view, int) override {}
  void set_window_attribute(std::string_view, std::uint32_t, std::int32_t) override {}
};

NoDesktop g_none;
std::atomic<Desktop*> g_desktop{nullptr};

}  // namespace

Desktop& desktop() {
  Desktop* d = g_desktop.load(std::memory_order_acquire);
  return d ? *d : g_none;
}
void set_desktop(Desktop* d) { g_desktop.store(d, std::memory_order_release); }

namespace {

// The root locale keeps the mapping the same for every user: under Turkish rules "WIN" would lower
// to a word with a dotless i and no longer match "win".
std::string case_map(std::string_view s, bool upper) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Expects upper case, as the caller provides. A letter, digit or space is its own code, so "Q"
// gives 0x51; longer names go through the table, and an empty name finds nothing.
std::optional<unsigned> key_code(const std::string& name) {
  if (name.size() == 1) {
    char c = name[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return static_cast<unsigned>(c);
    return std::nullopt;
  }
  static const std::map<std::string, unsigned> named = {
      {"F1", 0x70},      {"F2", 0x71},       {"F3", 0x72},   {"F4", 0x73},     {"F5", 0x74},
      {"F6", 0x75},      {"F7", 0x76},       {"F8", 0x77},   {"F9", 0x78},     {"F10", 0x79},
      {"F11", 0x7A},     {"F12", 0x7B},      {"UP", 0x26},   {"DOWN", 0x28},   {"LEFT", 0x25},
      {"RIGHT", 0x27},   {"HOME", 0x24},     {"END", 0x23},  {"PAGEUP", 0x21}, {"PAGEDOWN", 0x22},
      {"INS", 0x2D},     {"INSERT", 0x2D},   {"DEL", 0x2E},  {"DELETE", 0x2E}, {"ESC", 0x1B},
      {"ESCAPE", 0x1B},  {"ENTER", 0x0D},    {"RETURN", 0x0D}, {"TAB", 0x09},  {"SPACE", 0x20},
      {"BACKSPACE", 0x08}};
  auto it = named.find(name);
  if (it == named.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// "Ctrl+Shift+F5" gives 0x4000 | 0x2 | 0x4 = 0x4006 and key 0x74. Modifiers are or-ed in, so their
// order and repeats do not matter.
std::optional<Hotkey> parse_shortcut(std::string_view text) {
  Hotkey desc{kModNoRepeat, 0};
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) break;
    std::string word = case_map(text.substr(start, plus - start), false);
    if (word == "alt")
      desc.mods |= kModAlt;
    else if (word == "ctrl" || word == "control")
      desc.mods |= kModControl;
    else if (word == "shift")
      desc.mods |= kModShift;
    else if (word == "win" || word == "meta" || word == "super")
      desc.mods |= kModSuper;
    start = plus + 1;
  }
  // The text after the last plus sign, or all of it without one, must be a key: "Alt+" leaves an
  // empty name and gives none. Spaces are not trimmed.
  auto key = key_code(case_map(text.substr(start), true));
  if (!key) return std::nullopt;
  desc.key = *key;
  return desc;
}

}  // namespace tw
