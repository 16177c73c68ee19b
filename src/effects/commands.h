// Binds the effects and presets command bodies.
#pragma once
namespace tw {
void register_effects_commands();
}
