#include "engine/helper.h"

#include "core/app.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "engine/models.h"
#include "engine/stop.h"
#include "platform/process.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tw::engine {

namespace {

// Lines of one engine that fit no form of the protocol are logged up to this many, cut to
// kGarbageShown bytes, so that an engine writing junk cannot flood the program's log.
constexpr int kGarbageLogged = 20;
constexpr std::size_t kGarbageShown = 200;

// The longest prefix of valid UTF-8 text that is at most `n` bytes.
std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The request id of a reply: a non-negative JSON integer.
std::optional<std::uint64_t> reply_id(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

Reply outcome(json::object reply) {
  const json::value* ok = reply.if_contains("ok");
  if (ok && ok->is_bool() && ok->get_bool()) return reply;
  const json::value* e = reply.if_contains("error");
  return std::unexpected(e && e->is_string() ? std::string(e->get_string()) : std::string("error"));
}

json::object exited_reply() { return json::object{{"ok", false}, {"error", "helper exited"}}; }

}  // namespace

std::optional<fs::path> helper_exe_path(const fs::path& data_root) {
  fs::path exe = data_root / "helper" / "cfhelper" / "cfhelper";
  std::error_code ec;
  if (!fs::exists(exe, ec)) return std::nullopt;
  return exe;
}

std::optional<fs::path> helper_exe_path() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  return helper_exe_path(*root);
}

unsigned helper_thread_count(unsigned n) { return n <= 7 ? 2 : std::min(n / 4, 6u); }

std::string request_line(json::object request, std::uint64_t id) {
  request["id"] = id;
  std::string line = json::write(request);
  line += '\n';
  return line;
}

// One engine process's life as its reader sees it.
struct Run {
  std::uint64_t gen = 0;
  // Set once, under the pending lock, when the engine's output has ended (or became unusable):
  // its waiting requests have been answered and nothing more it writes counts.
  std::atomic<bool> ended{false};
  int garbage = 0;  // lines logged as junk (reader thread only)

  std::mutex stop_mu;
  std::optional<platform::Process::Stopper> stopper;
  bool stop_wanted = false;

  // Ends the process from the reader thread, also before start() has handed its stopper over.
  void stop_soon() {
    std::lock_guard lk(stop_mu);
    if (stopper) stopper->kill();
    else stop_wanted = true;
  }
  void set_stopper(platform::Process::Stopper s) {
    std::lock_guard lk(stop_mu);
    stopper = std::move(s);
    if (stop_wanted) stopper->kill();
  }
};

struct Helper::Impl {
  Options o;

  // The helper lock: the engine record. Taken before the pending lock where both are held.
  mutable std::mutex helper_mu;
  struct Engine {
    platform::Process proc;
    std::shared_ptr<Run> run;
  };
  std::optional<Engine> engine;
  std::uint64_t next_gen = 1;

  // The pending lock: requests written and not yet answered, by id, with the engine they went to.
  mutable std::mutex pending_mu;
  struct Waiter {
    std::uint64_t gen;
    std::promise<json::object> reply;
  };
  std::unordered_map<std::uint64_t, Waiter> pending;
  std::uint64_t next_id = 1;  // under the pending lock; a request that never goes out takes none

  explicit Impl(Options opts) : o(std::move(opts)) {}

  bool changing() const { return o.modules_changing && o.modules_changing->load(); }

  std::expected<void, std::string> start();
  void on_line(Run& run, std::string_view line);
  void end_run(Run& run);
  void garbage(Run& run, std::string_view line);
  void deliver(std::uint64_t gen, std::uint64_t id, json::object reply);
  std::optional<std::uint64_t> take_id(const Run& run, std::future<json::object>& fut);
  bool forget(std::uint64_t id);
};

std::expected<void, std::string> Helper::Impl::start() {
  if (!o.data_root) return std::unexpected(std::string("no LOCALAPPDATA"));
  const fs::path& root = *o.data_root;
  if (!model_files_present(root / "models")) return std::unexpected(std::string("models"));
  auto exe = helper_exe_path(root);
  if (!exe) return std::unexpected(std::string("helper"));

  auto run = std::make_shared<Run>();
  run->gen = next_gen++;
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
  l.stdin_pipe = true;
  // The reader holds the run, never the record: the record may be dropped while it reads.
  l.out = platform::Output::lines([this, run](std::string_view line) { on_line(*run, line); });
  // When the log cannot be made the engine's diagnostics are lost, nothing else.
  l.err = platform::Output::to_file(root / "corvel_helper.log", /*append=*/false);
  l.low_priority = true;
  l.on_exit = [this, run](const platform::Outcome&) { end_run(*run); };
  auto p = platform::Process::start(std::move(l));
  if (!p) return std::unexpected("helper: " + p.error());
  run->set_stopper(p->stopper());
  log::line("helper: служба помощника запущена");
  engine.emplace(Engine{std::move(*p), std::move(run)});
  return {};
}

void Helper::Impl::on_line(Run& run, std::string_view line) {
  if (run.ended.load()) return;
  // The engine writes UTF-8; a line that is not is handled as the end of its output, and the
  // engine, whose answers can no longer be trusted, is ended.
  if (!simdjson::validate_utf8(line.data(), line.size())) {
    log::line("helper: служба помощника прислала строку не в UTF-8 и будет остановлена");
    end_run(run);
    run.stop_soon();
    return;
  }
  boost::system::error_code ec;
  json::value v = boost::json::parse(line, ec);
  if (ec || !v.is_object()) return garbage(run, line);
  json::object& obj = v.get_object();
  const json::value* ev = obj.if_contains("ev");
  if (ev && ev->is_string() && ev->get_string() == "progress") {
    if (o.on_progress) o.on_progress(obj);
    return;
  }
  if (const json::value* id = obj.if_contains("id"))
    if (auto n = reply_id(*id)) return deliver(run.gen, *n, std::move(obj));
  // Other events of the engine (its start line) carry nothing the host needs.
  if (ev && ev->is_string()) return;
  garbage(run, line);
}

void Helper::Impl::garbage(Run& run, std::string_view line) {
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  ++run.garbage;
  if (run.garbage <= kGarbageLogged)
    log::line(fmt::format("helper: строка службы помощника пропущена: {}", utf8_prefix(line, kGarbageShown)));
  else if (run.garbage == kGarbageLogged + 1)
    log::line("helper: дальше такие строки службы помощника не записываются");
}

void Helper::Impl::deliver(std::uint64_t gen, std::uint64_t id, json::object reply) {
  std::optional<std::promise<json::object>> to;
  {
    std::lock_guard lk(pending_mu);
    auto it = pending.find(id);
    // A reply nobody waits for (its request timed out), or one for a request another engine
    // process was given, is dropped.
    if (it == pending.end() || it->second.gen != gen) return;
    to.emplace(std::move(it->second.reply));
    pending.erase(it);
  }
  to->set_value(std::move(reply));
}

void Helper::Impl::end_run(Run& run) {
  std::vector<std::promise<json::object>> swept;
  {
    std::lock_guard lk(pending_mu);
    if (run.ended.exchange(true)) return;
    // Only the requests written to this engine: those of a successor are its own.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.gen == run.gen) {
        swept.push_back(std::move(it->second.reply));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  log::line("helper: служба помощника завершилась");
  for (auto& p : swept) p.set_value(exited_reply());
}

std::optional<std::uint64_t> Helper::Impl::take_id(const Run& run, std::future<json::object>& fut) {
  std::lock_guard lk(pending_mu);
  // Checked under the lock the reader sweeps under: a request registered here is either swept
  // with its engine or answered by it.
  if (run.ended.load()) return std::nullopt;
  std::uint64_t id = next_id++;
  auto [it, _] = pending.emplace(id, Waiter{run.gen, {}});
  fut = it->second.reply.get_future();
  return id;
}

bool Helper::Impl::forget(std::uint64_t id) {
  std::lock_guard lk(pending_mu);
  return pending.erase(id) > 0;
}

Helper::Helper(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Helper::~Helper() { stop(); }

Reply Helper::request(json::object request, std::chrono::milliseconds timeout) {
  Impl& m = *impl_;
  // A modules change is waited out with one budget of polls for the whole request.
  std::unique_lock hl(m.helper_mu, std::defer_lock);
  for (unsigned polls = 0;;) {
    while (m.changing() && polls < m.o.modules_polls) {
      std::this_thread::sleep_for(m.o.modules_poll);
      ++polls;
    }
    if (m.changing()) return std::unexpected(std::string("modules"));
    hl.lock();
    if (!m.changing()) break;
    hl.unlock();
  }

  std::uint64_t id = 0;
  std::future<json::object> fut;
  for (bool started = false;;) {
    // An engine whose output has ended is dropped, which also reaps it.
    if (m.engine && (m.engine->run->ended.load() || m.engine->proc.finished())) m.engine.reset();
    if (!m.engine) {
      if (auto s = m.start(); !s) return std::unexpected(s.error());
      started = true;
    }
    if (auto n = m.take_id(*m.engine->run, fut)) {
      id = *n;
      break;
    }
    // The engine ended between the check and the registration: one that this request has just
    // started is not started again.
    if (started) return std::unexpected(std::string("helper exited"));
  }

  if (auto w = m.engine->proc.write(request_line(std::move(request), id)); !w) {
    m.forget(id);
    // An engine that no longer reads is ended and reaped before any other starts.
    m.engine.reset();
    return std::unexpected(std::string("helper"));
  }
  hl.unlock();

  if (fut.wait_for(timeout) != std::future_status::ready && m.forget(id))
    return std::unexpected(std::string("timeout"));
  // Answered, or taken by the reader just as the time ran out: its answer is on the way.
  return outcome(fut.get());
}

void Helper::stop() {
  std::lock_guard hl(impl_->helper_mu);
  // Dropping the process ends its group and waits for its reader, whose end answers the
  // requests still waiting on it; no new engine starts before that.
  impl_->engine.reset();
}

std::size_t Helper::waiting() const {
  std::lock_guard lk(impl_->pending_mu);
  return impl_->pending.size();
}

std::optional<int> Helper::engine_pid() const {
  std::lock_guard hl(impl_->helper_mu);
  if (!impl_->engine) return std::nullopt;
  return impl_->engine->proc.pid();
}

Helper& helper() {
  static Helper* h = new Helper(Helper::Options{
      .data_root = local_data_root(),
      .on_progress =
          [](const json::object& line) {
            if (App* a = app()) a->emit_all(events::kSfxAiProgress, json::value(line));
          },
      .modules_changing = &modules_changing(),
  });
  return *h;
}

}  // namespace tw::engine
