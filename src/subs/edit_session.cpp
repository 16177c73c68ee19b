#include "subs/edit_session.h"

#include "core/folders.h"
#include "core/http.h"
#include "core/log.h"
#include "core/loopback.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/openssl_api.h"
#include "platform/process.h"
#include "subs/engine.h"
#include "subs/jobs.h"
#include "subs/place.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::subs {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kSecretHeader = "X-Corvel-Edit-Secret";
constexpr auto kStatusPoll = 400ms;
constexpr auto kClosePoll = 500ms;
constexpr auto kCloseLimit = std::chrono::seconds(1800);
constexpr auto kWatchGrace = 2s;

std::atomic<std::int64_t> g_port_wait_ms{40000};

struct Session {
  std::shared_ptr<platform::Process> engine;
  std::uint16_t port = 0;
  std::string secret;
  std::uint64_t serial = 0;  // tells a session from a later one of the same job
};

// The registry. A panic while it was held leaves it usable: nothing in it throws while locked.
std::mutex& registry_lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, Session, std::less<>>& sessions() {
  static std::map<std::string, Session, std::less<>> m;
  return m;
}
std::atomic<std::uint64_t> g_serial{0};

// The opening lock of a job (entries are few and stay).
std::shared_ptr<std::mutex> opening_lock(std::string_view id) {
  static std::mutex m;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard g(m);
  auto it = locks.find(id);
  if (it == locks.end()) it = locks.emplace(std::string(id), std::make_shared<std::mutex>()).first;
  return it->second;
}

std::optional<Session> find_session(std::string_view id) {
  std::lock_guard g(registry_lock());
  auto it = sessions().find(id);
  if (it == sessions().end()) return std::nullopt;
  return it->second;
}

// Takes the entry out (only the one with `serial`, when given) and ends its engine.
void close_session(std::string_view id, std::optional<std::uint64_t> serial = std::nullopt) {
  std::shared_ptr<platform::Process> engine;
  {
    std::lock_guard g(registry_lock());
    auto it = sessions().find(id);
    if (it == sessions().end() || (serial && it->second.serial != *serial)) return;
    engine = std::move(it->second.engine);
    sessions().erase(it);
  }
  if (!engine) return;
  engine->kill();
  engine->wait();
}

std::string read_file_or_empty(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return {};
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string new_secret() {
  auto s = loopback::make_secret();
  if (!s) log::panic("subs: no random bytes for an edit session");
  return std::move(*s);
}

// What the port reader hands the opener: the first valid port, or the end of the output.
struct PortChannel {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::uint16_t> port;
  bool closed = false;

  void line(std::string_view text) {
    std::lock_guard g(m);
    if (closed || port) return;
    // A line that is not text ends the reading, as a broken pipe would.
    if (!paths::is_valid_utf8(text)) closed = true;
    else port = parse_port_line(text);
    cv.notify_all();
  }
  void close() {
    std::lock_guard g(m);
    closed = true;
    cv.notify_all();
  }
  std::optional<std::uint16_t> wait(std::chrono::milliseconds limit) {
    std::unique_lock g(m);
    cv.wait_for(g, limit, [&] { return port.has_value() || closed; });
    return port;
  }
};

std::expected<Session, std::string> start_engine(const fs::path& dir) {
  if (!regular_file(dir / "job" / "job.json")) return std::unexpected(std::string("no_job"));
  auto engine = resolve_subs_engine();
  if (!engine) return std::unexpected(std::string("no_engine"));
  auto root = local_data_root();
  if (!root || !regular_file(*root / "subs" / "catalog.tsv")) return std::unexpected(std::string("no_styles"));
  std::string media = json::text_of(load_project_json(dir), "media");
  if (media.empty() || !present(media)) media = "-open";
  std::error_code ec;
  fs::remove(dir / "edit" / "status.json", ec);

  Session s;
  s.secret = new_secret();
  auto channel = std::make_shared<PortChannel>();
  platform::Launch l;
  l.program = engine->program;
  l.args = engine->leading;
  for (std::string a : {std::string("editor"), (dir / "job").string(), (dir / "edit").string(),
                        (*root / "subs" / "catalog.tsv").string(), media})
    l.args.push_back(std::move(a));
  l.cwd = engine->cwd;
  l.env.set("TS_CORVEL_TOKEN", engine_token())
      .set("TS_CORVEL_API", engine_api_base())
      .set("PYTHONUTF8", "1")
      .set("PYTHONIOENCODING", "utf-8")
      .set("TS_CORVEL_EDIT_SECRET", s.secret);
  l.err = platform::Output::to_file(*root / "subs.log", /*append=*/true);
  l.out = platform::Output::lines([channel](std::string_view line) { channel->line(line); }, 8 * 1024);
  l.on_exit = [channel](const platform::Outcome&) { channel->close(); };
  auto started = platform::Process::start(std::move(l));
  if (!started) return std::unexpected("spawn: " + started.error());
  s.engine = std::make_shared<platform::Process>(std::move(*started));
  auto port = channel->wait(std::chrono::milliseconds(g_port_wait_ms.load()));
  if (!port) {
    s.engine->kill();
    s.engine->wait();
    return std::unexpected(std::string("no_port"));
  }
  s.port = *port;
  return s;
}

struct Status {
  std::string state;
  double pct = 0;
  std::string error;
};

std::optional<Status> parse_status(std::string_view bytes) {
  auto v = json::parse(bytes);
  if (!v || !v->is_object()) return std::nullopt;
  const json::object& o = v->get_object();
  Status s;
  s.state = json::text_of(o, "state");
  s.error = json::text_of(o, "error");
  s.pct = json::number_of(o, "pct");
  return s;
}

// A job deleted meanwhile is left gone: its folder is not made again.
void set_state(const fs::path& dir, std::string_view state, bool clear_err) {
  if (!regular_file(dir / "project.json")) return;
  (void)update_project_json(dir, [&](json::object& o) {
    o["state"] = json::string(state);
    if (clear_err) o["err"] = "";
  });
}

// Follows the render status of one session: project.json's state, subs-progress, and the new
// titles or clips on the timeline once the corrections are in. It ends once its session has gone
// (at least 2 s after it started, so a status written just before a close is still seen).
void status_watch(fs::path dir, std::string id, std::uint64_t serial, std::shared_ptr<platform::Process> engine) {
  try {
    const fs::path file = dir / "edit" / "status.json";
    const auto start = Clock::now();
    std::string last;
    bool rendering = false;  // the last status seen said "render"
    for (;;) {
      std::this_thread::sleep_for(kStatusPoll);
      auto current = find_session(id);
      bool mine = current && current->serial == serial;
      std::string bytes = read_file_or_empty(file);
      if (!bytes.empty() && bytes != last) {
        last = bytes;
        if (auto st = parse_status(bytes)) {
          if (st->state == "done") {
            rendering = false;
            set_state(dir, "done", true);
            if (json::text_of(load_project_json(dir), "kind") == "timeline") subs_place_for_look(id, dir, false);
            emit_subs_progress(id, "done", 1.0, "edit");
          } else if (st->state == "render") {
            rendering = true;
            set_state(dir, "render", false);
            emit_subs_progress(id, "edit_render", st->pct, "");
          } else if (st->state == "error") {
            rendering = false;
            set_state(dir, "done", false);
            emit_subs_progress(id, "edit_error", 0, st->error);
          }
        }
      } else if (rendering && engine->finished() && read_file_or_empty(file) == last) {
        // The engine ended in the middle of a render: the job is left as it was before the
        // corrections, and the session is given up so that the next open starts a new engine.
        rendering = false;
        set_state(dir, "done", false);
        // Given up before the page hears of it, so a page that opens again gets a new engine.
        close_session(id, serial);
        emit_subs_progress(id, "edit_error", 0, "engine");
      }
      // A render cut short by a close is followed until its engine has ended.
      if (!mine && !rendering && Clock::now() - start > kWatchGrace) return;
    }
  } catch (const std::exception& e) {
    log::report_panic("subs edit status watch", e.what());
  } catch (...) {
    log::report_panic("subs edit status watch", "");
  }
}

// Ends the job's session once it does not render (or its engine has ended by itself).
void close_when_idle(std::string id, fs::path status_file) {
  const auto start = Clock::now();
  while (Clock::now() - start < kCloseLimit) {
    auto s = find_session(id);
    if (!s || s->engine->finished()) break;
    auto st = parse_status(read_file_or_empty(status_file));
    if (!st || st->state != "render") break;
    std::this_thread::sleep_for(kClosePoll);
  }
  close_session(id);
}

bool edit_path_ok(std::string_view path) {
  return path == "/api/state" || path == "/api/status" || path == "/api/apply" || path == "/api/preview";
}

}  // namespace

std::optional<std::uint16_t> parse_port_line(std::string_view line) {
  std::string_view s = text::trim_white_space(line);
  if (s.size() < 5 || s.substr(0, 5) != "PORT ") return std::nullopt;
  std::string_view n = text::trim_white_space(s.substr(5));
  if (!n.empty() && n.front() == '+') n.remove_prefix(1);
  if (n.empty() || n.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  // Port 0 is no port a server listens on.
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

void set_port_wait_for_tests(std::chrono::milliseconds wait) { g_port_wait_ms.store(wait.count()); }

void close_subs_edit_session(std::string_view id) { close_session(id); }

std::vector<std::string> subs_edit_session_ids() {
  std::lock_guard g(registry_lock());
  std::vector<std::string> ids;
  for (const auto& [id, s] : sessions()) ids.push_back(id);
  return ids;
}

void close_all_subs_edit_sessions() {
  for (const auto& id : subs_edit_session_ids()) close_session(id);
}

std::expected<json::value, std::string> subs_edit_open(std::string_view id) {
  auto dir = TW_TRY(subs_job_dir(id));
  auto reply = [](std::uint16_t port) {
    json::object o;
    o["port"] = port;
    return json::value(std::move(o));
  };
  // One open of a job at a time: a second waits and then finds the first one's engine.
  auto opening = opening_lock(id);
  std::lock_guard og(*opening);
  if (auto s = find_session(id); s && !s->engine->finished()) return reply(s->port);
  close_session(id);
  auto s = TW_TRY(start_engine(dir));
  s.serial = ++g_serial;
  std::shared_ptr<platform::Process> replaced;
  {
    std::lock_guard g(registry_lock());
    auto [it, fresh] = sessions().try_emplace(std::string(id));
    if (!fresh) replaced = std::move(it->second.engine);
    it->second = s;
  }
  if (replaced) {
    replaced->kill();
    replaced->wait();
  }
  try {
    std::thread(status_watch, dir, std::string(id), s.serial, s.engine).detach();
  } catch (const std::system_error& e) {
    close_session(id, s.serial);
    return std::unexpected(std::string(e.what()));
  }
  return reply(s.port);
}

std::expected<void, std::string> subs_edit_close(std::string_view id) {
  auto dir = TW_TRY(subs_job_dir(id));
  try {
    std::thread(close_when_idle, std::string(id), dir / "edit" / "status.json").detach();
  } catch (const std::system_error&) {
    close_session(id);
  }
  return {};
}

std::expected<json::value, std::string> subs_edit_api(std::string_view id, std::string_view path,
                                                      const std::optional<json::value>& body) {
  if (!edit_path_ok(path)) return std::unexpected(std::string("bad path"));
  auto s = find_session(id);
  if (!s) return std::unexpected(std::string("closed"));
  http::Settings settings;
  settings.timeout = std::chrono::seconds(60);
  settings.direct = true;
  auto client = TW_TRY(http::Client::build(settings));
  http::Request req;
  req.url = fmt::format("http://127.0.0.1:{}{}", s->port, path);
  req.headers.emplace_back(kSecretHeader, s->secret);
  if (body && !body->is_null()) {
    req.method = "POST";
    req.body = json::write(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  auto r = client.send(req);
  if (!r) return std::unexpected(std::string("closed"));
  bool ok = r->status >= 200 && r->status <= 299;
  auto v = TW_TRY(json::parse(r->body));
  if (ok) return v;
  if (v.is_object())
    if (auto* e = v.get_object().if_contains("error"); e && e->is_string()) return std::unexpected(std::string(e->get_string()));
  return std::unexpected(std::string("error"));
}

}  // namespace tw::subs
