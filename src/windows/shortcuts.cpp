/*
 * Runs a detached thread that registers the two shortcuts, reports the failures through a promise,
 * then serves a message queue until told to quit. Registering again first stops the previous
 * listener, so that its registrations are released before the same keys are claimed. Changing a
 * shortcut saves the new text, registers again and restores the old text if that shortcut failed.
 * Listeners are found by number in a mutex-guarded map, and an atomic holds the current one's
 * number.
 */
#include "windows/shortcuts.h"

#include "core/config.h"
#include "core/events.h"
#include "core/log.h"
#include "windows/hooks.h"
#include "windows/show.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::windows {

json::value failures_json(const std::vector<ShortcutFailure>& f) {
  json::array a;
  for (auto& [id, text] : f) a.push_back(json::array{id, json::string(text)});
  return a;
}

// ---- the listener ----

namespace {

// Shares the queue with the shortcut identifiers, so no shortcut may have the identifier 0.
constexpr int kQuit = 0;

// The listener's own queue: shortcut presses and the quit message.
struct Listener {
  std::uint32_t id = 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<int> queue;
  void post(int msg) {
    {
      std::lock_guard g(mu);
      queue.push_back(msg);
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    cv.notify_one();
  }
  int next() {
    std::unique_lock g(mu);
    // The predicate covers spurious wakeups and messages posted before the wait began.
    cv.wait(g, [&] { return !queue.empty(); });
    int m = queue.front();
    queue.pop_front();
    return m;
  }
};

std::atomic<std::uint32_t> g_listener_id{0};
// Starts at 1 because 0 in `g_listener_id` means that there is no listener.
std::atomic<std::uint32_t> g_next_listener{1};
std::mutex g_listeners_mu;
std::map<std::uint32_t, std::shared_ptr<Listener>> g_listeners;

std::mutex g_failures_mu;
std::vector<ShortcutFailure> g_failures;

void post_to(std::uint32_t id, int msg) {
  // The shared pointer keeps the listener alive once the map's lock is released; a number no
  // longer in the map is ignored.
  std::shared_ptr<Listener> l;
  {
    std::lock_guard g(g_listeners_mu);
    auto it = g_listeners.find(id);
    if (it != g_listeners.end()) l = it->second;
  }
  if (l) l->post(msg);
}

void hotkey_listener(std::shared_ptr<Listener> self,
                     std::vector<std::pair<int, std::string>> entries,
                     std::promise<std::vector<ShortcutFailure>> report) {
  // Published before registering, so a stop request can already reach this listener; the quit
  // message then waits in the queue until the loop starts.
  g_listener_id.exchange(self->id);
  std::vector<ShortcutFailure> failures;
  std::vector<HotkeyHandle> handles;
  for (auto& [id, text] : entries) {
    auto desc = parse_shortcut(text);
    if (!desc) {
      print_line(fmt::format("Hotkey {}: cannot parse '{}'", id, text));
      failures.emplace_back(id, text);
      continue;
    }
    // The callback holds no ownership: a press that arrives after the listener is gone does
    // nothing.
    std::weak_ptr<Listener> weak = self;
    int msg = id;
    auto h = desktop().register_hotkey(*desc, [weak, msg] {
      if (auto l = weak.lock()) l->post(msg);
    });
    if (h) {
      handles.push_back(*h);
      print_line(fmt::format("Hotkey {} registered: '{}' (mods={:#x} vk={:#x})", id, text,
                             desc->mods, desc->key));
    } else {
      print_line(fmt::format("Hotkey {} registration FAILED for '{}': {}", id, text, h.error()));
      failures.emplace_back(id, text);
    }
  }
  // Must come before the loop, because `register_shortcuts` is waiting for it.
  report.set_value(std::move(failures));

  for (;;) {
    int m = self->next();
    if (m == kQuit) break;
    App* a = app();
    if (!a) continue;
    if (m == kMainHotkey)
      on_main_hotkey(*a);
    else if (m == kQuickHotkey)
      on_quick_hotkey(*a);
  }

  // Released before the number is cleared: `stop_shortcut_listener` takes the cleared number as
  // the sign that the keys are free.
  for (auto h : handles) desktop().unregister_hotkey(h);
  std::uint32_t mine = self->id;
  // Clears the number only if it is still this listener's; a successor that has already published
  // its own keeps it.
  g_listener_id.compare_exchange_strong(mine, 0);
  {
    std::lock_guard g(g_listeners_mu);
    g_listeners.erase(self->id);
  }
  print_line("Hotkey listener stopped");
}

}  // namespace

void stop_shortcut_listener() {
  std::uint32_t old = g_listener_id.load();
  if (old == 0) return;
  post_to(old, kQuit);
  // At most 50 waits of 20 ms, one second; after that the caller goes on without confirmation.
  for (int i = 0; i < 50 && g_listener_id.load() == old; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<ShortcutFailure> register_shortcuts() {
  stop_shortcut_listener();
  Config cfg = load_config();

  auto self = std::make_shared<Listener>();
  self->id = g_next_listener.fetch_add(1);
  {
    // Entered before the thread starts, so that `post_to` finds the listener as soon as its number
    // is published.
    std::lock_guard g(g_listeners_mu);
    g_listeners[self->id] = self;
  }
  std::promise<std::vector<ShortcutFailure>> report;
  auto answer = report.get_future();
  std::vector<std::pair<int, std::string>> entries{{kMainHotkey, cfg.shortcut},
                                                   {kQuickHotkey, cfg.quick_shortcut}};
  try {
    std::thread(hotkey_listener, self, std::move(entries), std::move(report)).detach();
  } catch (const std::exception& e) {
    log::panic(std::string("windows: cannot start the shortcut listener: ") + e.what());
  }

  std::vector<ShortcutFailure> failures;
  // Past two seconds the list stays empty and the listener carries on by itself.
  if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) failures = answer.get();

  for (auto& [id, text] : failures)
    log::line(fmt::format(
        "hotkey {}: «{}» не зарегистрировалось (занято другой программой или не разобралось)", id,
        text));
  {
    // Replaced even by an empty list, so a clean registration clears earlier failures.
    std::lock_guard g(g_failures_mu);
    g_failures = failures;
  }
  if (!failures.empty())
    if (App* a = app()) a->emit_all(events::kHotkeyFailed, failures_json(failures));
  return failures;
}

std::vector<ShortcutFailure> hotkey_failures() {
  std::lock_guard g(g_failures_mu);
  return g_failures;
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only; bytes of other UTF-8 characters must match exactly.
    auto lo = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> update_shortcut(bool quick, const std::string& text) {
  // Empty text counts as success and changes nothing.
  if (text.empty()) return {};
  const int own_id = quick ? kQuickHotkey : kMainHotkey;
  auto own = [quick](Config& c) -> std::string& { return quick ? c.quick_shortcut : c.shortcut; };
  auto other = [quick](Config& c) -> std::string& { return quick ? c.shortcut : c.quick_shortcut; };

  Config cfg = load_config();
  if (ascii_iequal(text, other(cfg)))
    return std::unexpected(std::string(quick ? "это сочетание уже открывает всё окно Corvel"
                                             : "это сочетание уже открывает быстрое меню"));
  // A text that cannot be a shortcut at all is not "taken": say so, and change nothing.
  if (!parse_shortcut(text))
    return std::unexpected(fmt::format("{} — такое сочетание не поддерживается, выберите другое", text));

  std::string old;
  if (auto saved = update_config_v([&](Config& c) {
        // Taken inside the update, so a rollback restores exactly the text that was overwritten,
        // even if the configuration changed since it was loaded above.
        old = own(c);
        own(c) = text;
      });
      !saved)
    return std::unexpected(saved.error());
  auto failures = register_shortcuts();
  bool own_failed = false;
  // Only the shortcut being changed decides; a failure of the other one does not undo the new
  // text.
  for (auto& f : failures) own_failed |= f.first == own_id;
  if (!own_failed) return {};

  (void)update_config_v([&](Config& c) { own(c) = old; });
  (void)register_shortcuts();
  return std::unexpected(fmt::format("{} занято другой программой — выберите другое", text));
}

// ---- presses ----

void on_main_hotkey(App& app) {
  auto w = app.window("main");
  if (!w) return;
  // Hides only when the window is in front; one that is visible behind others is brought forward
  // instead.
  if (w->is_visible() && desktop().foreground() == std::optional<std::string>("main")) {
    w->hide();
    return;
  }
  // Set right before the call, which consumes it.
  set_open_source(OpenSource::Hotkey);
  show_at_mouse(*w, std::nullopt);
}

void on_quick_hotkey(App& app) {
  auto w = app.window("quick");
  if (!w) return;
  if (w->is_visible() && desktop().foreground() == std::optional<std::string>("quick")) {
    w->hide();
    return;
  }
  // Moved while still hidden, if it was, so it does not appear at its old place first; with no
  // cursor it stays where it was.
  if (auto cm = cursor_monitor_work_area(*w)) w->set_position(plan_quick(*cm, outer_of(*w), scale_of(*w)));
  desktop().extend_frame("quick", 1);
  show_and_focus(*w);
  w->emit(events::kQuickOpen, nullptr);
}

}  // namespace tw::windows
