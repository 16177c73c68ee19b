// The addresses of stock clips: which links the stock commands take at all, which of them lie on
// the stock site's CDN, and the CDN address of a link that relays a file through the vendor's
// server. The hosts are settings (core/vendor.h): the stock site's, its CDN's (TW_STOCK_CDN_URL)
// and the vendor server's (TW_VENDOR_URL), that one also with "www." in front.
//
//   is_stock_url("https://cdn.pixabay.com/video/a.mp4")                         // true
//   direct_stock_url("https://api.quorbel.com/corvel_stock_file.php?p=%2Fvideo%2Fa.mp4")
//                                                  // "https://cdn.pixabay.com/video/a.mp4"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::footage {

// Whether the link may be given to the stock commands: https, on the stock site, its CDN or the
// vendor's server (path, query, port and user are not looked at). Malformed text: false.
bool is_stock_url(std::string_view link);

// Whether the link parses and its host is the CDN's (whatever its scheme).
bool is_cdn_url(std::string_view link);

// The CDN link of a stock link: a CDN link as it is; a relay link of the vendor's server (its
// path ends in the relay script's name) resolved from its "p" value against the CDN's address,
// when that stays an https link on the CDN; none for everything else.
std::optional<std::string> direct_stock_url(std::string_view link);

// The vendor server's host, as configured and with "www." in front (none when the address has
// no host).
std::vector<std::string> vendor_hosts();
// The hosts stock transfers may be redirected to: the stock site, its CDN and the vendor's
// server.
std::vector<std::string> stock_hosts();

}  // namespace tw::footage
