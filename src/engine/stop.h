// Stopping the engines before module files change, and the flag that holds engine clients back
// while they do.
//
// The module install worker replaces engine and model files this way:
//
//   engine::ModulesChanging changing;        // helper requests wait (up to 120 s) from here
//   engine::stop_engines_for_modules();      // nothing holds the files open any more
//   place_files();
//                                            // the guard's end lets the requests go on
//
// Deleting the AI index cache stops the engines the same way, without the flag.
#pragma once

#include <atomic>
#include <functional>

namespace tw::engine {

// The engine processes besides the helper engine that may hold module files open, in the order
// they are stopped. Each feature that runs one fills its slot once, when it starts: the hook
// ends its processes, waits until they have exited, and reports nothing. An empty slot is
// passed over.
enum class StopSlot {
  preview_service,   // footage media: the preview service
  subtitle_jobs,     // subtitles: every running subtitle job
  subtitle_editors,  // subtitles: every open subtitle web editor
  link_mux,          // link downloader: its mux run (a run of the downloader tool is left alone;
                     // the hook logs "linkdl: движок погашен — меняются модули" when it ends one)
};

// Fills a slot; setting it again replaces the hook. Thread-safe.
void set_stop_hook(StopSlot slot, std::function<void()> hook);

// Stops the helper engine (its waiting requests end with "helper exited"), then runs the hooks
// in slot order. Blocks until each has returned; with nothing running it does nothing.
void stop_engines_for_modules();

// True while the module install worker replaces engine or model files.
std::atomic<bool>& modules_changing();

// Sets modules_changing for its lifetime.
class ModulesChanging {
 public:
  ModulesChanging() { modules_changing().store(true); }
  ~ModulesChanging() { modules_changing().store(false); }
  ModulesChanging(const ModulesChanging&) = delete;
  ModulesChanging& operator=(const ModulesChanging&) = delete;
};

}  // namespace tw::engine
