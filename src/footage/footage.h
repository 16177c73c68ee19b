// What the rest of the program uses of the footage library.
#pragma once

#include <string>

namespace tw::footage {

// At quit: the library's changes of the last seconds reach footage_index.json.
void save_at_quit();

// A file just downloaded into the library (the stock download): its folder becomes a source,
// or, inside a source, the file becomes an item at once.
void ensure_footage_source(const std::string& file_path);

}  // namespace tw::footage
