// What a job does with the editor once its titles or clips are made, and the end of its edit
// session. The placing routines record their outcome in project.json ("placed", "place_err",
// "kept_edits", "lost_edits") and report nothing; they block their caller for the bridge task.
#pragma once

#include "core/json.h"

#include <filesystem>
#include <string_view>

namespace tw::subs {

// The titles of titles.json on the job's track (keep: the user's text edits carried over).
void subs_place_titles(std::string_view id, const std::filesystem::path& dir, bool keep);
// The rendered clips of clips.tsv on the job's track.
void subs_place_result(std::string_view id, const std::filesystem::path& dir);
// Clips for a job whose project.json says "look_kind": "fx", titles (with `keep`) otherwise.
void subs_place_for_look(std::string_view id, const std::filesystem::path& dir, bool keep);
// Ends the job's edit session, if one is open; returns once its engine has ended.
void close_subs_edit_session(std::string_view id);

// The arguments of the editor's titles task for a job folder, its style fonts installed for the
// user on the way: {titles, tpl, tbin, drb, fonts, keep, name, track}.
json::object titles_task_args(const std::filesystem::path& dir, bool keep);
// "frame" and "frames" of each title taken from the titles' frame rate to the timeline's, when
// both are known and differ by more than 0.01.
json::array rescale_titles(json::array titles, double titles_fps, double timeline_fps);
// The fonts of <style folder>/fonts.tsv installed for the user, in file order: their paths.
json::array install_style_fonts(const std::filesystem::path& style_dir);

// Binds subs_place, subs_unplace, subs_srt and the edit session's commands.
void register_subs_place_commands();

}  // namespace tw::subs
