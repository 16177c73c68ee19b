// Reading an effect's setting text (the editor's clipboard form of Fusion tools) by plain
// substring searches and brace counts, and building from it the composition for a clip that
// has no compositing graph yet.
#pragma once

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tw::effects {

namespace fs = std::filesystem;

struct SettingTools {
  std::string tools;      // the text inside the first Tools block, trimmed
  std::string main_tool;  // the name of the main tool
};

struct MacroPort {
  std::string source_op;
  std::string source;
};

std::expected<SettingTools, std::string> parse_setting_tools(std::string_view text);
// The type word after the first occurrence of the name (a plain substring) and its "=".
std::string setting_tool_type(std::string_view tools, std::string_view name);
// The double-quoted value after the first occurrence of key and the "=" after it.
std::optional<std::string> setting_field_text(std::string_view text, std::string_view key);
std::optional<MacroPort> macro_port(std::string_view tools, std::string_view port);
// A macro or group whose MainInput1 cannot be read: such a setting goes the title way.
bool setting_has_no_input(std::string_view text);

// The composition text for a fresh clip: the base composition with the effect's tools wired
// between MediaIn1 and MediaOut1.
std::expected<std::string, std::string> compose_effect(std::string_view base_comp,
                                                       std::string_view setting_text);

// Builds effect_comps/<id>.comp in the bridge folder from base.comp and the setting file, and
// writes the effect form of the apply command. Replies "Команда отправлена (ID=…)".
struct SentCommand {
  std::string reply;
  std::string id;  // the command's ID, to find its result
};
std::expected<SentCommand, std::string> build_effect_comp(const fs::path& bridge_dir,
                                                          const std::string& id,
                                                          const fs::path& setting_path);

// The base composition the program carries: MediaIn1 feeding the Saver MediaOut1.
std::string_view carried_base_comp();

// Writes text to a file whole, as a new file renamed over the name (a link there is replaced, not
// written through); the system's error text on failure.
std::expected<void, std::string> write_plain(const fs::path& file, std::string_view text);
// Writes <bridge>/<sub>/<name> whole, making the subfolder first; the file's path.
std::expected<fs::path, std::string> write_bridge_subfile(const fs::path& bridge_dir, std::string_view sub,
                                                          const std::string& name, std::string_view text);

// One line of command.txt: its key and its value.
struct CommandLine {
  std::string_view key;
  std::string_view value;
};
// Writes command.txt whole: KEY=value lines in the given order, each ended by a line feed. The
// script takes each key only at the start of a line, so no value may carry a line break: one
// that does is refused and nothing is written.
std::expected<void, std::string> write_command(const fs::path& bridge_dir,
                                               std::initializer_list<CommandLine> lines);
std::expected<std::string, std::string> read_text(const fs::path& file);

}  // namespace tw::effects
