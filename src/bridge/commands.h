// Binds the editor bridge's command bodies.
#pragma once
namespace tw {
void register_bridge_commands();
}
