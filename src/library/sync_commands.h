// The commands of the server library and of the store's location.
#pragma once

namespace tw {

void register_library_sync_commands();

}  // namespace tw
