// A look into a folder before it becomes a source, or to change what a source takes: its media
// files with their ids and the posters already cached. Changes nothing and sends nothing.
#pragma once

#include "core/json.h"

#include <expected>
#include <string>

namespace tw::footage {

inline constexpr std::size_t kPeekLimit = 20'000;

// [{id, path, name, dir, ext, size, still, poster}, …] in walk order, or "Папка не найдена".
std::expected<json::value, std::string> peek_folder(const std::string& path);

}  // namespace tw::footage
