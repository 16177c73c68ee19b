// Binds the plugin store's command bodies.
#pragma once
namespace tw {
void register_store_commands();
}
