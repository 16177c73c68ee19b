// What a job does with the editor once its titles or clips are made, and the end of its edit
// session. The placing routines record their outcome in project.json and report nothing.
#pragma once

#include <filesystem>
#include <string_view>

namespace tw::subs {

// The titles of titles.json on the job's track (keep: the user's text edits carried over).
void subs_place_titles(std::string_view id, const std::filesystem::path& dir, bool keep);
// The rendered clips of clips.tsv on the job's track.
void subs_place_result(std::string_view id, const std::filesystem::path& dir);
// Ends the job's edit session, if one is open.
void close_subs_edit_session(std::string_view id);

}  // namespace tw::subs
