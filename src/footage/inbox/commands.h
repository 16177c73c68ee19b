// The inbox's page commands and its two threads, given to the footage library.
#pragma once

namespace tw::footage {

// Binds the footage_inbox_* commands and fills the library's slots for the inbox watcher and
// the clipboard pictures' watcher. Called once at start-up, before any footage command runs.
void register_footage_inbox();

}  // namespace tw::footage
