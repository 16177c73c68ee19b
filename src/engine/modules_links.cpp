#include "engine/modules_links.h"

#include "core/vendor.h"
#include "music/service.h"

namespace tw::engine::links {

std::string vendor_base() {
  auto base = vendor::endpoint("");
  return base ? *base : std::string();
}

std::string modules_feed_url(std::int64_t unix_seconds) {
  return vendor::modules_feed_url(vendor_base(), unix_seconds);
}

fs::path musicgen_root_dir(const fs::path& data_root) { return music::musicgen_root_dir(data_root); }

bool generator_override_active() { return music::generator_env().has_value(); }

void stop_musicgen_service() { music::stop_musicgen_service(); }

}  // namespace tw::engine::links
