#include "linkdl/queue.h"

#include "core/log.h"
#include "core/paths.h"
#include "linkdl/job.h"
#include "linkdl/runner.h"
#include "linkdl/state.h"
#include "linkdl/tools.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace tw::linkdl {

namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> g_counter{1};

std::mutex g_emit_mu;
std::map<std::string, SteadyClock::time_point>* g_emit_times = nullptr;  // made on first use

std::string temp_folder_of(const std::string& dir, const std::string& id) {
  return paths::string_from_lossy(fs::path(dir) / (".linkdl-" + id));
}

// Takes the next queued id and marks its item taken in one step, so that a cancel after this
// sees a running job (and raises its request) rather than a waiting one.
std::string take_next() {
  for (;;) {
    Guard g;
    queue_signal().wait(g.lock(), [&] { return !g->queue.empty(); });
    std::string id = std::move(g->queue.front());
    g->queue.pop_front();
    for (auto& it : g->items) {
      if (it.id != id) continue;
      if (it.state != "queued") break;
      it.state = "download";
      return id;
    }
  }
}

void worker() {
  for (;;) {
    const std::string id = take_next();
    if (linkdl_quitting()) return;
    const auto started = SteadyClock::now();
    auto outcome = run_download_job(id);
    const bool canceled = is_job_canceled(id);
    set_job_canceled(id, false);
    if (linkdl_quitting()) return;  // left unfinished: the next start shows it interrupted
    apply_pending_ytdlp_update();
    record_job_outcome(id, outcome, canceled, std::chrono::duration<double>(SteadyClock::now() - started).count());
  }
}

}  // namespace

std::string new_item_id() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::uint64_t n = g_counter.fetch_add(1);
  return fmt::format("{:x}{:03x}", ms > 0 ? static_cast<std::uint64_t>(ms) : 0, n & 0xfff);
}

LdItem reset_linkdl_item(LdItem it) {
  it.state = "queued";
  it.stage = "В очереди";
  it.err.clear();
  it.err_text.clear();
  it.why.clear();
  it.done_at = 0;
  it.pct = it.speed = it.eta = 0;
  it.got = it.total = 0;
  return it;
}

LdItem queue_linkdl_item(LdItem item, bool insert) {
  {
    Guard g;
    if (insert) {
      std::erase_if(g->items, [&](const LdItem& o) { return o.id == item.id; });
      g->items.insert(g->items.begin(), item);
      while (g->items.size() > kMaxItems) {
        auto last = std::find_if(g->items.rbegin(), g->items.rend(), [](const LdItem& o) { return is_final_state(o.state); });
        if (last == g->items.rend()) break;
        g->items.erase(std::next(last).base());
      }
    }
    g->queue.push_back(item.id);
  }
  queue_signal().notify_all();
  emit_linkdl_item(item);
  save_linkdl_state();
  return item;
}

void set_linkdl_cancel(const std::string& id, bool on) { set_job_canceled(id, on); }

bool record_emit(const std::string& id, bool forced, SteadyClock::time_point now) {
  std::lock_guard g(g_emit_mu);
  if (!g_emit_times) g_emit_times = new std::map<std::string, SteadyClock::time_point>();
  auto& times = *g_emit_times;
  if (!forced)
    if (auto it = times.find(id); it != times.end() && now - it->second < 200ms) return false;
  times[id] = now;
  if (times.size() > 50)
    std::erase_if(times, [&](const auto& e) { return now - e.second >= 5s; });
  return true;
}

std::optional<LdItem> change_linkdl_item(const std::string& id, const std::function<void(LdItem&)>& change) {
  Guard g;
  if (!g.operator->()) return std::nullopt;
  for (auto& it : g->items) {
    if (it.id != id) continue;
    change(it);
    return it;
  }
  return std::nullopt;
}

void set_item_stage(const std::string& id, std::string_view state, std::string_view stage, std::optional<double> pct,
                    std::optional<std::uint64_t> total) {
  auto copy = change_linkdl_item(id, [&](LdItem& it) {
    it.state = state;
    it.stage = stage;
    if (pct) it.pct = *pct;
    if (total) it.total = *total;
  });
  if (!copy) return;
  (void)record_emit(id, true);
  emit_linkdl_item(*copy);
  save_linkdl_state();
}

void record_job_outcome(const std::string& id, const std::expected<fs::path, LdFailure>& outcome,
                        bool cancel_requested, double seconds) {
  std::optional<LdItem> copy;
  if (outcome) {
    std::error_code ec;
    const auto n = fs::file_size(*outcome, ec);
    const std::uint64_t size = ec ? 0 : n;
    log::line(fmt::format("linkdl: {} готово за {:.0f} с, {:.1f} МБ", id, seconds, static_cast<double>(size) / 1e6));
    copy = change_linkdl_item(id, [&](LdItem& it) {
      it.state = "done";
      it.stage.clear();
      it.pct = 1.0;
      it.speed = it.eta = 0;
      it.path = paths::string_from_lossy(*outcome);
      it.size = size;
      it.done_at = unix_now();
      it.err.clear();
      it.err_text.clear();
      it.why.clear();
    });
  } else {
    const std::string cls = cancel_requested ? "canceled" : outcome.error().cls;
    const std::string& detail = outcome.error().detail;
    if (cls == "canceled") {
      log::line(fmt::format("linkdl: {} отменено", id));
      std::string dir;
      {
        Guard g;
        dir = g->dir;
      }
      std::error_code ec;
      fs::remove_all(temp_folder_of(dir, id), ec);
    } else {
      std::u32string d = paths::to_scalars(detail);
      if (d.size() > 300) d.resize(300);
      log::line(fmt::format("linkdl: {} ошибка {} — {}", id, cls, paths::from_scalars(d)));
    }
    const std::string why = cls == "unknown" ? downloader_error_text(detail) : "";
    copy = change_linkdl_item(id, [&](LdItem& it) {
      it.state = cls == "canceled" ? "canceled" : "error";
      it.stage.clear();
      it.speed = it.eta = 0;
      it.err = cls;
      it.err_text = linkdl_error_message(cls, it.site);
      it.why = why;
    });
  }
  if (!copy) return;
  (void)record_emit(id, true);
  emit_linkdl_item(*copy);
  save_linkdl_state();
}

void start_linkdl_worker() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread(worker).detach();
    } catch (const std::system_error& e) {
      log::line(fmt::format("linkdl: очередь не запустилась: {}", e.what()));
    }
  });
}

}  // namespace tw::linkdl
