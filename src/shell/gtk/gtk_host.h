// The GTK desktop host: real windows whose WebKitGTK views show the loopback page, a tray icon,
// global shortcuts, file drops and drags, the clipboard's files and the open-file dialog.
// Built only when GTK and WebKitGTK are present; the entry picks it when a display is there.
#pragma once

#include "shell/headless/headless.h"
#include "shell/host.h"

namespace tw::shell {

// Whether an X display can be opened: $DISPLAY is set and the server answers. Touches no GTK.
bool desktop_display_available();

// The whole life of the GTK host, as `run_headless` is for the headless one: the single-instance
// check, the loopback server, the windows, set-up, the tray, the stdio transport when asked for,
// then the GTK main loop.
int run_gtk(Handlers h, const RunOptions& opts);

}  // namespace tw::shell
