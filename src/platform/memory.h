// The process's memory: what it has freed handed back to the system.
#pragma once

namespace tw::platform {

// Returns memory that was freed but is still kept by the allocator (the program's is mimalloc) to
// the system, so that a burst that has ended leaves the resident size as it was. Costs a pass over
// the allocator's free pages: for after a large release, not for a hot path.
void give_back_free_memory();

}  // namespace tw::platform
