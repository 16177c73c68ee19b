#include "music/service.h"

#include "core/embedded.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/line_engine.h"
#include "core/paths.h"
#include "core/store.h"
#include "engine/modules_links.h"
#include "music/neighbours.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <atomic>
#include <system_error>
#include <utility>

namespace tw::music {

namespace {

constexpr std::string_view kScriptName = "twgen_serve.py";
// The search-path file of the engine's embedded interpreter.
constexpr std::string_view kPthName = "python312._pth";
constexpr std::string_view kPthText = "python312.zip\n.\nLib\\site-packages\nimport site\n";
// The script of the source tree this program was built from: the override's default.
constexpr std::string_view kDevScript = TW_SOURCE_DIR "/src/music/service/twgen_serve.py";

// A variable set to a non-empty UTF-8 value.
std::optional<std::string> env_text(const char* name) {
  auto v = platform::env(name);
  if (!v || v->empty() || paths::utf8_lossy(*v) != *v) return std::nullopt;
  return v;
}

struct Located {
  MusicgenPaths paths;
  bool override_on = false;
};

std::optional<Located> locate() {
  if (auto dev = generator_env()) {
    fs::path script = kDevScript;
    if (auto s = env_text("TW_GEN_SCRIPT")) script = *s;
    std::error_code ec;
    if (!fs::exists(script, ec)) return std::nullopt;
    return Located{{dev->python, script, dev->ace_root}, true};
  }
  auto data = local_data_root();
  if (!data) return std::nullopt;
  const fs::path root = musicgen_root_dir(*data);
  MusicgenPaths p{root / "py" / "python", root / kScriptName, root / "ace"};
  std::error_code ec;
  if (!fs::exists(p.python, ec) || !fs::is_directory(p.ace / "acestep", ec)) return std::nullopt;
  if (!generation_files_installed(*data)) return std::nullopt;
  return Located{std::move(p), false};
}

// Writes the carried script over `script` unless the file already holds exactly its bytes.
std::expected<void, std::string> place_script(const fs::path& script) {
  const std::string_view want = embedded_service_script();
  auto have = store::read(script, want.size() + 1);
  if (have && *have && **have == want) return {};
  return store::write_atomic(script, want);
}

// The launch of a new service process: the carried script written out first (unless the
// override runs its own), its standard error musicgen.log.
std::expected<platform::Launch, std::string> service_launch() {
  auto found = locate();
  if (!found) return std::unexpected(std::string("not_installed"));
  const MusicgenPaths& p = found->paths;
  if (!found->override_on) {
    if (auto w = place_script(p.script); !w) return std::unexpected("musicgen: " + w.error());
    (void)store::write_atomic(p.python.parent_path() / kPthName, kPthText);
  }
  const auto data = local_data_root();

  platform::Launch l;
  std::error_code ec;
  l.program = fs::absolute(p.python, ec);
  l.args = {fs::absolute(p.script, ec).string()};
  l.env.unset("PYTHONPATH").unset("PYTHONHOME");
  l.env.set("TW_ACE_ROOT", p.ace.string());
  l.env.set("ACESTEP_CHECKPOINTS_DIR",
            ((data ? musicgen_root_dir(*data) : p.ace) / "checkpoints").string());
  l.env.set("PYTHONUTF8", "1").set("PYTHONIOENCODING", "utf-8");
  l.cwd = p.ace;
  l.low_priority = true;
  l.err = data ? platform::Output::to_file(*data / "musicgen.log", /*append=*/false)
               : platform::Output::discard();
  return l;
}

// Where progress lines go: the application handle of the latest request.
std::atomic<App*> progress_app{nullptr};

// The one service process; ids count up over the whole run of the program.
core::LineEngine& service() {
  static core::LineEngine engine([] {
    core::LineEngine::Options o;
    o.launch = service_launch;
    o.on_progress = [](json::object line) {
      if (App* a = progress_app.load()) a->emit_all(events::kMusicgenProgress, json::value(std::move(line)));
    };
    // A line that is not UTF-8 is dropped and noted; the reader goes on.
    o.bad_utf8 = core::LineEngine::BadUtf8::skip;
    // Lines that fit no form are dropped without a note.
    core::LineEngine::Words& w = o.words;
    w.exited = "exited";
    w.write_failed = "musicgen";
    w.start_failed = "musicgen: ";
    w.timeout = "timeout";
    w.log_started = "musicgen: служба запущена";
    w.log_ended = "musicgen: служба завершилась";
    w.log_bad_utf8 = "musicgen: строка службы не в UTF-8, пропущена";
    return o;
  }());
  return engine;
}

}  // namespace

fs::path musicgen_root_dir(const fs::path& data_root) {
  if (auto root = env_text("TW_GEN_ROOT")) return *root;
  if (auto dev = generator_env()) return dev->ace_root;
  return data_root / "musicgen";
}

std::optional<GeneratorEnv> generator_env() {
  if (env_text("TW_GEN_ROOT")) return std::nullopt;
  auto py = env_text("TW_GEN_PY");
  auto ace = env_text("TW_ACE_ROOT");
  if (!py || !ace) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(fs::status(*py, ec))) return std::nullopt;
  if (!fs::is_directory(fs::symlink_status(*ace, ec))) return std::nullopt;
  return GeneratorEnv{*py, *ace};
}

std::optional<MusicgenPaths> locate_musicgen_script() {
  auto found = locate();
  if (!found) return std::nullopt;
  return std::move(found->paths);
}

std::string_view embedded_service_script() {
  auto s = find_embedded(music_service::files, music_service::file_count, kScriptName);
  return s ? *s : std::string_view();
}

std::expected<json::object, std::string> musicgen_request(App& app, json::object request,
                                                          std::chrono::milliseconds timeout) {
  progress_app.store(&app);
  return service().request(std::move(request), timeout);
}

void stop_musicgen_service() { service().stop(); }

void fill_engine_slots() {
  auto& s = engine::links::music_slots();
  s.root_dir.set(musicgen_root_dir);
  s.override_active.set([] { return generator_env().has_value(); });
  s.stop_service.set(stop_musicgen_service);
}

}  // namespace tw::music
