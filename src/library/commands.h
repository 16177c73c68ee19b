// Binds the library command bodies that are built so far.
#pragma once
namespace tw {
void register_library_commands();
}
