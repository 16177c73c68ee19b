#include "feature_bodies.h"

#include "bridge/commands.h"
#include "effects/commands.h"

namespace tw {

void register_features() {
  // Each feature's register function, in the order of the command tables.
  register_bridge_commands();
  register_effects_commands();
}

}  // namespace tw
