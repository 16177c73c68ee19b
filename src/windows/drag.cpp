/*
 * Runs the drag of files out of the program and passes drops from the desktop to the page.
 * begin_drag hands out a generation number, the job carries it to a detached thread, and
 * run_editor_drag polls the shared state until the page confirms, cancels or lets the time run
 * out. State and generation sit together under g_mu, so commands and drag threads see them as a
 * pair. While the desktop performs the drag, g_own_drag makes on_window_event ignore the file
 * events it causes.
 */
#include "windows/drag.h"

#include "core/events.h"
#include "core/json.h"
#include "core/log.h"
#include "windows/hooks.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tw::windows {
namespace {

struct Drag {
  DragState state = DragState::Idle;
  std::uint64_t generation = 0;
};
std::mutex g_mu;
Drag g_drag;
std::atomic<bool> g_own_drag{false};

// The state as the drag of `gen` sees it: none when a newer drag has taken over.
std::optional<DragState> state_for(std::uint64_t gen) {
  std::lock_guard g(g_mu);
  if (g_drag.generation != gen) return std::nullopt;
  return g_drag.state;
}

// Paths from the desktop are bytes; the page gets text, with every invalid sequence replaced.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 starts 2 bytes, 0xE2 starts 3. A result of 0 marks a
    // byte that cannot start a character, such as 0x80.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n > 1) {
      std::uint32_t cp = c & (0xFF >> (n + 1));
      for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      // Smallest code point allowed for each length. C0 AF decodes to 0x2F, below 0x80, so it is
      // refused as overlong; surrogates and values above 0x10FFFF are refused too.
      static constexpr std::uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min_for[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // U+FFFD in UTF-8. Only one byte is skipped, so in C3 41 the "A" survives.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::uint64_t begin_drag() {
  std::lock_guard g(g_mu);
  g_drag.state = DragState::Pending;
  // Numbers start at 1. Raising the number is what makes an older thread's state_for return none.
  return ++g_drag.generation;
}

void end_drag(std::uint64_t generation) {
  std::lock_guard g(g_mu);
  if (g_drag.generation == generation) g_drag.state = DragState::Idle;
}

void confirm_drag() {
  std::lock_guard g(g_mu);
  if (g_drag.state == DragState::Pending) g_drag.state = DragState::Confirmed;
}

void cancel_drag() {
  std::lock_guard g(g_mu);
  // Takes no generation, so it applies to whichever drag is newest.
  g_drag.state = DragState::Cancelled;
}

DragState drag_state() {
  std::lock_guard g(g_mu);
  return g_drag.state;
}

std::uint64_t drag_generation() {
  std::lock_guard g(g_mu);
  return g_drag.generation;
}

bool own_drag_active() { return g_own_drag.load(); }

void start_editor_drag(DragJob job) {
  try {
    std::thread(run_editor_drag, std::move(job)).detach();
  } catch (const std::exception& e) {
    log::panic(std::string("windows: cannot start the drag thread: ") + e.what());
  }
}

void run_editor_drag(DragJob job) {
  const std::string label = job.window ? job.window->label() : std::string();
  // The user still holds the button from the press in the page: the window keeps the focus so
  // the desktop's drag continues that gesture.
  if (!label.empty()) desktop().bring_to_front(label);

  bool dragged = false;
  const auto start = std::chrono::steady_clock::now();
  // The wait limits only the time until confirmation; a drag under way is not cut short by it.
  while (std::chrono::steady_clock::now() - start < job.wait) {
    auto st = state_for(job.generation);
    if (!st || *st == DragState::Cancelled) break;  // a newer drag, or the page gave up
    if (*st == DragState::Confirmed) {
      for (const auto& p : job.paths) print_line(">>> DROPPING FILE: " + p);
      // Set before the desktop call and cleared right after it, since the file events to be
      // ignored come in between.
      g_own_drag.store(true);
      auto outcome = desktop().drag_files(label, job.paths);
      g_own_drag.store(false);
      if (outcome) {
        // Means that the drag took place, not that the files were dropped: the temporary file is
        // kept even when dropped is false.
        dragged = true;
      } else {
        log::line("windows: перетаскивание не началось: " + outcome.error());
      }
      json::object payload;
      payload["dropped"] = outcome ? outcome->dropped : false;
      if (job.window) job.window->emit(events::kDragDone, payload);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  if (!dragged && job.cleanup) {
    std::error_code ec;
    // With an error code the removal does not throw; an exception leaving a detached thread would
    // end the program.
    std::filesystem::remove(*job.cleanup, ec);
  }
  std::lock_guard g(g_mu);
  // Left alone if a newer drag has begun, whose pending state would otherwise be lost.
  if (g_drag.generation == job.generation) g_drag.state = DragState::Idle;
}

bool on_window_event(Window& w, const WindowEvent& e) {
  switch (e.kind) {
    case WindowEvent::CloseRequested:
      // A prefix test: "subs_editor" and "subs_editor_2" really close, other windows are hidden.
      if (w.label().rfind("subs_editor", 0) == 0) return false;
      w.hide();
      return true;
    case WindowEvent::FileHover:
    case WindowEvent::FileDrop:
    case WindowEvent::FileCancel: {
      if (own_drag_active()) return false;
      json::object payload;
      payload["kind"] = e.kind == WindowEvent::FileHover  ? "hover"
                        : e.kind == WindowEvent::FileDrop ? "drop"
                                                          : "cancel";
      json::array paths;
      // A cancel still carries "paths", as an empty array.
      if (e.kind != WindowEvent::FileCancel)
        for (auto& p : e.paths) paths.emplace_back(lossy_utf8(p));
      payload["paths"] = std::move(paths);
      w.emit(events::kDrop, payload);
      return false;
    }
    case WindowEvent::Other:
      return false;
  }
  return false;
}

std::vector<std::string> clipboard_files() { return desktop().clipboard_files(); }

}  // namespace tw::windows
