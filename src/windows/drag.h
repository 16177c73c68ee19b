// Files in and out of the program's windows: the drops announced to the page ("tw-drop"), the
// drag of files into the editor (prepared, then confirmed or cancelled by the page, carried
// out by a thread of its own), the clipboard's files, and closing a window by hiding it.
#pragma once

#include "core/app.h"
#include "core/desktop.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::windows {

enum class DragState : std::uint8_t { Idle = 0, Pending = 1, Confirmed = 2, Cancelled = 3 };

// Each preparation starts a new drag with its own generation number; a drag thread acts only
// while the state still belongs to its generation, so an older thread can neither take a newer
// drag's confirmation nor reset its state.
struct DragJob {
  std::shared_ptr<Window> window;        // its page gets "tw-drag-done"
  std::vector<std::string> paths;        // the files to drag (one, or the page's chosen ones)
  std::optional<std::string> cleanup;    // a temporary file deleted when no drag takes place
  std::uint64_t generation = 0;          // from begin_drag
  std::chrono::milliseconds wait{10000}; // how long the page may take to confirm
};

// Sets the state to pending for a new drag and returns its generation.
std::uint64_t begin_drag();
// Gives up a drag that begin_drag prepared and no thread will carry out: the state goes back to
// idle unless a newer drag has begun.
void end_drag(std::uint64_t generation);
// Starts the drag thread (detached) for a prepared job.
void start_editor_drag(DragJob job);
// The drag thread's body.
void run_editor_drag(DragJob job);

void confirm_drag();  // pending becomes confirmed; any other state stays
void cancel_drag();   // cancelled, whatever the state
DragState drag_state();
std::uint64_t drag_generation();
// True exactly while the program's own drag runs.
bool own_drag_active();

// The window-event handler. Returns true when a close must be prevented (the window is hidden
// instead).
bool on_window_event(Window& w, const WindowEvent& e);

std::vector<std::string> clipboard_files();

}  // namespace tw::windows
