// Binds the commands of AI sound search: text and similarity search, naming, index runs and
// their pause, the AI ranking switch, availability and the index cache.
#pragma once

namespace tw {
void register_aisearch_commands();
}
