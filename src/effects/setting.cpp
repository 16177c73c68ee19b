/*
 * Turns an effect's .setting text into a whole composition and hands it to the editor through
 * files in the bridge folder. The text is scanned for known words, braces and quotes and not
 * parsed into a tree, so the helpers depend on the spelling of keys such as SourceOp.
 * compose_effect places the effect's nodes between the base composition's MediaIn1 and MediaOut1
 * and rewires both ends. build_effect_comp reads the inputs, writes the composition and only then
 * writes command.txt, which names that file.
 */
#include "effects/setting.h"

#include "bridge/bridge.h"
#include "core/text.h"

#include "core/store.h"
#include "core/try.h"
#include "effects/text.h"
#include "platform/safe_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

namespace tw::effects {

namespace {

// These types wrap other nodes, so their connections are found through MainInput1 and MainOutput1
// and not on the tool itself.
bool is_macro_type(std::string_view t) { return t == "GroupOperator" || t == "MacroOperator"; }

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Position of the node's own definition ("Name = Type {"): not inside a longer name or a quoted
// reference, and not a reference of the form Name = "…".
std::size_t find_definition(std::string_view tools, std::string_view name) {
  // An empty name would be found at every position without moving the search forward, and the loop
  // below might never end.
  if (name.empty()) return std::string_view::npos;
  std::size_t from = 0;
  for (;;) {
    std::size_t pos = tools.find(name, from);
    if (pos == std::string_view::npos) return pos;
    // Set before the checks, so each continue resumes after the rejected match and the loop always
    // moves on.
    from = pos + name.size();
    if (pos > 0) {
      char before = tools[pos - 1];
      // Looking for Blur1, this rejects MyBlur1 and the quoted "Blur1". Blur10 passes here but
      // fails the next check, where the text after the match begins with 0 and not with =.
      if (ident_char(before) || before == '"') continue;
    }
    std::string_view after = text::trim_white_space_start(tools.substr(pos + name.size()));
    if (after.empty() || after.front() != '=') continue;
    std::string_view value = text::trim_white_space_start(after.substr(1));
    if (!value.empty() && value.front() == '"') continue;
    return pos;
  }
}

}  // namespace

// Cuts out what stands between the braces after the first "Tools" and names the main tool. From
// Tools = { A = Blur { }, }, ActiveTool = "A" it gets tools "A = Blur { }," and main_tool "A".
// Missing or unclosed braces are errors, while a missing ActiveTool is not.
std::expected<SettingTools, std::string> parse_setting_tools(std::string_view text) {
  std::size_t at = text.find("Tools");
  if (at == std::string_view::npos) return std::unexpected(std::string("setting: нет Tools"));
  std::size_t open = text.find('{', at);
  if (open == std::string_view::npos)
    return std::unexpected(std::string("setting: нет { после Tools"));
  std::size_t close = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      // The scan starts on the opening brace, so depth is at least 1 from then on, and a closing
      // brace met at depth 1 is its partner. Deeper ones only lower the count.
      if (depth == 1) {
        close = i;
        break;
      }
      --depth;
    }
  }
  if (close == std::string_view::npos)
    return std::unexpected(std::string("setting: несбалансированные скобки"));
  SettingTools out;
  out.tools = std::string(text::trim_white_space(text.substr(open + 1, close - open - 1)));

  if (std::size_t act = text.find("ActiveTool"); act != std::string_view::npos) {
    std::size_t q1 = text.find('"', act);
    // When there is no first quote, npos is passed on as it is: npos + 1 wraps to 0 and would
    // search from the start of the text.
    std::size_t q2 = q1 == std::string_view::npos ? q1 : text.find('"', q1 + 1);
    if (q2 != std::string_view::npos) out.main_tool = std::string(text.substr(q1 + 1, q2 - q1 - 1));
  }
  // With no ActiveTool, or an empty one, the first tool in the block is taken: its name is the
  // text before the first =.
  if (out.main_tool.empty()) {
    std::string_view t = out.tools;
    out.main_tool = std::string(text::trim_white_space(t.substr(0, t.find('='))));
  }
  if (out.main_tool.empty())
    return std::unexpected(std::string("не определил главный инструмент эффекта"));
  return out;
}

// Returns the word after the = that follows the name: "Blur" for Blur1 = Blur { … }. An empty
// string means not found, and compose_effect then treats the tool as a plain node.
std::string setting_tool_type(std::string_view tools, std::string_view name) {
  std::size_t at = tools.find(name);
  if (at == std::string_view::npos) return {};
  std::size_t eq = tools.find('=', at + name.size());
  if (eq == std::string_view::npos) return {};
  std::string_view rest = text::trim_white_space_start(tools.substr(eq + 1));
  std::size_t end = 0;
  // A character is white space when trimming from that point shortens the rest. Testing it this
  // way keeps the same notion of white space as the trim helpers.
  while (end < rest.size() && rest[end] != '{' &&
         text::trim_white_space_start(rest.substr(end)).size() == rest.size() - end)
    ++end;
  return std::string(rest.substr(0, end));
}

// Takes the next quoted text after the = that follows the key, so SourceOp = "Blur1" gives Blur1.
// What stands between the = and the quote isn't checked, so use it only for keys whose value is
// quoted.
std::optional<std::string> setting_field_text(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t eq = text.find('=', at + key.size());
  if (eq == std::string_view::npos) return std::nullopt;
  std::size_t q1 = text.find('"', eq + 1);
  if (q1 == std::string_view::npos) return std::nullopt;
  std::size_t q2 = text.find('"', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(q1 + 1, q2 - q1 - 1));
}

// Reads which inner node and which of its connectors a macro port leads to. MainInput1 =
// InstanceInput { SourceOp = "Blur1", Source = "Input", } gives Blur1 and Input.
std::optional<MacroPort> macro_port(std::string_view tools, std::string_view port) {
  std::size_t at = tools.find(port);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view after = tools.substr(at + port.size());
  auto op = setting_field_text(after, "SourceOp");
  if (!op) return std::nullopt;
  std::size_t s = after.find("SourceOp");
  // "Source" is also the beginning of "SourceOp", so the search starts 8 characters on, past that
  // word; otherwise it would return the node name again. s can't be npos, because the lookup above
  // has already found the key.
  auto src = setting_field_text(after.substr(s + 8), "Source");
  if (!src) return std::nullopt;
  return MacroPort{std::move(*op), std::move(*src)};
}

// True only for a macro whose MainInput1 can't be read, which is a case compose_effect refuses.
// Text that can't be parsed and plain nodes both give false, so false doesn't promise that
// composing will work.
bool setting_has_no_input(std::string_view text) {
  auto st = parse_setting_tools(text);
  if (!st) return false;
  return is_macro_type(setting_tool_type(st->tools, st->main_tool)) &&
         !macro_port(st->tools, "MainInput1");
}

std::expected<std::string, std::string> compose_effect(std::string_view base_comp,
                                                       std::string_view setting_text) {
  auto st = TW_TRY(parse_setting_tools(setting_text));
  std::string tools = st.tools;
  std::string type = setting_tool_type(tools, st.main_tool);

  // The clip is fed into in_node at its connector in_name, and the picture is taken from out_node.
  // In a macro these may be two different inner nodes; a plain tool is both at once.
  std::string in_node, in_name, out_node;
  if (is_macro_type(type)) {
    auto in = macro_port(tools, "MainInput1");
    if (!in) return std::unexpected(std::string("макрос: не разобрал MainInput1"));
    auto out = macro_port(tools, "MainOutput1");
    if (!out) return std::unexpected(std::string("макрос: не разобрал MainOutput1"));
    in_node = in->source_op;
    in_name = in->source;
    out_node = out->source_op;
  } else {
    in_node = out_node = st.main_tool;
    // The name of the picture input depends on the type: tools whose type starts with "ofx." get
    // "Source", the others "Input".
    in_name = type.size() > 3 && type.starts_with("ofx.") ? "Source" : "Input";
  }

  std::size_t def = find_definition(tools, in_node);
  if (def == std::string::npos)
    return std::unexpected(std::string("нода для подключения входа не найдена"));
  // Doubled braces are fmt's escape for single ones. For a plain Blur the link reads Input = Input
  // { SourceOp = "MediaIn1", Source = "Output", }, with its closing comma, so further entries can
  // follow it directly.
  std::string link = fmt::format("{} = Input {{ SourceOp = \"MediaIn1\", Source = \"Output\", }},",
                                 in_name);
  constexpr std::string_view kInputs = "Inputs = {";
  if (std::size_t ib = tools.find(kInputs, def); ib != std::string::npos) {
    tools.insert(ib + kInputs.size(), "\n\t\t\t\t" + link);
  } else {
    // With no Inputs block after the definition, one holding just the link is put right behind the
    // node's opening brace.
    std::size_t brace = tools.find('{', def);
    if (brace == std::string::npos) return std::unexpected(std::string("нет { у ноды"));
    tools.insert(brace + 1, "\n\t\t\tInputs = { " + link + " },");
  }

  // The base is rewired before the tools are joined to it. The link added above also contains
  // SourceOp = "MediaIn1" and will stand ahead of the Saver, so a search in the joined text would
  // find the wrong place.
  std::string base(base_comp);
  constexpr std::string_view kFeed = "SourceOp = \"MediaIn1\"";
  std::size_t feed = base.find(kFeed);
  std::string fed = fmt::format("SourceOp = \"{}\"", out_node);
  // An out_node of MediaIn1 would leave the Saver connected straight to the clip and the effect
  // without use, so it is refused like a missing feed.
  if (feed == std::string::npos || fed == kFeed)
    return std::unexpected(std::string("в base.comp не найден вход Saver"));
  base.replace(feed, kFeed.size(), fed);
  // Searched only after the replacement, because a node name of another length shifts the
  // positions behind it.
  std::size_t saver = base.find("MediaOut1 = Saver");
  if (saver == std::string::npos) return std::unexpected(std::string("в base.comp нет MediaOut1"));
  // A tools text whose last definition already ends in a comma gets no second one: ",," would
  // make the composition unreadable.
  const bool comma = text::trim_white_space(tools).ends_with(',');
  // The effect's nodes go right before the Saver's definition. For a node Blur1 the finished chain
  // is MediaIn1, Blur1, MediaOut1.
  return base.substr(0, saver) + tools + (comma ? "\n\t\t" : ",\n\t\t") + base.substr(saver);
}

std::expected<void, std::string> write_plain(const fs::path& file, std::string_view text) {
  // put_bridge_file gives back something that tests true on failure, so entering this branch means
  // that the write failed.
  if (auto ec = bridge::put_bridge_file(file, text)) return std::unexpected(errno_text(ec.value()));
  return {};
}

std::expected<fs::path, std::string> write_bridge_subfile(const fs::path& bridge_dir, std::string_view sub,
                                                          const std::string& name, std::string_view text) {
  std::error_code ec;
  fs::path dir = bridge_dir / sub;
  // An existing folder is no error here. The path is created first because the steps below open it
  // and don't create it.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(error_text(ec));
  // The subfolder is the program's own: a link in its place is refused, not followed elsewhere.
  auto bridge = platform::Folder::open(bridge_dir, true);
  if (!bridge) return std::unexpected(errno_text(bridge.error().value()));
  auto folder = bridge->child(sub);
  if (!folder) return std::unexpected(errno_text(folder.error().value()));
  // The write goes through the folder opened above, not through the path in dir, so the check made
  // on opening applies to it. The path returned below is for naming the file in the command.
  if (auto put = bridge::put_bridge_file(*folder, name, text)) return std::unexpected(errno_text(put.value()));
  return dir / name;
}

// Makes one KEY=value line for each entry, in the order given: ID 5 and EFFECT glow become "ID=5"
// and "EFFECT=glow" on two lines.
std::expected<void, std::string> write_command(const fs::path& bridge_dir,
                                               std::initializer_list<CommandLine> lines) {
  std::string text;
  for (const auto& l : lines) {
    // A line break inside a value would start a new line that reads as another key. The whole
    // command is refused, and since the file is written only after the loop, nothing of it reaches
    // the disk.
    if (l.value.find_first_of("\r\n") != std::string_view::npos)
      return std::unexpected(fmt::format("команда не записана: в {} перевод строки", l.key));
    text += fmt::format("{}={}\n", l.key, l.value);
  }
  return write_plain(bridge_dir / "command.txt", text);
}

std::expected<std::string, std::string> read_text(const fs::path& file) {
  auto r = TW_TRY(store::read(file));
  // store::read reports a missing file as success without content. Callers here need the text, so
  // that case becomes the system's "no such file" error.
  if (!r) return std::unexpected(errno_text(ENOENT));
  return std::move(*r);
}

std::expected<SentCommand, std::string> build_effect_comp(const fs::path& bridge_dir,
                                                          const std::string& id,
                                                          const fs::path& setting_path) {
  // The id becomes part of a file name below, so it is checked before any file is read or written.
  if (!is_valid_file_name(id)) return std::unexpected(std::string("Неверный id эффекта"));
  fs::path base_path = bridge_dir / "base.comp";
  auto base = read_text(base_path);
  if (!base)
    return std::unexpected(
        fmt::format("base.comp не прочитан ({}): {}", base_path.string(), base.error()));
  auto setting = read_text(setting_path);
  if (!setting)
    return std::unexpected(
        fmt::format(".setting не прочитан ({}): {}", setting_path.string(), setting.error()));
  auto comp = TW_TRY(compose_effect(*base, *setting));

  fs::path comp_path = TW_TRY(write_bridge_subfile(bridge_dir, "effect_comps", id + ".comp", comp));

  // Above every key made before, so two applies in one millisecond stay apart.
  std::string cid = bridge::next_bridge_key();
  // Must stay the last write: the command names the .comp file, which has to be complete by then.
  // An error in an earlier step returns before command.txt is touched.
  TW_TRY(write_command(bridge_dir, {{"ID", cid},
                                    {"COMP", comp_path.string()},
                                    {"SETTING", setting_path.string()},
                                    {"EFFECT", id}}));
  // The key is returned beside the message, so the caller can match the editor's answer without
  // picking it out of the text.
  return SentCommand{fmt::format("Команда отправлена (ID={})", cid), cid};
}

// compose_effect finds its places in a base composition by exact text. Keep SourceOp = "MediaIn1"
// and MediaOut1 = Saver spelled and spaced as they are, and let the Saver's feed be the first such
// SourceOp. The view points at a string literal and stays valid for the whole run.
std::string_view carried_base_comp() {
  // A composition as the editor exports it for a clip without effects.
  return R"(Composition {
	CurrentTime = 0,
	RenderRange = { 0, 0 },
	GlobalRange = { 0, 0 },
	CurrentID = 2,
	HiQ = true,
	PlaybackUpdateMode = 0,
	Version = "DaVinci Resolve",
	SavedOutputs = 0,
	HeldTools = 0,
	DisabledTools = 0,
	LockedTools = 0,
	AudioOffset = 0,
	Resumable = true,
	OutputClips = {
	},
	Tools = {
		MediaIn1 = MediaIn {
			ExtentSet = true,
			CtrlWZoom = false,
			Inputs = {
				GlobalIn = Input { Value = 0, },
				GlobalOut = Input { Value = 0, },
				AudioTrack = Input { Value = FuID { "Timeline Audio" }, },
			},
			ViewInfo = OperatorInfo { Pos = { 0, 0 } },
		},
		MediaOut1 = Saver {
			CtrlWZoom = false,
			NameSet = true,
			Inputs = {
				Index = Input { Value = "0", },
				Input = Input {
					SourceOp = "MediaIn1",
					Source = "Output",
				},
			},
			ViewInfo = OperatorInfo { Pos = { 330, 0 } },
		},
	},
	Views = {
		{
			FrameTypeID = "ChildFrame",
			Mode = 3,
			LayoutPreset = 0,
			Left = 0,
			Top = 27,
			Width = 1920,
			Height = 1000,
			Views = ordered() {
				Effects = MultiView {
					Active = "Flow",
				},
			},
		},
	},
}
)";
}

}  // namespace tw::effects
