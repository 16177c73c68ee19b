// Binds the footage library's command bodies.
#pragma once
namespace tw {
void register_footage_commands();
}
