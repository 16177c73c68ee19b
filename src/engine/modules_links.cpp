/*
 * Gives the modules code the vendor's addresses and forwards music service questions to the slots.
 */
#include "engine/modules_links.h"

#include "core/vendor.h"

namespace tw::engine::links {

std::string vendor_base() {
  auto base = vendor::endpoint("");
  return base ? *base : std::string();
}

std::string modules_feed_url(std::int64_t unix_seconds) {
  return vendor::modules_feed_url(vendor_base(), unix_seconds);
}

// Built on first call, so filling the slots does not depend on initialization order between source
// files.
MusicSlots& music_slots() {
  static MusicSlots s;
  return s;
}

fs::path musicgen_root_dir(const fs::path& data_root) {
  return music_slots().root_dir.call_or(data_root / "musicgen", data_root);
}

bool generator_override_active() { return music_slots().override_active(); }

void stop_musicgen_service() { music_slots().stop_service(); }

}  // namespace tw::engine::links
