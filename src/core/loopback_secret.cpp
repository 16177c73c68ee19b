// The secret maker, apart from the other loopback pieces: an engine's own server that takes those
// checks secrets it is handed and makes none.
#include "core/loopback.h"

#include "core/text.h"
#include "platform/platform.h"

namespace tw::loopback {

std::expected<std::string, std::string> make_secret() {
  unsigned char b[32];
  if (!platform::random_bytes(b, sizeof b)) return std::unexpected(std::string("no random bytes"));
  return text::hex(b);
}

}  // namespace tw::loopback
