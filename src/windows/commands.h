// Binds the command bodies of the windows, tray and shortcuts subsystem.
#pragma once
namespace tw {
void register_windows_commands();
}
