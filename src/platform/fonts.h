// Fonts installed for the current user: the files in $XDG_DATA_HOME/fonts (~/.local/share/fonts),
// made known to fontconfig by fc-cache. What the font registry of other systems is for.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

namespace fs = std::filesystem;

// $XDG_DATA_HOME/fonts, else ~/.local/share/fonts. Not created here.
fs::path user_fonts_dir();

// Puts `source` into the user fonts folder as `name` (one file name) and gives the installed
// file's path. A file of that name whose size equals the source's is left as it is; another is
// replaced whole (a temporary file renamed over it), so a reader never sees half a font.
std::expected<fs::path, std::string> install_user_font(const fs::path& source, std::string_view name);

// Whether `bytes` load as a font: every table of a TrueType or OpenType file (or collection)
// inside the file, each face opened by FreeType with glyphs and a family name, the glyphs of
// "A", "А" and the last one loading. The failure says what did not load.
std::expected<void, std::string> check_font_bytes(std::string_view bytes);

// Tells fontconfig about the files of the user fonts folder (fc-cache on that folder, at most
// 30 s) and waits for it. Fails when fc-cache is missing or does not succeed.
std::expected<void, std::string> register_user_fonts();

// The family names of every font fontconfig knows now (the system's and the user's), each
// name a font gives (several for some: "Comfortaa" and "Comfortaa Light"), repeats included.
// Read anew on every call; empty when fontconfig cannot be set up.
std::vector<std::string> font_family_names();
// The style names of the fonts of that family (each name a font gives, repeats included);
// empty when fontconfig knows no such family.
std::vector<std::string> font_style_names(std::string_view family);

}  // namespace tw::platform
