#include "footage/media/service.h"

#include "core/events.h"
#include "core/folders.h"
#include "core/line_engine.h"
#include "core/log.h"
#include "engine/stop.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace tw::footage {

namespace {

// The client's own word for a time-out, apart from any error text the service may send.
constexpr std::string_view kTimedOut = "\x01timeout";
constexpr std::size_t kErrorChars = 200;

// At most `n` characters of UTF-8 text (a cut never splits a character).
std::string first_chars(std::string s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) {
      s.resize(i);
      break;
    }
  }
  return s;
}

std::optional<std::string> env_text(const char* name) {
  auto v = platform::env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

std::expected<platform::Launch, std::string> launch() {
  // While modules change nothing new starts; a service already running is stopped by the watcher.
  if (engine::modules_changing().load()) return std::unexpected(std::string("not_installed"));
  auto found = locate_preview_service();
  if (!found) return std::unexpected(std::string("not_installed"));
  platform::Launch l;
  l.program = std::move(found->program);
  l.args = std::move(found->args);
  l.cwd = std::move(found->cwd);
  l.env.set("PYTHONUTF8", "1").set("PYTHONIOENCODING", "utf-8");
  l.low_priority = true;
  // footage.log holds the current service's diagnostics only; without it they are lost.
  if (auto root = local_data_root()) {
    std::error_code ec;
    fs::create_directories(*root, ec);
    l.err = platform::Output::to_file(*root / "footage.log", /*append=*/false);
  }
  return l;
}

core::LineEngine& service() {
  static core::LineEngine* engine = new core::LineEngine([] {
    core::LineEngine::Options o;
    o.launch = launch;
    // A line that is not UTF-8 ends the service at once: its waiting requests fail with
    // "exited" and the next request starts a new one.
    o.bad_utf8 = core::LineEngine::BadUtf8::end_run;
    core::LineEngine::Words& w = o.words;
    w.exited = "exited";
    w.write_failed = "exited";
    w.start_failed = "spawn: ";
    w.timeout = std::string(kTimedOut);
    w.log_started = "footage: служба превью запущена";
    w.log_ended = "footage: служба превью завершилась";
    w.log_bad_utf8 = "footage: служба превью прислала строку не в UTF-8 и будет остановлена";
    return o;
  }());
  return *engine;
}

}  // namespace

std::string_view kind_cmd(PreviewKind k) {
  switch (k) {
    case PreviewKind::basic: return "basic";
    case PreviewKind::scrub: return "scrub";
    case PreviewKind::view: return "view";
    case PreviewKind::loop: return "loop";
  }
  return "basic";
}

std::chrono::seconds kind_timeout(PreviewKind k) {
  switch (k) {
    case PreviewKind::basic: return std::chrono::seconds(180);
    case PreviewKind::scrub: return std::chrono::seconds(300);
    case PreviewKind::view: return std::chrono::seconds(1200);
    case PreviewKind::loop: return std::chrono::seconds(120);
  }
  return std::chrono::seconds(180);
}

std::optional<PreviewLauncher> locate_preview_service() {
  if (auto py = env_text("TW_FOOT_PY")) {
    // The developer's interpreter and script; without a script named there is none.
    auto script = env_text("TW_FOOT_SCRIPT");
    if (!script) return std::nullopt;
    std::error_code ec;
    fs::path program = fs::absolute(*py, ec), file = fs::absolute(*script, ec);
    if (!is_file(program) || !is_file(file)) return std::nullopt;
    return PreviewLauncher{std::move(program), {file.string()}, file.parent_path()};
  }
  auto root = local_data_root();
  if (!root) return std::nullopt;
  fs::path dir = *root / "helper" / "cfhelper";
  if (!is_file(dir / "cfhelper") || !is_file(dir / "_internal" / "footage" / "fprev.py")) return std::nullopt;
  return PreviewLauncher{dir / "cfhelper", {"fprev"}, dir};
}

PreviewReply preview_request(json::object request, const std::string& label, std::chrono::seconds timeout) {
  core::LineEngine::Call call;
  call.timeout = timeout;
  call.on_progress = [label](json::object line) {
    const json::value* pct = line.if_contains("pct");
    emit_event(events::kFootageProgress, json::object{{"id", label}, {"pct", pct ? *pct : json::value(0)}});
  };
  auto r = service().request(std::move(request), std::move(call));
  if (r) return r;
  if (r.error() == kTimedOut) {
    stop_preview_service();
    log::line(fmt::format("footage: служба не ответила ({})", label));
    return std::unexpected(std::string("timeout"));
  }
  return std::unexpected(first_chars(std::move(r.error()), kErrorChars));
}

void stop_preview_service() { service().stop(); }

bool preview_service_recorded() { return service().pid().has_value(); }

void engine_change_watcher() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!engine::modules_changing().load() || !preview_service_recorded()) continue;
    stop_preview_service();
    log::line("footage: служба превью погашена — меняется движок");
  }
}

}  // namespace tw::footage
