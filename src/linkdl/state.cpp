/*
 * Keeps the downloader's list, queue and save folder in one heap object behind g_lock, fills it
 * from linkdl.json and writes it back. linkdl_engine_start runs start a single time, which loads
 * the file, publishes the object and then launches the worker and the housekeeping. Other code
 * reaches the object through Guard; lookups and saves take copies, so disk work happens without
 * the list's lock. Saves are numbered so that an older copy cannot replace a newer one.
 */
#include "linkdl/state.h"

#include "core/app.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/store.h"
#include "linkdl/housekeeping.h"
#include "linkdl/tools.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tw::linkdl {

namespace {

std::once_flag g_once;
std::atomic<bool> g_started{false};
std::mutex g_lock;
LdShared* g_state = nullptr;  // made once by the start, never destroyed
std::atomic<App*> g_app{nullptr};

// A lock of its own lets the folder be read without the state lock; the text is empty until the
// start sets it.
std::mutex g_folder_mu;
std::string g_folder;

// Saves write in the order their copies were taken.
std::mutex g_write_mu;
std::uint64_t g_written_seq = 0;

const char* const kInterrupted = "Загрузка прервалась — нажмите «Повторить», докачаем с того же места";

// Falls back to the temporary folder when there is no application data folder.
fs::path state_folder() {
  if (auto d = app_data_dir()) return *d;
  return platform::temp_dir() / "tarnwick_corvel";
}

double finite(double v) { return std::isfinite(v) ? v : 0; }

// Numbers that have no stored form are kept out of the file.
void make_finite(LdItem& it) {
  it.duration = finite(it.duration);
  it.pct = finite(it.pct);
  it.speed = finite(it.speed);
  it.eta = finite(it.eta);
  // A cut bound becomes absent instead of 0, because 0 is a real position in the video.
  if (it.from && !std::isfinite(*it.from)) it.from.reset();
  if (it.to && !std::isfinite(*it.to)) it.to.reset();
}

// The order matters: save_linkdl_state returns at once while g_state is null, and the worker and
// housekeeping need the state in place, so the object is published first.
void start() {
  if (!g_app.load()) g_app.store(app());
  const fs::path folder = state_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path file = folder / "linkdl.json";
  // A file that cannot be read as the record is kept aside (linkdl.json.bad) and logged.
  Saved saved = store::Document<Saved>(file).load().value_or(Saved{});
  // The queue of waiting ids is not stored, so an item left as queued or running would look active
  // with nothing to run it. It becomes an "interrupted" error that can be retried; pct and got
  // keep their last values.
  for (auto& it : saved.items) {
    if (is_final_state(it.state)) continue;
    it.state = "error";
    it.err = "interrupted";
    it.err_text = kInterrupted;
    it.stage.clear();
    it.speed = 0;
    it.eta = 0;
  }
  // The list is newest first, so the cut drops the oldest items.
  if (saved.items.size() > kMaxItems) saved.items.resize(kMaxItems);
  std::string dir = saved.dir;
  if (dir.empty()) dir = paths::string_from_lossy(default_exports_dir() / "Скачанное");
  set_linkdl_folder_cache(dir);
  auto* st = new LdShared();
  st->file = file;
  st->dir = std::move(dir);
  st->items = std::move(saved.items);
  st->upd = saved.upd;
  {
    std::lock_guard g(g_lock);
    g_state = st;
  }
  g_started.store(true);
  save_linkdl_state();
  set_tools_ready_at_start();
  if (hooks().start_worker) hooks().start_worker();
  // A thread that cannot start throws; an exception leaving call_once would let the next call run
  // the whole start again, with the worker already launched.
  try {
    std::thread(linkdl_housekeeping).detach();
  } catch (const std::system_error& e) {
    log::line(fmt::format("linkdl: уборка не запустилась: {}", e.what()));
  }
}

}  // namespace

bool is_final_state(const std::string& state) { return state == "done" || state == "error" || state == "canceled"; }

Hooks& hooks() {
  static Hooks h;
  return h;
}

// The pointer is null until the start publishes it, so callers that can run earlier test
// operator-> first.
Guard::Guard() : lk_(g_lock), st_(g_state) {}

std::condition_variable& queue_signal() {
  static std::condition_variable cv;
  return cv;
}

// Callers arriving during the start wait until it ends. Code run by start itself must not call
// this, or it would wait for itself.
void linkdl_engine_start() { std::call_once(g_once, start); }
bool linkdl_started() { return g_started.load(); }

fs::path linkdl_state_file() { return state_folder() / "linkdl.json"; }

json::Res<Saved> read_linkdl_state(std::string_view bytes) { return json::read<Saved>(bytes); }

// Copies under the state lock and writes under g_write_mu, so a slow disk does not block the list.
// A state not yet made is passed over.
void save_linkdl_state() {
  Saved copy;
  fs::path file;
  std::uint64_t seq = 0;
  {
    Guard g;
    if (!g.operator->()) return;
    file = g->file;
    copy.dir = g->dir;
    copy.upd = g->upd;
    copy.items = g->items;
    // Numbered under the same lock as the copy, so a higher number means newer content. If copy 8
    // is written before copy 7 gets the write lock, 7 sees 7 < 8 and returns.
    seq = ++g->save_seq;
  }
  for (auto& it : copy.items) make_finite(it);
  std::lock_guard w(g_write_mu);
  if (seq < g_written_seq) return;  // a newer copy is on disk already
  if (auto r = store::Document<Saved>(file).save(copy); !r)
    log::line(fmt::format("linkdl: linkdl.json не записан: {}", r.error()));
  g_written_seq = seq;
}

// Returns a copy that may be outdated at once; a change has to go through the locked list.
std::optional<LdItem> find_linkdl_item(const std::string& id) {
  Guard g;
  if (!g.operator->()) return std::nullopt;
  for (const auto& it : g->items)
    if (it.id == id) return it;
  return std::nullopt;
}

std::string linkdl_folder_cache() {
  std::lock_guard g(g_folder_mu);
  return g_folder;
}

void set_linkdl_folder_cache(std::string dir) {
  std::lock_guard g(g_folder_mu);
  g_folder = std::move(dir);
}

// Without an application object the event is dropped.
void emit_linkdl_item(const LdItem& item) {
  if (App* a = g_app.load()) a->emit_all(events::kLinkdlItem, json::to_value(item));
}

void emit_linkdl_tools(const LdTools& tools) {
  if (App* a = g_app.load()) a->emit_all(events::kLinkdlTools, json::to_value(tools));
}

json::value linkdl_state_reply() {
  // Makes sure the state exists, as the Guard below is used without a null test.
  linkdl_engine_start();
  const LdTools tools = tools_copy();
  json::object o;
  json::array items;
  {
    Guard g;
    o["dir"] = g->dir;
    o["tools"] = json::to_value(tools);
    // The hook runs while the state lock is held, so it must not take a Guard itself.
    o["engine"] = hooks().resolve_mux_engine ? hooks().resolve_mux_engine() : false;
    items.reserve(g->items.size());
    for (const auto& it : g->items) items.push_back(json::to_value(it));
  }
  o["items"] = std::move(items);
  return o;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge number.
std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

}  // namespace tw::linkdl
