#include "shell/page_port.h"

#include "core/folders.h"
#include "core/log.h"
#include "core/store.h"
#include "platform/platform.h"
#include "platform/sysinfo.h"

#include <fmt/format.h>

namespace tw::shell {

namespace {

struct PageServerFile {
  std::uint16_t port = 0;
};
BOOST_DESCRIBE_STRUCT(PageServerFile, (), (port))

// Only a convenience: a file that cannot be used is replaced by the next start.
constexpr store::DocRules<PageServerFile> document_rules(const PageServerFile*) {
  return {.unparsable = store::OnFault::remove, .unreadable = store::OnFault::ignore, .log_prefix = "shell: "};
}

store::Document<PageServerFile> port_doc(const std::filesystem::path& data_dir) {
  return store::Document<PageServerFile>(data_dir / "page_server.json");
}

// A port for a page whose port is kept from now on: below the ports the system hands out to
// outgoing connections, so that no other program's connection holds it at the next start. A
// port that is taken falls back to one the system picks.
std::uint16_t fresh_page_port() {
  const auto eph = platform::ephemeral_ports();
  constexpr unsigned kLowest = 20000;
  if (eph.first <= kLowest + 1000) return 0;
  std::uint32_t n = 0;
  if (!platform::random_bytes(&n, sizeof n)) return 0;
  return static_cast<std::uint16_t>(kLowest + n % (eph.first - kLowest));
}

}  // namespace

std::uint16_t kept_page_port(const std::filesystem::path& data_dir) {
  auto f = port_doc(data_dir).load();
  return f ? f->port : 0;
}

std::expected<void, std::string> start_page_server(HttpServer& server,
                                                   const std::optional<std::filesystem::path>& data_dir) {
  const std::uint16_t kept = data_dir ? kept_page_port(*data_dir) : 0;
  const std::uint16_t wanted = kept != 0 ? kept : data_dir ? fresh_page_port() : 0;
  if (auto r = server.start(wanted); !r) return r;
  const auto got = static_cast<std::uint16_t>(server.port());
  if (!data_dir || got == kept) return {};
  if (kept != 0) log::line(fmt::format("shell: the page's port {} is taken; the page is served at {}", wanted, got));
  // The folder is the user's alone, whoever makes it first.
  if (auto made = make_private_dir(*data_dir); !made) return {};
  if (auto saved = port_doc(*data_dir).save(PageServerFile{got}); !saved)
    log::line(fmt::format("shell: the page's port is not kept: {}", saved.error()));
  return {};
}

}  // namespace tw::shell
