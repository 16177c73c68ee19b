// What the rest of the program uses of the footage media: the command bodies and the slots of
// the footage library that the media fill. The inbox and the stock use the pieces themselves:
// preview_request (service.h), the cache's busy keys, stock items and limit (cache_limit.h), the
// worker's wake (queue.h) and the reply records (records.h).
#pragma once

namespace tw::footage {

// Binds the footage media commands, fills the library's media slots and the engine host's
// stop hook. Called once at start-up, before any footage command runs.
void register_footage_media();

}  // namespace tw::footage
