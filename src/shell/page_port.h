// The page server's port is kept from run to run: the page keeps its own settings in local
// storage (language, theme, widths, switches), which a browser keys by the page's origin, so a
// new port at each start would lose them. The port of the last run is kept in the data folder
// (page_server.json) and taken again when it is free.
#pragma once

#include "shell/http_server.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::shell {

// The port the last run served the page at; 0 when none is kept (or the file is not usable).
std::uint16_t kept_page_port(const std::filesystem::path& data_dir);

// Starts the page server at the kept port when it is free, else at a random one, and keeps the
// port it got. Without a data folder the port is random and nothing is kept.
std::expected<void, std::string> start_page_server(HttpServer& server, const std::optional<std::filesystem::path>& data_dir);

}  // namespace tw::shell
