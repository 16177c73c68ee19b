#include "subs/place.h"

namespace tw::subs {

// Placing on the editor's timeline and the edit sessions are not built yet: a job ends with its
// titles and clips in its folder, and nothing is placed or open.
void subs_place_titles(std::string_view, const std::filesystem::path&, bool) {}
void subs_place_result(std::string_view, const std::filesystem::path&) {}
void close_subs_edit_session(std::string_view) {}

}  // namespace tw::subs
