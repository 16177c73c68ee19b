// Bodies of the application core's commands: the delay, the export folder, the log folder.
#pragma once
namespace tw::cmd {
void register_core_commands();
}
