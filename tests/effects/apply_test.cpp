#include "effects/apply.h"

#include "effects/presets.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tw::effects {
namespace {

using test::TempHome;

constexpr const char* kPlain = "{ Tools = ordered() { Blur1 = Blur { } }, ActiveTool = \"Blur1\" }";
constexpr const char* kMacroNoInput =
    "{ Tools = ordered() { M = MacroOperator { Tools = { T = TextPlus { } } } }, ActiveTool = \"M\" }";

std::string line(const std::string& text, std::string_view key) {
  auto at = text.find(std::string(key) + "=");
  if (at == std::string::npos) return "<none>";
  auto end = text.find('\n', at);
  return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

class Apply : public TempHome {
 protected:
  fs::path bridge() const { return root() / "Fusion" / "Scripts" / "Utility" / "Tarnwick"; }
  ApplyPlaces places(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
    return ApplyPlaces{bridge(), data(), wait};
  }
  void effect(const std::string& id, std::string_view setting) {
    put(effect_settings_dir(data()) / (id + ".setting"), setting);
  }
  std::string command() const { return get(bridge() / "command.txt"); }
};

TEST_F(Apply, FormChosenByTypeAndSetting) {
  struct Case {
    const char* type;
    const char* setting;
    const char* mode;  // "<none>": the effect form
  };
  const Case cases[] = {
      {"Titles", kPlain, "title"},         {"title", kPlain, "title"},
      {"MyTitleThing", kPlain, "title"},   {"Generators", kPlain, "generator"},
      {"GENERATOR", kPlain, "generator"},  {"title generator", kPlain, "generator"},
      {"effects", kMacroNoInput, "title"}, {"effects", kPlain, "<none>"},
      {"", kPlain, "<none>"},
  };
  // The applies follow one another within a millisecond or two: the IDs still grow.
  std::uint64_t last_id = 0;
  for (auto& c : cases) {
    effect("fx", c.setting);
    auto r = apply_effect(places(), "fx", c.type, std::string("Glow\r\nSoft"));
    ASSERT_TRUE(r) << c.type << ": " << r.error();
    std::string cmd = command();
    std::uint64_t id = std::stoull(line(cmd, "ID"));
    EXPECT_GT(id, last_id) << c.type;
    last_id = id;
    EXPECT_EQ(line(cmd, "MODE"), c.mode) << c.type;
    EXPECT_EQ(line(cmd, "SETTING"), (bridge() / "apply_src" / "fx.setting").string());
    EXPECT_EQ(line(cmd, "EFFECT"), "fx");
    EXPECT_EQ(get(bridge() / "apply_src" / "fx.setting"), c.setting);
    if (std::string(c.mode) == "<none>") {
      EXPECT_EQ(*r, "Команда отправлена (ID=" + line(cmd, "ID") + ")");
      EXPECT_EQ(line(cmd, "COMP"), (bridge() / "effect_comps" / "fx.comp").string());
    } else {
      EXPECT_EQ(*r, "Команда титра отправлена (ID=" + line(cmd, "ID") + ", MODE=" + c.mode + ")");
      EXPECT_EQ(line(cmd, "NAME"), "Glow  Soft");
    }
  }
  effect("fx", kPlain);
  ASSERT_TRUE(apply_effect(places(), "fx", "titles", std::nullopt));
  EXPECT_EQ(line(command(), "NAME"), "");
}

TEST_F(Apply, EffectFailures) {
  EXPECT_EQ(apply_effect(places(), "a/b", "effects", std::nullopt).error(), "Неверный id эффекта");
  ApplyPlaces none{std::unexpected(std::string("нет папки DaVinci Resolve")), data(), {}};
  EXPECT_EQ(apply_effect(none, "fx", "effects", std::nullopt).error(), "нет папки DaVinci Resolve");
  ApplyPlaces no_data{bridge(), std::nullopt, {}};
  EXPECT_EQ(apply_effect(no_data, "fx", "effects", std::nullopt).error(), "нет app_data_dir");
  EXPECT_EQ(apply_effect(places(), "missing", "effects", std::nullopt).error(),
            "Макрос эффекта не найден в хранилище — нажмите «Обновить».");
  effect("blank", " \n\t ");
  EXPECT_FALSE(apply_effect(places(), "blank", "effects", std::nullopt));

  // A setting that does not parse goes the effect way and fails there; the stale note of the
  // last applied node is gone all the same.
  effect("broken", "no tools here");
  put(bridge() / "last_applied.txt", "Old1");
  EXPECT_EQ(apply_effect(places(), "broken", "effects", std::nullopt).error(), "setting: нет Tools");
  EXPECT_FALSE(fs::exists(bridge() / "last_applied.txt"));
  EXPECT_TRUE(fs::exists(bridge() / "base.comp"));  // put back from the carried one
}

TEST_F(Apply, Presets) {
  std::vector<MyPreset> l(5);
  auto set = [&](int i, const char* id, const char* type, const char* code, const char* name) {
    l[i].id = id; l[i].preset_type = type; l[i].code = code; l[i].name = name;
  };
  set(0, "p_titles", "Titles", kPlain, "Big Title");
  set(1, "p_title", "title", kPlain, "x");
  set(2, "p_blank", "effects", "  \n ", "x");
  set(3, "p_gen", "generators", kPlain, "Gen");
  set(4, "p_gen", "titles", kPlain, "second");
  ASSERT_TRUE(save_my_presets(l));

  ASSERT_TRUE(apply_preset(places(), "p_titles"));
  EXPECT_EQ(line(command(), "MODE"), "title");
  EXPECT_EQ(line(command(), "NAME"), "Big Title");
  ASSERT_TRUE(apply_preset(places(), "p_title"));
  EXPECT_EQ(line(command(), "MODE"), "<none>");
  ASSERT_TRUE(apply_preset(places(), "p_gen"));
  EXPECT_EQ(line(command(), "MODE"), "generator");
  EXPECT_EQ(line(command(), "NAME"), "Gen");

  fs::remove_all(bridge());
  EXPECT_EQ(apply_preset(places(), "p_blank").error(), "У пресета пустой код");
  EXPECT_FALSE(fs::exists(bridge()));
  EXPECT_EQ(apply_preset(places(), "nope").error(), "Пресет не найден");
}

// Plays the bridge script: answers the next command it finds with the given result.
class FakeScript {
 public:
  FakeScript(fs::path dir, std::string ok, std::string msg) {
    t_ = std::thread([dir, ok, msg, this] {
      while (!stop_) {
        std::string cmd = TempHome::get(dir / "command.txt");
        if (auto id = line(cmd, "ID"); id != "<none>" && id != "") {
          TempHome::put(dir / "result.txt",
                        "ID=" + id + "\r\nOK=" + ok + "\r\nMSG=" + msg + "\r\nNODE=Blur1\r\n");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~FakeScript() {
    stop_ = true;
    t_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread t_;
};

TEST_F(Apply, WaitsForTheScriptsResult) {
  effect("fx", kPlain);
  put(bridge() / "result.txt", "ID=1\nOK=false\nMSG=old failure\nNODE=\n");
  {
    FakeScript s(bridge(), "false", "нет клипа под плейхедом");
    EXPECT_EQ(apply_effect(places(std::chrono::seconds(20)), "fx", "effects", std::nullopt).error(),
              "нет клипа под плейхедом");
  }
  fs::remove(bridge() / "command.txt");
  {
    FakeScript s(bridge(), "true", "свежий клип");
    auto r = apply_effect(places(std::chrono::seconds(20)), "fx", "titles", std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->starts_with("Команда титра отправлена"));
  }
  // No answer (an older result only): the sent reply after the wait.
  auto r = apply_effect(places(std::chrono::milliseconds(100)), "fx", "effects", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->starts_with("Команда отправлена"));
}

TEST(ApplyResultFile, Reading) {
  EXPECT_FALSE(read_result("ID=5\nOK=true\n", "6"));
  EXPECT_FALSE(read_result("", "6"));
  auto r = read_result("ID=6\r\nOK=false\r\nMSG=a=b\r\nNODE=\r\n", "6");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->msg, "a=b");
}

}  // namespace
}  // namespace tw::effects

// A success names the clip the script names on its CLIP line; a result without one (a bridge of
// an earlier build) names only a fresh clip, from its message.
TEST(ApplyResultFile, TheReplyNamesTheClip) {
  using tw::effects::read_result;
  using tw::effects::with_clip_name;
  const std::string sent = "Команда отправлена (ID=1)";
  const std::pair<std::string, std::string> cases[] = {
      {"MSG=тёплый (Paste): вставлено в конец: Glow1\nNODE=Glow1\nCLIP=Погода сегодня\n", sent + " · клип «Погода сегодня»"},
      {"MSG=стекинг (export+inject+import)\nNODE=Glow1_tw1\nCLIP=a (b)\n", sent + " · клип «a (b)»"},
      {"MSG=свежий клип: ImportFusionComp ок (talk.mov)\nNODE=Blur1\nCLIP=talk.mov\n", sent + " · клип «talk.mov»"},
      {"MSG=свежий клип: ImportFusionComp ок (talk.mov)\nNODE=Blur1\n", sent + " · клип «talk.mov»"},
      {"MSG=свежий клип: ImportFusionComp ок (a (b))\n", sent + " · клип «a (b)»"},
      {"MSG=свежий клип: ImportFusionComp ок ()\n", sent},
      {"MSG=тёплый (Paste): вставлено в конец: Glow1\nNODE=Glow1\n", sent},
      {"MSG=\nCLIP=\n", sent},
  };
  for (const auto& [lines, want] : cases) {
    auto r = read_result("ID=7\nOK=true\n" + lines, "7");
    ASSERT_TRUE(r) << lines;
    EXPECT_EQ(with_clip_name(sent, *r), want) << lines;
  }
}
