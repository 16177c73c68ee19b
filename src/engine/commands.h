// Binds the engine host's command bodies: the graphics-card probes.
#pragma once

namespace tw {
void register_engine_commands();
}
