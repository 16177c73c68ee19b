// The music generation service: where the music engine lives, the developer override that puts
// another interpreter and model folder in its place, and the one service process that keeps the
// models loaded between requests, fed with JSON lines on its standard input.
//
//   fs::path root = tw::music::musicgen_root_dir(*tw::local_data_root());  // modules place files here
//   if (tw::music::generator_env()) { ... }   // override: generation module files count as installed
//   auto r = tw::music::musicgen_request(*tw::app(), {{"cmd", "probe"}}, std::chrono::seconds(120));
//   if (!r) return r.error();                 // "not_installed", "timeout", "exited", the service's text
//   tw::music::stop_musicgen_service();       // before module files change; frees the models
//
// The process starts on the first request that finds none running and lives until it is stopped
// or exits by itself. Requests may be sent from any number of threads at once (each blocks its
// caller until its reply); the service answers them in the order they were written. Replies are
// matched to callers by a request id that counts up over the whole run. When a service process
// ends, only the requests that were written to that process fail ("exited"). The process is a
// core::LineEngine run (core/line_engine.h), with this service's launch and words.
#pragma once

#include "core/app.h"
#include "core/json.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::music {

namespace fs = std::filesystem;

// The developer override: an interpreter and a model folder of the developer's own, given by
// TW_GEN_PY and TW_ACE_ROOT (both set and existing, the folder not a link) while TW_GEN_ROOT is
// unset. Its service script is TW_GEN_SCRIPT, else the one in this program's source tree.
struct GeneratorEnv {
  fs::path python;
  fs::path ace_root;
};

// What a start of the service runs: the interpreter, the service script, the model folder.
struct MusicgenPaths {
  fs::path python;
  fs::path script;
  fs::path ace;
};

// The music root: TW_GEN_ROOT when set, else the override's model folder, else
// <data root>/musicgen. A variable whose value is not UTF-8 counts as unset.
fs::path musicgen_root_dir(const fs::path& data_root);

std::optional<GeneratorEnv> generator_env();

// Where the installed engine (or the override) is; none when it is not installed. Without the
// override: <root>/py/python, <root>/ace/acestep a folder, the generation module files that are
// unpacked all in place (asked of the modules manager), and <root>/twgen_serve.py as the script.
std::optional<MusicgenPaths> locate_musicgen_script();

// Sends one request (the caller's keys in their order, "id" added last) and waits at most
// `timeout` for its reply. The whole reply object when its "ok" is true; otherwise its "error"
// text (else "error"), or "not_installed", "musicgen: <system error>" (the script could not be
// written or the process started), "musicgen" (the request could not be written to the
// service), "timeout", "exited" (the service ended before it answered).
// Progress lines of the service reach every window as the event "musicgen-progress", unchanged.
std::expected<json::object, std::string> musicgen_request(App& app, json::object request,
                                                          std::chrono::milliseconds timeout);

// Ends the service process if one runs and returns once it has ended; requests still waiting
// on it fail with "exited". Does nothing when none runs.
void stop_musicgen_service();

// Lends the modules manager the music root, the override's state and the service's stop
// (engine/modules_links.h). Called when the music feature starts.
void fill_engine_slots();

// The service script this program carries (written out as <root>/twgen_serve.py).
std::string_view embedded_service_script();

}  // namespace tw::music
