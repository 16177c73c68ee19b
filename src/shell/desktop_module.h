// The desktop host (GTK 3, WebKitGTK, the tray, X11) is a module of its own,
// tarnwick-corvel-gtk.so, opened only by a run that will show windows: the headless host, the
// stdio harness and --version map none of its libraries. The module's code links against the
// program itself (the program exports its symbols), so both share one copy of every state.
//
// Where it is looked for, in order: beside the program (the build folder), then in the
// installed layout's library folder (<prefix>/lib/tarnwick-corvel/ beside <prefix>/bin/).
#pragma once

#include "shell/headless/headless.h"
#include "shell/host.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::shell {

// What the module gives the program. `version` is the program's version the module was built
// with; `layout` the sizes of the types passed between them, so a module of another build is
// refused instead of run.
struct DesktopModule {
  const char* version;
  std::size_t layout;
  // Starts GTK on the display that $DISPLAY names; false when it does not answer.
  bool (*open_desktop)();
  // The whole life of the desktop host, as `run_headless` is for the headless one.
  int (*run)(Handlers h, const RunOptions& opts);
};

inline constexpr const char* kDesktopModuleEntry = "tw_desktop_module";
inline constexpr std::size_t desktop_module_layout() {
  return sizeof(DesktopModule) * 1000003 + sizeof(Handlers) * 1009 + sizeof(RunOptions);
}

// True when a display is named ($DISPLAY set and not empty): only then is the module opened.
bool display_named();

// The places where the module is looked for, in order.
std::vector<std::filesystem::path> desktop_module_places();

// Opens the module from the first place that has it; the text says why none could be used.
std::expected<const DesktopModule*, std::string> load_desktop_module();

}  // namespace tw::shell
