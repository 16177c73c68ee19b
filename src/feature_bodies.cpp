#include "feature_bodies.h"

#include "windows/commands.h"

namespace tw {

void register_features() {
  // Each feature's register function, in the order of the command tables.
  register_windows_commands();
}

}  // namespace tw
