// The stdio shell events that reach this subsystem in the headless host:
//   {"shell":"tray","item":"open"|"settings"|"quit"}  or  {"shell":"tray","click":"left"}
//   {"shell":"second_instance","args":[...],"cwd":"..."}
//   {"shell":"window","window":"main","event":"close"|"hover"|"drop"|"cancel","paths":[...]}
//   {"shell":"drag","window":"main","path":"...","cleanup":"..."}
//                                                     prepares a drag of one whole file, as the
//                                                     sound library's preparation does
#pragma once

#include "core/json.h"

namespace tw::windows {

// Handles one shell event; false when it is not one of this subsystem's.
bool handle_shell_event(const json::object& ev);

}  // namespace tw::windows
