// The vendor's addresses: the base address's rule and every endpoint built from it.
#include "core/vendor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace tw;

TEST(VendorEndpoints, AddressesFromTheBase) {
  const std::string base = "https://vendor.example";
  EXPECT_EQ(vendor::library_manifest_url(base, "music"), "https://vendor.example/api_cutfold_lib.php?kind=music");
  EXPECT_EQ(vendor::library_manifest_url(base, "sfx"), "https://vendor.example/api_cutfold_lib.php?kind=sfx");
  EXPECT_EQ(vendor::library_files_base(base, "sfx"), "https://vendor.example/cutfold_lib/sfx/");
  EXPECT_EQ(vendor::modules_base_url(base), "https://vendor.example/corvel/modules/");
  EXPECT_EQ(vendor::modules_feed_url(base, 1700000000),
            "https://vendor.example/corvel/modules/linux-x64.txt?t=1700000000");
  EXPECT_EQ(vendor::modules_feed_url(base, -5), "https://vendor.example/corvel/modules/linux-x64.txt?t=0");
  EXPECT_EQ(vendor::query_expansion_url(base), "https://vendor.example/api_corvel_sfxq.php");
}

TEST(VendorEndpoints, TheBaseIsHttpsOrLoopback) {
  struct Case {
    const char* base;
    const char* want;  // null: refused
  } cases[] = {
      {"https://vendor.example/", "https://vendor.example/p"},
      {"HTTPS://Vendor.example", "HTTPS://Vendor.example/p"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080/p"},
      {"http://LOCALHOST", "http://LOCALHOST/p"},
      {"http://[::1]:9/x", "http://[::1]:9/x/p"},
      {"http://vendor.example", nullptr},
      {"http://localhost.vendor.example", nullptr},
      {"ftp://127.0.0.1", nullptr},
  };
  for (const auto& c : cases) {
    ::setenv("TW_VENDOR_URL", c.base, 1);
    auto url = vendor::endpoint("/p");
    if (c.want) {
      EXPECT_EQ(url.value_or("refused"), c.want) << c.base;
    } else {
      EXPECT_FALSE(url) << c.base;
    }
  }
  ::unsetenv("TW_VENDOR_URL");
}

}  // namespace
