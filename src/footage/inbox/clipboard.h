// Pictures copied to the clipboard become files of the inbox: the editor cannot paste a picture,
// so each new picture on the clipboard is written as "Скрин <date time>.png" into the pasted
// pictures' folder (the project's "Вставки", else the program's own folder), unless a
// screenshot tool has just saved it into its own folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::footage::inbox {

namespace fs = std::filesystem;

// A PNG (8-bit RGBA, the fastest compression, no ancillary chunks) of a clipboard bitmap block
// (a BITMAPINFOHEADER or BITMAPV5HEADER, 24 or 32 bits, BI_RGB or BI_BITFIELDS); none for a
// block it cannot use.
std::optional<std::string> clipboard_dib_to_png(std::string_view block);

// Writes the picture whole as "Скрин <local time>.png" in `folder` (made with its parents),
// or "Скрин <time> N.png" (N = 2, 3 …) when the name is taken: never over anything. The path of
// the file, or the system's error text.
std::expected<fs::path, std::string> write_pasted_picture(const fs::path& folder, std::string_view png);

// The clipboard watcher's thread body: looks at the clipboard's change counter every 500 ms.
// Never returns.
void clipboard_watcher();

}  // namespace tw::footage::inbox
