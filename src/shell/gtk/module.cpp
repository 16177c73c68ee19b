// The entry the program looks up when it opens this module.
#include "core/folders.h"
#include "shell/desktop_module.h"
#include "shell/gtk/gtk_host.h"

extern "C" __attribute__((visibility("default"))) const tw::shell::DesktopModule tw_desktop_module{
    tw::kAppVersion, tw::shell::desktop_module_layout(), &tw::shell::open_desktop, &tw::shell::run_gtk};
