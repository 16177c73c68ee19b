#include "footage/media/worker.h"

#include "core/events.h"
#include "core/log.h"
#include "engine/stop.h"
#include "footage/cache.h"
#include "footage/media/cache_limit.h"
#include "footage/media/queue.h"
#include "footage/media/records.h"
#include "footage/media/service.h"
#include "platform/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw::footage {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kThumbHold = std::chrono::seconds(30);

bool exists(const std::string& path) { return !path.empty() && platform::stat_path(path.c_str(), true).has_value(); }

// A file the worker cannot read now: gone, or a cloud placeholder.
bool unreadable(const std::string& path) {
  auto s = platform::stat_path(path.c_str(), true);
  return !s || s->kind == platform::EntryKind::folder || platform::file_attributes(path).offline;
}

json::object thumb_event(const ThumbJob& j, const std::string& poster, const std::string& err) {
  return json::object{{"path", j.path}, {"id", j.id}, {"poster", poster}, {"err", err}};
}

void drop(std::uint64_t& n) { n = n > 0 ? n - 1 : 0; }

// The whole-library pass: the best candidate and the number of candidates.
struct Pass {
  const FootItem* best = nullptr;
  PreviewKind kind = PreviewKind::basic;
  int cls = -1;
  std::uint64_t waiting = 0;
  bool counted_queued = false;  // the queued job's own item and kind was among them
};

Pass library_pass(const FootState& st, bool extras, const PrepJob* queued) {
  Pass p;
  auto failed = [&](const FootItem& it, PreviewKind k) { return st.failed_kinds.contains({it.id, k}); };
  st.items.each([&](const FootItem& it) {
    // An item whose poster is being made gets the rest after it.
    if (st.busy_keys.contains(it.id) || st.thumbs_current.contains(it.id) || !it.err.empty()) return;
    std::optional<PreviewKind> kind;
    int cls = 0;
    if (!it.ready) {
      kind = PreviewKind::basic, cls = 1;
    } else if (!extras || it.still) {
      return;
    } else if (!it.play_original && it.preview.empty()) {
      kind = PreviewKind::basic, cls = 1;
    } else if (!it.scrub && !failed(it, PreviewKind::scrub)) {
      kind = PreviewKind::scrub;
    } else if (!it.play_original && it.view.empty() && !failed(it, PreviewKind::view)) {
      kind = PreviewKind::view;
    }
    if (!kind) return;
    ++p.waiting;
    if (queued && queued->id == it.id && queued->kind == *kind) p.counted_queued = true;
    if (!p.best || cls > p.cls || (cls == p.cls && it.mtime > p.best->mtime)) {
      p.best = &it;
      p.kind = *kind;
      p.cls = cls;
    }
  });
  return p;
}

bool running(const FootState& st, const std::string& id) {
  return std::ranges::any_of(st.prep_running, [&](const FootState::Running& r) { return r.id == id; });
}
bool running(const FootState& st, const std::string& id, PreviewKind kind) {
  return std::ranges::any_of(st.prep_running, [&](const FootState::Running& r) { return r.id == id && r.kind == kind; });
}

bool long_kind(PreviewKind k) { return k == PreviewKind::scrub || k == PreviewKind::view; }

// What the prepare queue gives: the poster of an asked item, made alone ahead of the rest of its
// preparation (so that the cards in view show their pictures first), or a basic run.
struct Asked {
  std::optional<ThumbJob> poster;
  std::optional<PrepJob> job;
};

// The prepare queue, one ask after another: an ask's ids stand together at the front when it
// comes, so the latest ask is served before every earlier one. Within an ask the posters its
// items lack come first, in order, then their basic runs in order; an item whose poster is being
// made waits in its place for it. An ask with nothing to start now lets the next one go.
Asked from_prepare_queue(FootState& st) {
  auto& q = st.prepare_queue;
  auto ask_of = [&](const std::string& id) {
    auto it = st.prepare_asks.find(id);
    return it == st.prepare_asks.end() ? std::uint64_t(0) : it->second;
  };
  auto take = [&](std::size_t at) {
    std::string id = std::move(q[at]);
    q.erase(q.begin() + std::ptrdiff_t(at));
    st.prepare_asks.erase(id);
    return id;
  };
  for (std::size_t at = 0; at < q.size();) {
    const std::uint64_t ask = ask_of(q[at]);
    // The ask's ids that yield no job go: no item, shown already, or failed once from here.
    std::size_t end = at;
    while (end < q.size() && ask_of(q[end]) == ask) {
      const FootItem* it = st.items.find(q[end]);
      if (!it || (it->ready && (it->still || it->play_original || !it->preview.empty())) ||
          (!it->err.empty() && st.prepare_attempted.contains(q[end])))
        take(end);
      else
        ++end;
    }
    for (std::size_t i = at; i < end; ++i) {
      const FootItem* it = st.items.find(q[i]);
      if (it->ready || !it->poster.empty() || !it->err.empty() || st.thumbs_current.contains(q[i]) ||
          st.posters_first.contains(q[i]))
        continue;
      return {ThumbJob{q[i], it->path}, std::nullopt};
    }
    for (std::size_t i = at; i < end;) {
      if (st.thumbs_current.contains(q[i])) {
        ++i;
        continue;
      }
      std::string id = take(i);
      --end;
      // An item whose job runs now has it made already.
      if (running(st, id)) continue;
      st.prepare_attempted.insert(id);
      return {std::nullopt, PrepJob{id, st.items.find(id)->path, PreviewKind::basic}};
    }
    at = end;
  }
  return {};
}

std::optional<PrepJob> from_loop_queue(FootState& st) {
  for (std::size_t at = 0; at < st.loop_queue.size();) {
    // An item busy with another job gets its loop after that one; an item whose loop is being
    // made has it.
    const bool looping = running(st, st.loop_queue[at], PreviewKind::loop);
    if (!looping && st.busy_keys.contains(st.loop_queue[at])) {
      ++at;
      continue;
    }
    std::string id = std::move(st.loop_queue[at]);
    st.loop_queue.erase(st.loop_queue.begin() + std::ptrdiff_t(at));
    if (looping) continue;
    const FootItem* it = st.items.find(id);
    if (!it || it->still || !it->ready || !it->err.empty()) continue;
    if (it->loop && exists(it->loop->sheet)) continue;
    if (st.failed_kinds.contains({id, PreviewKind::loop})) continue;
    return PrepJob{id, it->path, PreviewKind::loop};
  }
  return std::nullopt;
}

}  // namespace

Cycle choose_work(FootState& st, Clock::time_point now) {
  Cycle c;
  const bool slot = st.prep_running.size() + st.thumbs_current.size() < kJobsAtOnce;
  // Thumb jobs first; those whose poster is there already are answered at once.
  while (!st.thumb_queue.empty()) {
    ThumbJob& j = st.thumb_queue.front();
    std::string poster = poster_cache_path(st.cache_dir, j.id);
    if (exists(poster)) {
      c.answered.push_back(thumb_event(j, poster, ""));
      st.thumb_queue.pop_front();
      continue;
    }
    if (!slot) break;  // it waits at the front for a job to end
    st.thumbs_current.insert(j.id);
    c.what = Cycle::What::thumb;
    c.cancels = st.thumbs_cancelled;
    c.thumb = std::move(j);
    c.poster = std::move(poster);
    st.thumb_queue.pop_front();
    return c;
  }
  if (!slot) {
    c.what = Cycle::What::wait;
    return c;
  }
  Asked asked = from_prepare_queue(st);
  if (asked.poster) {
    st.posters_first.insert(asked.poster->id);
    st.thumbs_current.insert(asked.poster->id);
    c.what = Cycle::What::thumb;
    c.of_item = true;
    c.poster = poster_cache_path(st.cache_dir, asked.poster->id);
    c.thumb = std::move(*asked.poster);
    return c;
  }

  std::optional<PrepJob> queued = std::move(asked.job);
  if (!queued) queued = from_loop_queue(st);
  const bool extras = st.conf.all && (!st.thumbs_at || now - *st.thumbs_at >= kThumbHold);
  Pass pass = library_pass(st, extras, queued ? &*queued : nullptr);

  std::uint64_t waiting = pass.waiting;
  if (queued) {
    c.job = std::move(*queued);
    if (pass.counted_queued) drop(waiting);
  } else if (pass.best) {
    const auto longs = std::ranges::count_if(st.prep_running, [](const auto& r) { return long_kind(r.kind); });
    if (long_kind(pass.kind) && st.cache_bytes >= st.conf.cache_limit) {
      // The whole library stops at the limit; what is asked for by the page still runs.
      Conf next = st.conf;
      next.all = false;
      // A save that fails is logged; the stop holds for this run all the same.
      if (!save_footage_conf(st, std::move(next))) st.conf.all = false;
      st.full = true;
      log::line("footage: «Подготовить всю библиотеку» — кэш полон, остановлено");
      pass.best = nullptr;
    } else if ((long_kind(pass.kind) && std::size_t(longs) >= kLongJobsAtOnce) ||
               std::size_t(std::ranges::count_if(st.prep_running, [](const auto& r) { return !r.asked; })) >=
                   kJobsAtOnce - 1) {
      // The next extra waits for the one being made; and one place stays free for what the page
      // asks for.
      pass.best = nullptr;
    } else {
      c.job = PrepJob{pass.best->id, pass.best->path, pass.kind};
      drop(waiting);
    }
  }
  if (!queued && !pass.best) {
    if (!st.prep_running.empty()) {
      c.what = Cycle::What::wait;
      return c;
    }
    c.stretch_ended = st.prep_total != 0;
    st.prep_current.clear();
    st.prep_done = 0;
    st.prep_total = 0;
    return c;
  }
  c.what = Cycle::What::job;
  const FootItem* it = st.items.find(c.job.id);
  st.prep_running.push_back({c.job.id, it ? it->name : std::string(), c.job.kind, queued.has_value()});
  st.prep_current = st.prep_running.back().name;
  // Each running job is counted once, whichever source gave it.
  st.prep_total = waiting + st.prep_done + st.prep_running.size();
  st.busy_keys.insert(c.job.id);
  return c;
}

std::vector<FootItem> finish_job(FootState& st, const PrepJob& job, const JobResult& r, Failure failure) {
  st.busy_keys.erase(job.id);
  auto& run = st.prep_running;
  if (auto at = std::ranges::find_if(run, [&](const auto& x) { return x.id == job.id && x.kind == job.kind; });
      at != run.end())
    run.erase(at);
  // The page names a job that still runs; the last one's name stays until the worker is idle.
  if (!run.empty()) st.prep_current = run.back().name;
  st.prep_done += 1;
  std::vector<FootItem> changed;
  const bool real = !r && failure == Failure::real;
  if (real) {
    log::line(fmt::format("footage: {} {} — {}", kind_cmd(job.kind), job.path, r.error()));
    if (job.kind != PreviewKind::basic) st.failed_kinds.insert({job.id, job.kind});
  }
  if (r || real) {
    if (FootItem* it = st.items.find_mut(job.id)) {
      if (!r) {
        if (job.kind == PreviewKind::basic) it->err = r.error();
      } else {
        switch (job.kind) {
          case PreviewKind::basic: apply_media_info(*it, *r); break;
          case PreviewKind::scrub: parse_scrub(*it, *r); break;
          case PreviewKind::view: apply_view_reply(*it, *r); break;
          case PreviewKind::loop: it->loop = loop_of_reply(*r); break;
        }
        st.cache_bytes += item_cache_bytes(*it, job.kind);
      }
      changed.push_back(*it);
    }
    st.index_dirty = true;
  }
  if (!st.conf.all) {
    auto evicted = enforce_cache_limit(st, {job.id});
    changed.insert(changed.end(), evicted.begin(), evicted.end());
  }
  return changed;
}

namespace {

// "exited" once per job is forgiven (see Failure). Jobs end on threads of their own.
std::mutex g_exited_mu;
std::set<std::pair<std::string, PreviewKind>> g_exited_once;

bool exited_first_time(const std::string& id, PreviewKind kind) {
  std::lock_guard lk(g_exited_mu);
  return g_exited_once.insert({id, kind}).second;
}
void exited_forget(const std::string& id, PreviewKind kind) {
  std::lock_guard lk(g_exited_mu);
  g_exited_once.erase({id, kind});
}

// The counters go to the page in the order they were read: a job's end, the next start and the
// idle cycle's zeros are read and sent under this lock (taken before the footage lock).
std::mutex g_publish_mu;
// A job ended in a transient failure: the worker pauses before its next cycle.
std::atomic<bool> g_paused{false};

Failure classify(const std::string& e, const std::string& id, PreviewKind kind) {
  if (e == "not_installed" || e.starts_with("spawn: ")) return Failure::transient;
  if (e != "exited") return Failure::real;
  if (engine::modules_changing().load()) return Failure::transient;
  return exited_first_time(id, kind) ? Failure::transient : Failure::real;
}

json::object request_of(std::string_view cmd, const std::string& path, const std::string& key, const fs::path& cache) {
  return json::object{{"cmd", cmd}, {"path", path}, {"key", key}, {"out", cache.string()}};
}

// The request of a job, or "cloud" without one for a file that cannot be read now; a request
// that fails for a file gone meanwhile (deleted while it was made) is "cloud" too.
JobResult request_file(std::string_view cmd, const std::string& path, const std::string& key, const fs::path& cache,
                       std::chrono::seconds timeout) {
  if (unreadable(path)) return std::unexpected(std::string("cloud"));
  JobResult r = preview_request(request_of(cmd, path, key, cache), key, timeout);
  if (!r && unreadable(path)) return std::unexpected(std::string("cloud"));
  return r;
}

// One prepared job: the request, then the result written and sent.
void run_job(const PrepJob& job, const fs::path& cache) {
  JobResult r = request_file(kind_cmd(job.kind), job.path, job.id, cache, kind_timeout(job.kind));
  Failure f = r ? Failure::real : classify(r.error(), job.id, job.kind);
  if (r) exited_forget(job.id, job.kind);
  {
    std::lock_guard order(g_publish_mu);
    std::vector<FootItem> changed;
    json::value snap;
    {
      Guard g;
      changed = finish_job(*g, job, r, f);
      snap = snapshot_footage_state(*g);
    }
    emit_footage_items(std::move(changed));
    emit_footage_state(snap);
  }
  if (!r && f == Failure::transient) g_paused = true;
}

// A thumb job; `of_item`: the poster of a library item made ahead of its preparation, which the
// page hears of through the item alone (a failure is left to the preparation that follows).
// `cancels`: footage_thumbs_cancel calls when it was taken; a thumb cancelled before its request
// goes out is dropped without an answer.
void run_thumb(const ThumbJob& j, const std::string& poster, const fs::path& cache, bool of_item,
               std::uint64_t cancels) {
  {
    Guard g;
    if (!of_item && g->thumbs_cancelled != cancels) {
      g->thumbs_current.erase(j.id);
      return;
    }
  }
  const std::uint64_t old_size = cached_file_size(poster);
  JobResult r = request_file("thumb", j.path, j.id, cache, kThumbTimeout);
  std::string made, err;
  if (r) {
    const json::value* p = r->if_contains("poster");
    if (p && p->is_string()) made = std::string(p->get_string());
    else err = "error";
  } else {
    err = r.error();
  }
  // A thumb ended by another request's time-out goes back to the front, once, unless the page
  // has cancelled its thumbs since.
  bool again = !of_item && !r && err == "exited" && !engine::modules_changing().load() &&
               exited_first_time(j.id, PreviewKind::basic);
  std::vector<FootItem> changed;
  {
    Guard g;
    g->thumbs_current.erase(j.id);
    again = again && g->thumbs_cancelled == cancels;
    if (again) {
      g->thumb_queue.push_front(j);
      return;
    }
    if (!made.empty()) {
      const std::uint64_t size = cached_file_size(made);
      g->cache_bytes = g->cache_bytes < old_size ? size : g->cache_bytes - old_size + size;
      if (FootItem* it = g->items.find_mut(j.id); it && it->poster.empty()) {
        it->poster = made;
        g->index_dirty = true;
        changed.push_back(*it);
      }
    }
  }
  if (of_item) return emit_footage_items(std::move(changed));
  if (!err.empty() && err != "cloud") log::line(fmt::format("footage: thumb {} — {}", j.path, err));
  exited_forget(j.id, PreviewKind::basic);
  double dur = 0;
  if (r)
    if (const json::value* d = r->if_contains("dur"); d && d->is_number()) dur = d->to_number<double>();
  json::object ev = thumb_event(j, made, err);
  ev["dur"] = dur;
  emit_event(events::kFootageThumb, ev);
  emit_footage_items(std::move(changed));
}

// The threads that run the jobs, as many as run at once, started with the worker: a job the
// worker takes goes to the service at once, never behind other work of the program. Each job's
// end frees its place for the next one; a job that throws is logged and counted as ended.
class JobThreads {
 public:
  void start() {
    for (std::size_t i = 0; i < kJobsAtOnce; ++i) std::thread([this] { serve(); }).detach();
  }
  void run(std::function<void()> fn) {
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !jobs_.empty(); });
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        fn();
      } catch (const std::exception& e) {
        log::line(fmt::format("footage: подготовка превью — сбой: {}", e.what()));
      }
      job_ended();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};
// Never destroyed: its threads wait on it while the process ends.
JobThreads& g_jobs = *new JobThreads;

void cycle() {
  while (engine::modules_changing().load()) {
    stop_preview_service();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!locate_preview_service()) {
    wait_for_wake(std::chrono::seconds(15));
    return;
  }
  if (g_paused.exchange(false)) {
    // After a transient failure: a kick (an ask, also one that came while the jobs ran) or 30 s;
    // the ends of jobs do not count.
    wait_for_wake(std::chrono::seconds(30), /*asks_only=*/true);
    return;
  }
  Cycle c;
  fs::path cache;
  {
    std::lock_guard order(g_publish_mu);
    std::optional<json::value> snap;
    {
      Guard g;
      c = choose_work(*g, Clock::now());
      cache = g->cache_dir;
      if (c.what == Cycle::What::job || c.stretch_ended) snap = snapshot_footage_state(*g);
    }
    for (const auto& ev : c.answered) emit_event(events::kFootageThumb, ev);
    if (snap) emit_footage_state(*snap);
  }
  switch (c.what) {
    case Cycle::What::thumb:
      g_jobs.run([t = std::move(c.thumb), p = std::move(c.poster), cache, item = c.of_item, n = c.cancels] {
        run_thumb(t, p, cache, item, n);
      });
      return;
    case Cycle::What::job: g_jobs.run([j = std::move(c.job), cache] { run_job(j, cache); }); return;
    case Cycle::What::wait:
    case Cycle::What::idle: wait_for_wake(std::chrono::seconds(30)); return;
  }
}

void worker_main() {
  for (;;) {
    // No failure ends the worker: a cycle that throws is logged and the next one starts.
    try {
      cycle();
    } catch (const std::exception& e) {
      log::line(fmt::format("footage: подготовка превью — сбой: {}", e.what()));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

}  // namespace

void start_preparation_worker() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_jobs.start();
    std::thread(worker_main).detach();
  });
}

}  // namespace tw::footage
