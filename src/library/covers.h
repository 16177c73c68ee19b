// Pictures that collections and folders wear as covers: JPEG files in the covers folder of the
// application data folder, stored byte for byte as the page encoded them and named by the
// milliseconds of their saving ("1718000000000.jpg").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tw::library {

namespace fs = std::filesystem;

// Standard base64 (RFC 4648, "+" and "/", canonical "=" padding, no line breaks); fails with
// the reason ("Invalid padding", "Invalid symbol 58, offset 4.", …).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The covers folder, made with its parents when missing.
std::expected<fs::path, std::string> covers_dir();

// Saves a JPEG of at most 3,000,000 bytes given as base64; the new file's name.
std::expected<std::string, std::string> save_cover(std::string_view base64);

// True for 1 to 28 hexadecimal digits followed by ".jpg": a name that can only be in the folder.
bool is_cover_name(std::string_view name);

// Deletes a cover by its name; a missing file is no failure. "Неверное имя" for other names.
std::expected<void, std::string> delete_cover(std::string_view name);

}  // namespace tw::library
