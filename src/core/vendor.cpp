#include "core/vendor.h"

#include "platform/platform.h"

namespace tw {

std::string vendor_base_url() {
  std::string url = "https://api.quorbel.com";
  if (auto v = platform::env("TW_VENDOR_URL"); v && !v->empty()) url = *v;
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace tw
