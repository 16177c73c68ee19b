// The GTK desktop host: real windows whose WebKitGTK views show the loopback page, a tray icon,
// global shortcuts, file drops and drags, the clipboard's files and the open-file dialog.
// Built only when GTK and WebKitGTK are present; the entry picks it when a display is there.
#pragma once

#include "shell/headless/headless.h"
#include "shell/host.h"

namespace tw::shell {

// Starts GTK on the X display that $DISPLAY names. False when there is none or it does not
// answer; with $DISPLAY unset nothing of GTK is touched.
bool open_desktop();

// After `open_desktop`: the whole life of the GTK host, as `run_headless` is for the headless one: the single-instance
// check, the loopback server, the windows, set-up, the tray, the stdio transport when asked for,
// then the GTK main loop.
int run_gtk(Handlers h, const RunOptions& opts);

}  // namespace tw::shell
