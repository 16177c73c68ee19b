// The stock search: one page of results from the vendor's server, which searches the stock site.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw::footage {

// The form the server is sent: q (its first 100 characters), page (1 to 13), order ("latest" or
// "popular") and the account token, in that order.
std::string stock_search_form(std::string_view q, std::uint32_t page, std::string_view order, std::string_view token);

// POSTs the form to the server and answers its JSON body as it is, whatever the status;
// "Стоки не отвечают — проверьте интернет" when no answer came, "… — попробуйте позже" when the
// body is not JSON. At most 25 s.
std::expected<json::value, std::string> search_stock(std::string_view q, std::uint32_t page, std::string_view order,
                                                     std::string_view token);

}  // namespace tw::footage
