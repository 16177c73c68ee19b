// Start-up and quit of the program: the set-up that runs once on the main thread before any
// command, the timer thread, and the quit thread that the tray's quit item starts.
#pragma once

#include "core/app.h"
#include "core/slot.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::startup {

inline constexpr double kZoomMin = 0.7, kZoomMax = 1.5;

// What set-up and quit call of other features of the program, each a slot the feature fills. An
// empty slot is a feature not built into this program yet: its step is skipped.
struct Services {
  // Editor bridge: installs the integration into the editor (runs on a thread of its own).
  core::Slot<void(App&)> install_editor_integration;
  // Telemetry: an error report on a thread of its own (machine id, version, error, log tail).
  core::Slot<void(std::string machine, std::string version, std::string error, std::string tail)>
      spawn_error_report;
  // Telemetry: queues a usage event (queues nothing while telemetry is off).
  core::Slot<void(std::string event, std::string payload)> enqueue_usage_event;
  // Account: a token that an earlier build stored in plain text is sealed in place (a look at the
  // kept configuration when there is none).
  core::Slot<void()> seal_plain_token;
  // Telemetry: the ping loop, given the moment the program started; never returns.
  core::Slot<void(App&, std::chrono::steady_clock::time_point)> telemetry_ping_loop;
  // Shortcuts: registers both global shortcuts; waits at most 2 seconds.
  core::Slot<void(App&)> register_shortcuts;
  // Quit: ends the link downloader's running child and waits a little for it.
  core::Slot<void()> stop_link_download;
  // Quit: ends the downloader's child, queues and posts "app_quit".
  core::Slot<void(App&)> track_app_quit;
  // Quit: removes the product's template folders from the editor.
  core::Slot<void(App&)> remove_template_folders;
  // Quit: the footage library's latest changes reach its index file.
  core::Slot<void()> save_footage;
  // The text that tells this machine apart in error reports.
  core::Slot<std::string()> machine_id;
  // Removes the temporary files that writers ended mid-write (a kill, a crash) left in the
  // folders the program keeps its files in, given the application data folder (on a thread of
  // its own).
  core::Slot<void(const std::filesystem::path& data_dir)> remove_stale_temporaries;
  // Starts a detached thread; tests run the body at once instead.
  core::Slot<void(std::function<void()>)> spawn;
};

// The services of the features that this program has.
Services program_services();

// Whether "--autostart" is one of the arguments (exact and whole; the program path included).
bool has_autostart(const std::vector<std::string>& argv);

// A stored page zoom as set-up applies it: not finite -> 1.0, else limited to 0.7 … 1.5.
double clamp_zoom(double z);

// The last 50 lines of a log text (line feeds, a carriage return before one dropped, no empty
// line for a final line feed), joined with line feeds.
std::string log_tail(std::string_view text, std::size_t lines = 50);

// The set-up sequence. `dir` is the application data folder (none: the current folder).
void setup_app(App& app, const Services& s, std::optional<std::filesystem::path> dir);

// The moment set-up started the ping thread (set once).
std::optional<std::chrono::steady_clock::time_point> app_start_instant();

// The timer thread's endless loop. It has nothing due, so it waits without ticking.
[[noreturn]] void timer_tick_loop();

// The orderly way out: quit tracking, ".running" removed, template folders removed, the footage
// index saved, then the process ends with code 0 (through the application handle).
void quit_app_thread(App& app, const Services& s, std::optional<std::filesystem::path> dir);

}  // namespace tw::startup
