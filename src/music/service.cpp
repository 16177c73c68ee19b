#include "music/service.h"

#include "core/embedded.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "music/neighbours.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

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

// ---- the one service process ----

// A reply channel and the service process the request was written to (0: not written yet).
struct Waiter {
  std::promise<json::object> reply;
  std::uint64_t generation = 0;
};

// One started process, as its reader sees it.
struct Generation {
  std::uint64_t number = 0;
  bool ended = false;  // under the pending lock
};

struct Running {
  std::shared_ptr<Generation> gen;
  platform::Process process;
};

std::mutex service_mu;  // the process and its input
std::optional<Running> running;
std::atomic<std::uint64_t> generations{0};

std::mutex pending_mu;  // the waiting callers
std::unordered_map<std::uint64_t, std::shared_ptr<Waiter>> pending;
std::atomic<std::uint64_t> next_id{1};

std::shared_ptr<Waiter> take_waiter(std::uint64_t id) {
  std::lock_guard lock(pending_mu);
  auto it = pending.find(id);
  if (it == pending.end()) return nullptr;
  auto w = std::move(it->second);
  pending.erase(it);
  return w;
}

std::optional<std::uint64_t> reply_id(const json::object& o) {
  const json::value* id = o.if_contains("id");
  if (!id) return std::nullopt;
  if (id->is_uint64()) return id->as_uint64();
  if (id->is_int64() && id->as_int64() >= 0) return static_cast<std::uint64_t>(id->as_int64());
  return std::nullopt;
}

// One line of the service's output, on the reader thread.
void on_line(App* app, std::string_view line) {
  if (paths::utf8_lossy(line) != line) {
    log::line("musicgen: строка службы не в UTF-8, пропущена");
    return;
  }
  boost::system::error_code ec;
  json::value v = boost::json::parse(line, ec);
  if (ec || !v.is_object()) return;
  json::object& o = v.as_object();
  if (const json::value* ev = o.if_contains("ev"); ev && ev->is_string() && ev->as_string() == "progress") {
    app->emit_all(events::kMusicgenProgress, v);
    return;
  }
  auto id = reply_id(o);
  if (!id) return;  // {"ev":"ready"} and anything else without an id
  if (auto w = take_waiter(*id)) w->reply.set_value(std::move(o));
}

// The process and its output have ended: the requests written to it fail.
void on_end(const std::shared_ptr<Generation>& gen) {
  std::vector<std::shared_ptr<Waiter>> failed;
  {
    std::lock_guard lock(pending_mu);
    gen->ended = true;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second->generation == gen->number) {
        failed.push_back(std::move(it->second));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : failed) w->reply.set_value(json::object{{"ok", false}, {"error", "exited"}});
  log::line("musicgen: служба завершилась");
}

// Writes the carried script over `script` unless the file already holds exactly its bytes.
std::expected<void, std::string> place_script(const fs::path& script) {
  const std::string_view want = embedded_service_script();
  auto have = store::read(script, want.size() + 1);
  if (have && *have && **have == want) return {};
  return store::write_atomic(script, want);
}

// Starts the service; the service lock is held.
std::expected<void, std::string> start_service(App& app) {
  auto found = locate();
  if (!found) return std::unexpected(std::string("not_installed"));
  const MusicgenPaths& p = found->paths;
  if (!found->override_on) {
    if (auto w = place_script(p.script); !w) return std::unexpected("musicgen: " + w.error());
    (void)store::write_atomic(p.python.parent_path() / kPthName, kPthText);
  }
  const auto data = local_data_root();

  auto gen = std::make_shared<Generation>();
  gen->number = ++generations;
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
  l.stdin_pipe = true;
  l.low_priority = true;
  l.out = platform::Output::lines([a = &app](std::string_view line) { on_line(a, line); });
  l.err = data ? platform::Output::to_file(*data / "musicgen.log", /*append=*/false)
               : platform::Output::discard();
  l.on_exit = [gen](const platform::Outcome&) { on_end(gen); };
  auto proc = platform::Process::start(std::move(l));
  if (!proc) return std::unexpected("musicgen: " + proc.error());
  log::line("musicgen: служба запущена");
  running.emplace(Running{std::move(gen), std::move(*proc)});
  return {};
}

std::expected<json::object, std::string> outcome(json::object reply) {
  const json::value* ok = reply.if_contains("ok");
  if (ok && ok->is_bool() && ok->as_bool()) return reply;
  const json::value* err = reply.if_contains("error");
  if (err && err->is_string()) return std::unexpected(std::string(err->as_string()));
  return std::unexpected(std::string("error"));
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
  {
    std::lock_guard lock(service_mu);
    if (running && running->process.finished()) running.reset();
    if (!running) {
      if (auto s = start_service(app); !s) return std::unexpected(s.error());
    }
  }
  const std::uint64_t id = next_id.fetch_add(1);
  request["id"] = id;
  auto waiter = std::make_shared<Waiter>();
  auto reply = waiter->reply.get_future();
  {
    std::lock_guard lock(pending_mu);
    pending[id] = waiter;
  }
  {
    std::lock_guard lock(service_mu);
    if (!running) {  // stopped since it was started above
      take_waiter(id);
      return std::unexpected(std::string("musicgen"));
    }
    // Ties the request to the process it is written to. One that ended meanwhile has failed
    // only what was written to it; this request goes to a new one.
    auto tie = [&] {
      std::lock_guard plock(pending_mu);
      if (running->gen->ended) return false;
      waiter->generation = running->gen->number;
      return true;
    };
    if (!tie()) {
      running.reset();
      auto s = start_service(app);
      if (!s || !tie()) {
        take_waiter(id);
        return std::unexpected(s ? std::string("exited") : s.error());
      }
    }
    if (auto w = running->process.write(json::write(request) + "\n"); !w) {
      take_waiter(id);
      running.reset();  // ends its process group; the reader fails what else was written to it
      return std::unexpected(std::string("musicgen"));
    }
  }
  if (reply.wait_for(timeout) != std::future_status::ready) {
    // A reply that came at the very moment of the time-out still counts.
    if (take_waiter(id)) return std::unexpected(std::string("timeout"));
  }
  return outcome(reply.get());
}

void stop_musicgen_service() {
  std::lock_guard lock(service_mu);
  if (!running) return;
  Running r = std::move(*running);
  running.reset();
  r.process.kill();
  r.process.close_stdin();
  r.process.wait();
}

}  // namespace tw::music
