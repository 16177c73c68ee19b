/*
 * Checks how the text of a .setting is read and spliced into a base composition, and how the
 * result reaches the bridge folder. parse_setting_tools yields the tools text and the main tool;
 * the look-up helpers find types, fields and macro ports in that text; compose_effect puts the
 * tools before MediaOut1, feeds them from MediaIn1 and makes the Saver read from them.
 * build_effect_comp does the same with files and then writes command.txt. Most expectations are
 * exact texts, white space included, so a change in how the pieces are joined shows up here.
 */
#include "effects/setting.h"

#include "fixture.h"

#include <gtest/gtest.h>

namespace tw::effects {
namespace {

using test::TempHome;

// main_or_error is read in two ways: as the main tool's name when tools is set, as the error text
// when tools is nullptr.
struct ParseCase {
  const char* what;
  const char* text;
  const char* tools;  // nullptr: fails
  const char* main_or_error;
};

TEST(Setting, Parse) {
  // Braces are counted without regard to quotes. In the "brace inside quotes" case the depth after
  // Tools goes 1, 2, 3 with the quoted brace and back only to 1, so the text counts as unbalanced.
  // The main tool is ActiveTool as written, or else the text before the first "=", or the whole
  // tools text when there is no "=".
  const ParseCase cases[] = {
      {"active tool", "{ Tools = ordered() {  Blur1 = Blur { },  }, ActiveTool = \"Blur1\" }",
       "Blur1 = Blur { },", "Blur1"},
      {"empty active tool takes the first definition",
       "{ Tools = ordered() { Glow2 = Glow { } }, ActiveTool = \"\" }", "Glow2 = Glow { }", "Glow2"},
      {"no active tool", "{ Tools = ordered() { X1 = Transform {} } }", "X1 = Transform {}", "X1"},
      {"no = in the tools", "{ Tools = ordered() { just text } }", "just text", "just text"},
      {"active tool quoted name kept untrimmed", "{Tools={A = B{}}, ActiveTool = \" A \"}",
       "A = B{}", " A "},
      {"no Tools", "{ Other = 1 }", nullptr, "setting: нет Tools"},
      {"no brace after Tools", "Tools = ordered()", nullptr, "setting: нет { после Tools"},
      {"unbalanced", "{ Tools = ordered() { A = B { ", nullptr, "setting: несбалансированные скобки"},
      {"brace inside quotes counts", "{ Tools = { T = Text { Value = \"{\" } }",
       nullptr, "setting: несбалансированные скобки"},
      {"no main tool", "{ Tools = { } }", nullptr, "не определил главный инструмент эффекта"},
  };
  for (auto& c : cases) {
    auto r = parse_setting_tools(c.text);
    if (c.tools) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->tools, c.tools) << c.what;
      EXPECT_EQ(r->main_tool, c.main_or_error) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.main_or_error) << c.what;
    }
  }
}

TEST(Setting, ToolTypeIsAPlainSubstringLookUp) {
  std::string tools = "Blur10 = Transform { }, Blur1 = Blur { }, F = ofx.com.x.y{}";
  // "Blur1" first occurs inside "Blur10", so the type is read after that "=" and comes out as
  // Transform. The type runs from the "=" to the next brace, with white space trimmed.
  EXPECT_EQ(setting_tool_type(tools, "Blur1"), "Transform");
  EXPECT_EQ(setting_tool_type(tools, "orm"), "Blur");  // inside "Transform", then Blur1's "="
  EXPECT_EQ(setting_tool_type("Q =   ofx.com.x{", "Q"), "ofx.com.x");
  EXPECT_EQ(setting_tool_type("Q = \tMacroOperator\n{", "Q"), "MacroOperator");
  // With no "=" after the name, or no such name, the answer is an empty text rather than an error.
  EXPECT_EQ(setting_tool_type("Q", "Q"), "");
  EXPECT_EQ(setting_tool_type("A = B", "Z"), "");
}

TEST(Setting, FieldAndMacroPort) {
  EXPECT_EQ(setting_field_text("SourceOp = \"Blur1\", Source = \"Output\"", "SourceOp"), "Blur1");
  // A field needs both the "=" and a quoted value; without either one there is no result.
  EXPECT_EQ(setting_field_text("SourceOp = Blur1", "SourceOp"), std::nullopt);
  EXPECT_EQ(setting_field_text("SourceOp \"x\"", "SourceOp"), std::nullopt);
  std::string macro =
      "M = MacroOperator { Inputs = ordered() { MainInput1 = InstanceInput { SourceOp = \"Blur1\", "
      "Source = \"Input\", }, }, Outputs = { MainOutput1 = InstanceOutput { SourceOp = \"Glow1\", "
      "Source = \"Output\", }, }, }";
  // Both ports use the same two field names, so the reading has to start at the port's own name:
  // MainInput1 gives Blur1, MainOutput1 gives Glow1.
  auto in = macro_port(macro, "MainInput1");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->source_op, "Blur1");
  EXPECT_EQ(in->source, "Input");
  EXPECT_EQ(macro_port(macro, "MainOutput1")->source_op, "Glow1");
  EXPECT_FALSE(macro_port("M = MacroOperator { }", "MainInput1"));

  // True is the answer for a macro without MainInput1. False does not prove that an input exists:
  // a plain Blur without Inputs and a text that does not parse give false too.
  EXPECT_TRUE(setting_has_no_input("{ Tools = { T = MacroOperator { Tools = { } } }, ActiveTool = \"T\" }"));
  EXPECT_FALSE(setting_has_no_input("{ Tools = { " + macro + " }, ActiveTool = \"M\" }"));
  EXPECT_FALSE(setting_has_no_input("{ Tools = { B = Blur { } } }"));
  EXPECT_FALSE(setting_has_no_input("no tools at all"));
}

// The smallest base the composing accepts: MediaIn1 feeds the Saver MediaOut1 directly, and an
// effect is put between the two.
constexpr const char* kBase =
    "Composition { Tools = { MediaIn1 = MediaIn { }, MediaOut1 = Saver { Inputs = { Input = Input "
    "{ SourceOp = \"MediaIn1\", Source = \"Output\", }, }, }, }, }";
// The entry that connects a tool's input to MediaIn1. It is a std::string so that literals can be
// joined to it with +.
const std::string kLink = "Input = Input { SourceOp = \"MediaIn1\", Source = \"Output\", },";

// A tools text that ends in a comma (the usual form of a setting) is followed by no second one.
std::string base_with(std::string_view tools, std::string_view feeder) {
  // Builds the expected result from kBase: the tools stand before MediaOut1, and feeder takes the
  // place of MediaIn1 in the Saver's input. The line break and two tabs are part of the compared
  // text.
  return std::string("Composition { Tools = { MediaIn1 = MediaIn { }, ") + std::string(tools) +
         (tools.ends_with(',') ? "" : ",") + "\n\t\tMediaOut1 = Saver { Inputs = { Input = Input { SourceOp = \"" + std::string(feeder) +
         "\", Source = \"Output\", }, }, }, }, }";
}

// A case with ok set and an empty expect checks success alone; the macro case uses this because
// its result is examined piece by piece after the loop.
struct ComposeCase {
  const char* what;
  std::string base;
  std::string setting;
  std::string expect;  // the composition, or the error text
  bool ok;
};

// The failing cases also fix which check speaks first. A base without MediaOut1 still holds a
// MediaIn1 reference, so it gets past the check of the Saver's input. For a tool itself named
// MediaIn1, swapping the name would change nothing, and this is reported as a missing Saver input.
TEST(Setting, ComposeEffect) {
  // The macro case is used again below as cases[6], so a row added before it shifts that index.
  // The search for an Inputs block starts at the main tool's definition and runs past its closing
  // brace: with Blur1 empty and T next, the link lands in T while the Saver still reads from
  // Blur1. Types that start with "ofx." are fed through Source instead of Input.
  const ComposeCase cases[] = {
      {"node with an Inputs block gets the entry first", kBase,
       "{ Tools = { Blur1 = Blur { Inputs = { XBlurSize = Input { Value = 2, }, }, }, } }",
       base_with("Blur1 = Blur { Inputs = {\n\t\t\t\t" + kLink +
                     " XBlurSize = Input { Value = 2, }, }, },",
                 "Blur1"),
       true},
      {"node without an Inputs block gets a new one", kBase, "{ Tools = { Blur1 = Blur { } } }",
       base_with("Blur1 = Blur {\n\t\t\tInputs = { " + kLink + " }, }", "Blur1"), true},
      {"an Inputs block of a later tool is taken", kBase,
       "{ Tools = { Blur1 = Blur { }, T = Transform { Inputs = { }, } }, ActiveTool = \"Blur1\" }",
       base_with("Blur1 = Blur { }, T = Transform { Inputs = {\n\t\t\t\t" + kLink + " }, }",
                 "Blur1"),
       true},
      {"ofx tool is wired on Source", kBase, "{ Tools = { F1 = ofx.com.blur { } } }",
       base_with("F1 = ofx.com.blur {\n\t\t\tInputs = { Source = Input { SourceOp = \"MediaIn1\", "
                 "Source = \"Output\", }, }, }",
                 "F1"),
       true},
      {"a type of exactly ofx. is wired on Source too", kBase, "{ Tools = { F1 = ofx. { } } }",
       base_with("F1 = ofx. {\n\t\t\tInputs = { Source = Input { SourceOp = \"MediaIn1\", Source = "
                 "\"Output\", }, }, }",
                 "F1"),
       true},
      {"a reference and a longer name are not the definition", kBase,
       "{ Tools = { XBlur1 = Blur { }, M = Merge { Inputs = { Fg = Input { SourceOp = \"Blur1\" }, "
       "}, }, Blur1 = Blur { } }, ActiveTool = \"Blur1\" }",
       base_with("XBlur1 = Blur { }, M = Merge { Inputs = { Fg = Input { SourceOp = \"Blur1\" }, "
                 "}, }, Blur1 = Blur {\n\t\t\tInputs = { " + kLink + " }, }",
                 "Blur1"),
       true},
      {"macro is wired to its inner tools", kBase,
       "{ Tools = { M = MacroOperator { Inputs = { MainInput1 = InstanceInput { SourceOp = "
       "\"Blur1\", Source = \"Input\", }, }, Outputs = { MainOutput1 = InstanceOutput { SourceOp = "
       "\"Glow1\", Source = \"Output\", }, }, Tools = { Blur1 = Blur { }, Glow1 = Glow { }, }, }, "
       "}, ActiveTool = \"M\" }",
       "", true},
      {"macro without MainInput1", kBase,
       "{ Tools = { M = MacroOperator { Tools = { } } }, ActiveTool = \"M\" }",
       "макрос: не разобрал MainInput1", false},
      {"macro without MainOutput1", kBase,
       "{ Tools = { M = GroupOperator { MainInput1 = I { SourceOp = \"B\", Source = \"Input\" } } "
       "}, ActiveTool = \"M\" }",
       "макрос: не разобрал MainOutput1", false},
      {"whole tools text taken as the name", kBase, "{ Tools = { just text } }",
       "нода для подключения входа не найдена", false},
      {"definition without a brace", kBase, "{ Tools = { A = B } }", "нет { у ноды", false},
      {"base without the Saver's input", "MediaOut1 = Saver { }",
       "{ Tools = { Blur1 = Blur { } } }", "в base.comp не найден вход Saver", false},
      {"output node named MediaIn1", kBase, "{ Tools = { MediaIn1 = Blur { } } }",
       "в base.comp не найден вход Saver", false},
      {"base without MediaOut1", "X = Loader { SourceOp = \"MediaIn1\" }",
       "{ Tools = { Blur1 = Blur { } } }", "в base.comp нет MediaOut1", false},
      {"setting that does not parse", kBase, "nothing", "setting: нет Tools", false},
  };
  for (auto& c : cases) {
    auto r = compose_effect(c.base, c.setting);
    if (!c.ok) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.expect) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    if (!c.expect.empty()) {
      EXPECT_EQ(*r, c.expect) << c.what;
    }
  }
  // The macro case: MediaIn1 feeds the inner Blur1 on its input "Input", Glow1 feeds MediaOut1.
  auto m = compose_effect(kBase, cases[6].setting);
  ASSERT_TRUE(m);
  // The new entry takes its name from the Source of MainInput1 and goes into the tool named by
  // SourceOp, not into the macro node M.
  EXPECT_NE(m->find("Blur1 = Blur {\n\t\t\tInputs = { Input = Input { SourceOp = \"MediaIn1\""),
            std::string::npos);
  // The Saver reads from the tool that MainOutput1 names, so the macro node is bypassed here as
  // well.
  EXPECT_NE(m->find("MediaOut1 = Saver { Inputs = { Input = Input { SourceOp = \"Glow1\""),
            std::string::npos);
}

TEST(Setting, OnlyTheFirstMediaInEntryOfTheBaseChanges) {
  // The extra reference stands after the Saver's. Since just the first one in the base is
  // redirected, the Saver's input has to come before any other use of MediaIn1.
  std::string base = std::string(kBase) + " Extra = { SourceOp = \"MediaIn1\" }";
  auto r = compose_effect(base, "{ Tools = { Blur1 = Blur { } } }");
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("Extra = { SourceOp = \"MediaIn1\" }"), std::string::npos);
  EXPECT_NE(r->find("SourceOp = \"Blur1\", Source = \"Output\""), std::string::npos);
}

TEST(Setting, TheCarriedBaseCompositionAcceptsAnEffect) {
  auto r = compose_effect(carried_base_comp(), "{ Tools = ordered() { Blur1 = Blur { } } }");
  ASSERT_TRUE(r) << r.error();
  auto count = [&](char ch) { return std::count(r->begin(), r->end(), ch); };
  // Equal brace counts show that the insertion did not cut into a block of the larger base.
  EXPECT_EQ(count('{'), count('}'));
  // If the effect were absent, find would give npos, which is less than nothing, so this line also
  // checks its presence.
  EXPECT_LT(r->find("Blur1 = Blur"), r->find("MediaOut1 = Saver"));
}

class BuildComp : public TempHome {};

TEST_F(BuildComp, WritesTheCompositionAndTheCommand) {
  fs::path bridge = root() / "bridge";
  put(bridge / "base.comp", kBase);
  put(bridge / "apply_src" / "glow.setting", "{ Tools = { Blur1 = Blur { } } }");
  auto r = build_effect_comp(bridge, "glow", bridge / "apply_src" / "glow.setting");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->reply, "Команда отправлена (ID=" + r->id + ")");
  // The test creates no effect_comps folder; the call has to make it.
  EXPECT_EQ(get(bridge / "effect_comps" / "glow.comp"),
            base_with("Blur1 = Blur {\n\t\t\tInputs = { " + kLink + " }, }", "Blur1"));
  // The four lines and their order are fixed, and the last one ends in a line break too. The ID is
  // the one given in the reply, which ties an answer to its command.
  EXPECT_EQ(get(bridge / "command.txt"),
            "ID=" + r->id + "\nCOMP=" + (bridge / "effect_comps" / "glow.comp").string() +
                "\nSETTING=" + (bridge / "apply_src" / "glow.setting").string() + "\nEFFECT=glow\n");
  // Built again from the base, not from the earlier file.
  put(bridge / "effect_comps" / "glow.comp", "stale");
  ASSERT_TRUE(build_effect_comp(bridge, "glow", bridge / "apply_src" / "glow.setting"));
  EXPECT_NE(get(bridge / "effect_comps" / "glow.comp"), "stale");
}

TEST_F(BuildComp, ALinkInTheBridgeFolderIsNeverWrittenThrough) {
  fs::path bridge = root() / "bridge";
  const fs::path victim = root() / "victim.txt", elsewhere = root() / "elsewhere";
  put(bridge / "base.comp", kBase);
  put(bridge / "apply_src" / "glow.setting", "{ Tools = { Blur1 = Blur { } } }");
  struct Case {
    const char* what;
    fs::path link;
  };
  for (const Case& c : {Case{"command.txt", bridge / "command.txt"},
                        Case{"the composition", bridge / "effect_comps" / "glow.comp"}}) {
    // The round before left plain files under these names, and create_symlink fails on a name that
    // exists. Removing something absent is no error, so the first round passes as well.
    fs::remove_all(bridge / "effect_comps");
    fs::remove(bridge / "command.txt");
    put(victim, "precious");
    fs::create_directories(bridge / "effect_comps");
    fs::create_symlink(victim, c.link);
    auto r = build_effect_comp(bridge, "glow", bridge / "apply_src" / "glow.setting");
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(get(victim), "precious") << c.what;
    // symlink_status looks at the name itself. Following the link would report a regular file even
    // if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.link))) << c.what << " is a plain file now";
    EXPECT_TRUE(get(bridge / "command.txt").starts_with("ID=" + r->id + "\n")) << c.what;
  }
  // The program's own subfolder put elsewhere by a link: nothing is written there.
  fs::remove_all(bridge / "effect_comps");
  fs::create_directories(elsewhere);
  put(elsewhere / "glow.comp", "precious");
  fs::create_directory_symlink(elsewhere, bridge / "effect_comps");
  EXPECT_FALSE(build_effect_comp(bridge, "glow", bridge / "apply_src" / "glow.setting"));
  EXPECT_EQ(get(elsewhere / "glow.comp"), "precious");
  // A count of one shows that no temporary file was left in the linked folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

TEST_F(BuildComp, Failures) {
  fs::path bridge = root() / "bridge";
  fs::path setting = bridge / "apply_src" / "x.setting";
  // The id becomes a file name and a line of command.txt. Refused are an empty id, one over 120
  // characters, the dot names, a space or dot at the end, control characters, and characters such
  // as a quote, slash, colon or bar.
  for (std::string id : {std::string(121, 'a'), std::string("."), std::string(".."),
                         std::string("a "), std::string("a."), std::string("a\x01"),
                         std::string("a\"b"), std::string("a/b"), std::string("a:b"),
                         std::string("a|b"), std::string("")}) {
    auto r = build_effect_comp(bridge, id, setting);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Неверный id эффекта") << id;
  }
  // 120 characters is the longest id accepted: the call gets past the id check and fails at the
  // next step, the absent base.comp.
  EXPECT_TRUE(build_effect_comp(bridge, std::string(120, 'a'), setting).error().starts_with("base.comp"));

  auto r = build_effect_comp(bridge, "x", setting);
  // Both files are absent here and the base is named, so the base is read before the setting.
  EXPECT_EQ(r.error(), "base.comp не прочитан (" + (bridge / "base.comp").string() +
                           "): No such file or directory (os error 2)");
  put(bridge / "base.comp", kBase);
  r = build_effect_comp(bridge, "x", setting);
  EXPECT_EQ(r.error(), ".setting не прочитан (" + setting.string() +
                           "): No such file or directory (os error 2)");
  // The command is written last, so a failed build leaves no command for a composition that was
  // not made.
  EXPECT_FALSE(fs::exists(bridge / "command.txt"));

  // A line break in a path would start a line of its own in command.txt: nothing is written.
  fs::path broken = root() / "bri\ndge";
  put(broken / "base.comp", kBase);
  put(broken / "apply_src" / "x.setting", "{ Tools = { Blur1 = Blur { } } }");
  r = build_effect_comp(broken, "x", broken / "apply_src" / "x.setting");
  ASSERT_FALSE(r);
  // The setting path has the same line break, but COMP is checked first and is the one named.
  EXPECT_EQ(r.error(), "команда не записана: в COMP перевод строки");
  EXPECT_FALSE(fs::exists(broken / "command.txt"));
}

}  // namespace
}  // namespace tw::effects
