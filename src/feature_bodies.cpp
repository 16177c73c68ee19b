#include "feature_bodies.h"

namespace tw {

void register_features() {
  // Each feature's register function, in the order of the command tables.
}

}  // namespace tw
