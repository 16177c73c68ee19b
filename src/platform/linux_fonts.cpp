#include "platform/fonts.h"

#include "platform/platform.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>

namespace tw::platform {

fs::path user_fonts_dir() { return data_home() / "fonts"; }

std::expected<fs::path, std::string> install_user_font(const fs::path& source, std::string_view name) {
  fs::path dir = user_fonts_dir();
  fs::path target = dir / fs::path(std::string(name));
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::error_code se, te;
  auto have = fs::file_size(source, se);
  auto there = fs::file_size(target, te);
  // Equal sizes, or neither size known: the font is taken as installed already.
  if ((!se && !te && have == there) || (se && te)) return target;
  static std::atomic<unsigned> serial{0};
  fs::path tmp = dir / fmt::format(".{}.{}.{}.tmp", std::string(name), ::getpid(), serial++);
  fs::copy_file(source, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(ec.message());
  }
  return target;
}

std::expected<void, std::string> register_user_fonts() {
  auto fc = find_program("fc-cache");
  if (!fc) return std::unexpected(std::string("fc-cache is missing"));
  Launch l;
  l.program = *fc;
  l.args = {user_fonts_dir().string()};
  l.err = Output::tail(4096);
  l.time_limit = std::chrono::seconds(30);
  auto r = run(std::move(l));
  if (!r) return std::unexpected(r.error());
  if (!r->ok()) return std::unexpected(fmt::format("fc-cache: {}", r->describe()));
  return {};
}

}  // namespace tw::platform
