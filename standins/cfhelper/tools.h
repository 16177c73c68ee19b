// The tools the engine's subcommands run (ffmpeg, ffprobe): found on PATH, started with an
// argument vector (never a shell), their output read or passed on.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfh {

namespace fs = std::filesystem;

// The program found on PATH (or $TS_FFMPEG for ffmpeg); none when missing.
std::optional<fs::path> find_tool(std::string_view name);
// Runs a program with an argument vector in `cwd`; its output goes to standard error. The exit code.
int run_tool(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd);

struct ToolRun {
  int code = -1;         // the exit status; -1 when it could not start or was ended by a signal
  std::string out;       // standard output, unless on_line took it
  std::string err_tail;  // the last 4 KiB of standard error
};
// Runs a program with its standard input the null device; its standard output is captured, or
// given line by line to `on_line`. While it runs it is counted among the running tools.
ToolRun run_tool_capture(const fs::path& program, const std::vector<std::string>& args,
                         const std::function<void(std::string_view)>& on_line = {});
// Ends every tool started by run_tool_capture that still runs.
void end_running_tools();

}  // namespace cfh
