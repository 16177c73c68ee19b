// The mux engine: the "linkmux" subcommand of the helper engine (or, for a developer, a script
// under the interpreter TW_LINK_PY names) joins picture and sound, converts the picture to H.264
// for the editor, cuts a piece or keeps the sound alone, one process per job. Its command line:
//
//   <program> <lead args> <output> <inputs…> [--audio] [--h264] [--from S.SSS --to S.SSS]
//             [--headers <headers.json>]
//
// and its standard output: "P <fraction>" lines of progress, then "OK <path>" or "ERR <text>".
#pragma once

#include "linkdl/failures.h"
#include "linkdl/queue.h"
#include "linkdl/runner.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::linkdl {

namespace fs = std::filesystem;

struct MuxEngine {
  fs::path program;
  std::vector<std::string> lead_args;
};

// TW_LINK_PY (with TW_LINK_SCRIPT, else the project's own script) when set; else the helper
// engine in the data root with its marker _internal/footage/linkmux.py. None when not there.
std::optional<MuxEngine> resolve_mux_engine();

struct MuxFlags {
  bool audio = false;  // the sound alone
  bool h264 = false;   // convert the picture
  bool clip = false;   // cut from..to
  double from = 0, to = 0;
};
std::vector<std::string> mux_args(const fs::path& output, const MuxFlags& flags, const std::vector<std::string>& inputs);

// Set by a module change that ends a running mux engine; read and cleared by its run.
std::atomic<bool>& mux_interrupted();

// One run's reading of the engine's lines.
struct MuxRunContext {
  SteadyClock::time_point last_output, started;
  std::string item_id;
  std::optional<std::string> ok_text, error_text;
  bool cut = false;  // a cut straight from the site: silent 90 s (else 300 s) ends it
};
// "P", "OK" and "ERR" lines of standard output; a tick past the silence limit answers the stop
// reason ("slow" for a cut, else "unknown").
std::optional<std::string> mux_line_handler(MuxRunContext& ctx, const LineEvent& e,
                                            SteadyClock::time_point now = SteadyClock::now());

// Runs the engine for the item (waiting while modules change), showing it as "mux" with the
// stage text: the produced file, or the failure ("no_engine", "canceled", "interrupted", "slow",
// "disk", "network", "unknown").
std::expected<fs::path, LdFailure> run_mux(const std::string& item_id, const std::vector<std::string>& args,
                                           const std::string& stage_text, bool cut);

// The class of an engine run that ended without "OK".
std::string mux_failure_class(const std::vector<std::string>& lines, const std::string& detail, bool cut);

}  // namespace tw::linkdl
