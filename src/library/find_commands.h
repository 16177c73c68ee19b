// Binds the bodies of the find-sounds dialog (the search, a found folder's files and kind) and
// of the drag of a sound into the editor.
#pragma once
namespace tw {
void register_find_commands();
}
