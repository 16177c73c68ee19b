#include "core/line_engine.h"

#include "core/log.h"

#include <simdjson.h>

#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tw::core {

namespace {

// Lines of one run that fit no form of the protocol are logged up to this many, cut to
// kSkippedShown bytes, so that an engine writing junk cannot flood the program's log.
constexpr int kSkippedLogged = 20;
constexpr std::size_t kSkippedShown = 200;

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

LineReply outcome(json::object reply) {
  const json::value* ok = reply.if_contains("ok");
  if (ok && ok->is_bool() && ok->get_bool()) return reply;
  const json::value* e = reply.if_contains("error");
  return std::unexpected(e && e->is_string() ? std::string(e->get_string()) : std::string("error"));
}

void log_if(const std::string& text) {
  if (!text.empty()) log::line(text);
}

}  // namespace

std::string request_line(json::object request, std::uint64_t id) {
  request["id"] = id;
  std::string line = json::write(request);
  line += '\n';
  return line;
}

// One engine process's life as its reader sees it.
struct Run {
  std::uint64_t number = 0;
  // Set once, under the pending lock, when the engine's output has ended (or became unusable):
  // its waiting requests have been answered and nothing more it writes counts.
  std::atomic<bool> ended{false};
  int skipped = 0;  // lines logged as fitting no form (reader thread only)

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

struct LineEngine::Impl {
  Options o;

  // The engine lock: the running process. Taken before the pending lock where both are held.
  mutable std::mutex engine_mu;
  struct Engine {
    platform::Process proc;
    std::shared_ptr<Run> run;
  };
  std::optional<Engine> engine;
  std::uint64_t next_run = 1;

  // The pending lock: requests written and not yet answered, by id, with the run they went to.
  mutable std::mutex pending_mu;
  struct Waiter {
    std::uint64_t run;
    std::promise<LineReply> reply;
    Progress on_progress;
  };
  std::unordered_map<std::uint64_t, Waiter> pending;
  std::uint64_t next_id = 1;  // under the pending lock; a request that never goes out takes none

  explicit Impl(Options opts) : o(std::move(opts)) {}

  bool held() const { return o.hold && o.hold->load(); }

  std::expected<void, std::string> start();
  void on_line(Run& run, std::string_view line);
  void end_run(Run& run);
  void skip(Run& run, std::string_view line);
  void progress(std::uint64_t run, json::object line);
  void deliver(std::uint64_t run, std::uint64_t id, json::object reply);
  std::optional<std::uint64_t> take_id(const Run& run, std::future<LineReply>& fut, Progress on_progress);
  bool forget(std::uint64_t id);
};

std::expected<void, std::string> LineEngine::Impl::start() {
  if (!o.launch) return std::unexpected(o.words.start_failed + "no launch");
  auto l = o.launch();
  if (!l) return std::unexpected(std::move(l.error()));
  auto run = std::make_shared<Run>();
  run->number = next_run++;
  l->stdin_pipe = true;
  // The reader holds the run, never the record: the record may be dropped while it reads.
  l->out = platform::Output::lines([this, run](std::string_view line) { on_line(*run, line); });
  l->on_exit = [this, run](const platform::Outcome&) { end_run(*run); };
  auto p = platform::Process::start(std::move(*l));
  if (!p) return std::unexpected(o.words.start_failed + p.error());
  run->set_stopper(p->stopper());
  log_if(o.words.log_started);
  engine.emplace(Engine{std::move(*p), std::move(run)});
  return {};
}

void LineEngine::Impl::on_line(Run& run, std::string_view line) {
  if (run.ended.load()) return;
  if (!simdjson::validate_utf8(line.data(), line.size())) {
    log_if(o.words.log_bad_utf8);
    if (o.bad_utf8 == BadUtf8::skip) return;
    end_run(run);
    run.stop_soon();
    return;
  }
  boost::system::error_code ec;
  json::value v = boost::json::parse(line, ec);
  if (ec || !v.is_object()) return skip(run, line);
  json::object& obj = v.get_object();
  const json::value* ev = obj.if_contains("ev");
  if (ev && ev->is_string() && ev->get_string() == "progress") return progress(run.number, std::move(obj));
  if (const json::value* id = obj.if_contains("id"))
    if (auto n = reply_id(*id)) return deliver(run.number, *n, std::move(obj));
  // Other events of the engine (its start line) carry nothing the client needs.
  if (ev && ev->is_string()) return;
  skip(run, line);
}

void LineEngine::Impl::skip(Run& run, std::string_view line) {
  if (o.words.log_skipped.empty() || line.find_first_not_of(" \t") == std::string_view::npos) return;
  ++run.skipped;
  if (run.skipped <= kSkippedLogged)
    log::line(o.words.log_skipped + std::string(utf8_prefix(line, kSkippedShown)));
  else if (run.skipped == kSkippedLogged + 1)
    log_if(o.words.log_skipped_more);
}

void LineEngine::Impl::progress(std::uint64_t run, json::object line) {
  Progress own;
  if (const json::value* id = line.if_contains("id"))
    if (auto n = reply_id(*id)) {
      std::lock_guard lk(pending_mu);
      if (auto it = pending.find(*n); it != pending.end() && it->second.run == run) own = it->second.on_progress;
    }
  if (own) own(std::move(line));
  else if (o.on_progress) o.on_progress(std::move(line));
}

void LineEngine::Impl::deliver(std::uint64_t run, std::uint64_t id, json::object reply) {
  std::optional<std::promise<LineReply>> to;
  {
    std::lock_guard lk(pending_mu);
    auto it = pending.find(id);
    // A reply nobody waits for (its request timed out), or one for a request another run was
    // given, is dropped.
    if (it == pending.end() || it->second.run != run) return;
    to.emplace(std::move(it->second.reply));
    pending.erase(it);
  }
  to->set_value(outcome(std::move(reply)));
}

void LineEngine::Impl::end_run(Run& run) {
  std::vector<std::promise<LineReply>> swept;
  {
    std::lock_guard lk(pending_mu);
    if (run.ended.exchange(true)) return;
    // Only the requests written to this run: those of a successor are its own.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->second.run == run.number) {
        swept.push_back(std::move(it->second.reply));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  log_if(o.words.log_ended);
  for (auto& p : swept) p.set_value(std::unexpected(o.words.exited));
}

std::optional<std::uint64_t> LineEngine::Impl::take_id(const Run& run, std::future<LineReply>& fut,
                                                       Progress on_progress) {
  std::lock_guard lk(pending_mu);
  // Checked under the lock the reader sweeps under: a request registered here is either swept
  // with its run or answered by it.
  if (run.ended.load()) return std::nullopt;
  std::uint64_t id = next_id++;
  auto [it, _] = pending.emplace(id, Waiter{run.number, {}, std::move(on_progress)});
  fut = it->second.reply.get_future();
  return id;
}

bool LineEngine::Impl::forget(std::uint64_t id) {
  std::lock_guard lk(pending_mu);
  return pending.erase(id) > 0;
}

LineEngine::LineEngine(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

LineEngine::~LineEngine() { stop(); }

LineReply LineEngine::request(json::object request, Call call) {
  Impl& m = *impl_;
  // A hold is waited out with one budget of polls for the whole request.
  std::unique_lock el(m.engine_mu, std::defer_lock);
  for (unsigned polls = 0;;) {
    while (m.held() && polls < m.o.hold_polls) {
      std::this_thread::sleep_for(m.o.hold_poll);
      ++polls;
    }
    if (m.held()) return std::unexpected(m.o.words.held);
    el.lock();
    if (!m.held()) break;
    el.unlock();
  }

  std::uint64_t id = 0;
  std::future<LineReply> fut;
  for (bool started = false;;) {
    // A run whose output has ended is dropped, which also reaps its process.
    if (m.engine && (m.engine->run->ended.load() || m.engine->proc.finished())) m.engine.reset();
    if (!m.engine) {
      if (auto s = m.start(); !s) return std::unexpected(s.error());
      started = true;
    }
    if (auto n = m.take_id(*m.engine->run, fut, std::move(call.on_progress))) {
      id = *n;
      break;
    }
    // The run ended between the check and the registration: one that this request has just
    // started is not started again.
    if (started) return std::unexpected(m.o.words.exited);
  }

  if (auto w = m.engine->proc.write(request_line(std::move(request), id)); !w) {
    m.forget(id);
    // An engine that no longer reads is ended and reaped before any other starts.
    m.engine.reset();
    return std::unexpected(m.o.words.write_failed);
  }
  el.unlock();

  if (fut.wait_for(call.timeout) != std::future_status::ready && m.forget(id))
    return std::unexpected(m.o.words.timeout);
  // Answered, or taken by the reader just as the time ran out: its answer is on the way.
  return fut.get();
}

void LineEngine::stop() {
  std::lock_guard el(impl_->engine_mu);
  // Dropping the process ends its group and waits for its reader, whose end answers the
  // requests still waiting on it; no new run starts before that.
  impl_->engine.reset();
}

std::size_t LineEngine::waiting() const {
  std::lock_guard lk(impl_->pending_mu);
  return impl_->pending.size();
}

std::optional<int> LineEngine::pid() const {
  std::lock_guard el(impl_->engine_mu);
  if (!impl_->engine) return std::nullopt;
  return impl_->engine->proc.pid();
}

}  // namespace tw::core
