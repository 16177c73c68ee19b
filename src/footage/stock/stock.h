// What the rest of the program uses of the stock clips: the command bodies and the footage
// library's slot for the stock probe's result.
#pragma once

#include <string_view>

namespace tw::footage {

// The id rule of both stock commands: 1 to 40 ASCII letters, digits, "-" and "_".
bool valid_stock_id(std::string_view id);

// Binds footage_stock_search, footage_stock_prep, footage_stock_dl and footage_set_stock_route
// and fills the library's stock_direct slot. Called once at start-up.
void register_footage_stock();

}  // namespace tw::footage
