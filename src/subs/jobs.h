// Subtitle jobs on disk. A job is a folder of the jobs folder (Documents/Tarnwick_Exports/Cutfold,
// whatever the export setting says) whose name is the job's id and which holds project.json; the
// folder is the only lasting state of a job.
//
// project.json is one JSON object whose keys stay in the order they were first written; every
// writer changes only the keys it owns. Each job's file is a document of the store: one lock per
// job over every read-change-write, whole writes by rename. A file that cannot be read or parsed
// reads as an empty object and is left where it is: the next save replaces it, so the job does
// not vanish from the list.
#pragma once

#include "core/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::subs {

namespace fs = std::filesystem;

// default_exports_dir()/Cutfold. Created by the first job, never here.
fs::path jobs_dir();

// The folder of an existing job: "bad_id" when the id is no single safe file name, "gone" when
// the folder holds no regular file project.json.
std::expected<fs::path, std::string> subs_job_dir(std::string_view id);

// project.json of a job folder as an object; an empty object when it is missing, unreadable, not
// JSON or not an object. Never fails, logs nothing.
json::object load_project_json(const fs::path& dir);

// Replaces project.json by `record`, pretty-printed with two-space indents.
std::expected<void, std::string> save_project_json(const fs::path& dir, const json::object& record);

// One read-change-write of project.json under the job's lock; `change` sets or removes the keys
// it owns.
std::expected<void, std::string> update_project_json(const fs::path& dir,
                                                     const std::function<void(json::object&)>& change);

// The job's lock, the one the document store holds around each update, for a caller that must
// test and create a job as one step.
std::recursive_mutex& project_lock(const fs::path& dir);

// Removes a key, the others keeping their order.
void erase_key(json::object& o, std::string_view key);

// Removes "phrases_ok", so that the next run makes the phrases again; saved even when absent.
void clear_phrases_ok(const fs::path& dir);

// Any file read and parsed as strict JSON; null when missing, unreadable or not JSON.
json::value read_json_value_file(const fs::path& file);

// Writes a JSON value whole (temporary file and rename) with two-space indents.
std::expected<void, std::string> write_json_file(const fs::path& file, const json::value& v);

// A non-negative integer member of a record; 0 when absent or of another type.
std::uint64_t created_of(const json::object& o, std::string_view key);

// The lines of a text file as the catalogue and clip lists are read: ended by LF, a CR before it
// dropped, a last line without LF included.
std::vector<std::string_view> text_lines(std::string_view text);
// The fields of a line, split at every tab.
std::vector<std::string_view> split_tabs(std::string_view line);

// File tests that treat an error as "no".
bool present(const fs::path& p);
bool regular_file(const fs::path& p);

// Whole seconds since 1970, 0 for a clock before it.
std::uint64_t unix_now();

}  // namespace tw::subs
