/*
 * Configures a core::LineEngine to run the helper process and exposes it as Helper. Impl turns the
 * Options into the engine's callbacks, hold settings and error words; request, stop and the
 * queries then pass straight through to it. The launch callback checks the files and builds the
 * command line when the engine has to start, so files installed after construction are found.
 * helper() holds the one shared instance.
 */
#include "engine/helper.h"

#include "core/app.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/line_engine.h"
#include "engine/models.h"
#include "engine/stop.h"
#include "platform/process.h"

#include <algorithm>
#include <thread>

namespace tw::engine {

std::optional<fs::path> helper_exe_path(const fs::path& data_root) {
  fs::path exe = data_root / "helper" / "cfhelper" / "cfhelper";
  std::error_code ec;
  // The error_code overload keeps exists from throwing; a path that cannot be examined counts as
  // absent.
  if (!fs::exists(exe, ec)) return std::nullopt;
  return exe;
}

std::optional<fs::path> helper_exe_path() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return helper_exe_path(*root);
}

// Examples: 0 (count unknown) and 7 give 2, 16 gives 4, and 32 would give 8 but is capped at 6.
unsigned helper_thread_count(unsigned n) { return n <= 7 ? 2 : std::min(n / 4, 6u); }

struct Helper::Impl {
  core::LineEngine engine;

  explicit Impl(Options o) : engine(engine_options(std::move(o))) {}

  static core::LineEngine::Options engine_options(Options o) {
    core::LineEngine::Options e;
    // The root is captured by value because the callback outlives the Options it came from.
    e.launch = [root = o.data_root]() { return launch(root); };
    // Wrapped only when set: a lambda around an empty std::function would look callable and throw
    // when called.
    if (o.on_progress) e.on_progress = [fn = std::move(o.on_progress)](json::object line) { fn(line); };
    // Only the pointer is kept, so the flag must outlive this engine. The default poll of 100 ms
    // times 1200 polls gives the 120 s limit.
    e.hold = o.modules_changing;
    e.hold_poll = o.modules_poll;
    e.hold_polls = o.modules_polls;
    // The engine writes UTF-8; a line that is not ends it, as its answers can no longer be trusted.
    e.bad_utf8 = core::LineEngine::BadUtf8::end_run;
    // The exited, timeout and held words reach callers as error texts, so changing one changes
    // what they compare against.
    e.words = {
        .exited = "helper exited",
        .write_failed = "helper",
        .start_failed = "helper: ",
        .timeout = "timeout",
        .held = "modules",
        .log_started = "helper: служба помощника запущена",
        .log_ended = "helper: служба помощника завершилась",
        .log_bad_utf8 = "helper: служба помощника прислала строку не в UTF-8 и будет остановлена",
        .log_skipped = "helper: строка службы помощника пропущена: ",
        .log_skipped_more = "helper: дальше такие строки службы помощника не записываются",
    };
    return e;
  }

  // The engine's start: its model files checked first, its threads limited, its standard error
  // its log.
  static std::expected<platform::Launch, std::string> launch(const std::optional<fs::path>& data_root) {
    if (!data_root) return std::unexpected(std::string("no LOCALAPPDATA"));
    const fs::path& root = *data_root;
    // Models are checked before the executable, so when both are missing the error is "models".
    if (!model_files_present(root / "models")) return std::unexpected(std::string("models"));
    auto exe = helper_exe_path(root);
    if (!exe) return std::unexpected(std::string("helper"));
    const std::string threads = std::to_string(helper_thread_count(std::thread::hardware_concurrency()));
    platform::Launch l;
    l.program = *exe;
    l.args = {"serve"};
    l.env.set("HF_HUB_OFFLINE", "1")
        .set("TS_ONNX", (root / "models").string())
        .set("TS_DATA", root.string())
        .set("PYTHONUTF8", "1")
        .set("PYTHONIOENCODING", "utf-8")
        .set("TS_THREADS", threads)
        .set("OPENBLAS_NUM_THREADS", threads)
        .set("OMP_NUM_THREADS", threads)
        .set("MKL_NUM_THREADS", threads);
    // When the log cannot be made the engine's diagnostics are lost, nothing else.
    l.err = platform::Output::to_file(root / "corvel_helper.log", /*append=*/false);
    l.low_priority = true;
    return l;
  }
};

Helper::Helper(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Helper::~Helper() { stop(); }

Reply Helper::request(json::object request, std::chrono::milliseconds timeout) {
  return impl_->engine.request(std::move(request), timeout);
}

void Helper::stop() { impl_->engine.stop(); }

std::size_t Helper::waiting() const { return impl_->engine.waiting(); }

std::optional<int> Helper::engine_pid() const { return impl_->engine.pid(); }

Helper& helper() {
  // Allocated and never deleted, so the destructor's stop() does not run at program exit. The data
  // root is read once, on the first call.
  static Helper* h = new Helper(Helper::Options{
      .data_root = local_data_root(),
      .on_progress =
          [](const json::object& line) {
            // Progress that arrives while there is no App is dropped.
            if (App* a = app()) a->emit_all(events::kSfxAiProgress, json::value(line));
          },
      .modules_changing = &modules_changing(),
  });
  return *h;
}

}  // namespace tw::engine
