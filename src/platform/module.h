// Loadable modules of the program (shared objects opened at run time), so that code with heavy
// libraries is mapped only by the runs that use it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tw::platform {

// Opens a module with every symbol bound at once: a module that needs something the program
// lacks fails here, with the loader's text, not later. Never closed.
std::expected<void*, std::string> open_module(const std::filesystem::path& file);

// A symbol of an open module; null when it has none.
void* module_symbol(void* module, const char* name);

}  // namespace tw::platform
