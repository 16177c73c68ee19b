// The inbox watcher's thread body (see watcher.cpp).
#pragma once

namespace tw::footage::inbox {

// Never returns; started once by the footage library's start-up.
void inbox_watcher();

}  // namespace tw::footage::inbox
