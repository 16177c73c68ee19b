// Binds the sound library's trim, import and drop-scan commands.
#pragma once
namespace tw {
void register_library_trim_import_commands();
}
