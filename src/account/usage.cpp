/*
 * Collects usage events in memory and posts them as JSON batches. An event passes log_usage's name
 * check, enters the queue through enqueue_usage_event, and leaves when flush_analytics takes the
 * whole queue out under its lock and sends without it. Events that were not delivered return to
 * the front, ahead of later arrivals. Flushes set off by the queue's length run on one lasting
 * thread, and g_flush_running admits one of them at a time. The view name and the last-activity
 * time are kept beside the queue for other code to read.
 */
#include "account/usage.h"

#include "account/records.h"
#include "account/token.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/vendor.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tw::account {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct UsageEvent {
  std::string event;
  std::string payload;
  // Steady time, so setting the wall clock does not change an event's age; batch_body turns it
  // into seconds waited.
  Clock::time_point queued_at;
};

// The queue, and apart from it the view text: never held together.
std::mutex g_queue_mu;
// Oldest at the front: trimming drops from there, new events join at the back.
std::deque<UsageEvent> g_queue;
std::mutex g_view_mu;
std::string g_view;

// Set by enqueue_usage_event, cleared by flusher_loop after its flush or by start_threshold_flush
// when no thread could start. Flushes called directly do not touch it.
std::atomic<bool> g_flush_running{false};
// Unix seconds; 0 means no failure yet, which lies far enough back to pass the pause test.
std::atomic<std::int64_t> g_last_failure{0};
std::atomic<bool> g_quit_done{false};
std::atomic<std::int64_t> g_last_activity{0};
// The last outcome logged per slot: 0 none yet, 1 no answer, else the status.
std::array<std::atomic<long>, 3> g_stat_codes{};

bool name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// At most `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  // U8_FWD_1 moves i past one whole code point, so the cut never splits a character: 255 two-byte
  // letters keep 510 bytes.
  std::int32_t i = 0, len = static_cast<std::int32_t>(s.size());
  for (std::size_t k = 0; k < n && i < len; ++k) U8_FWD_1(s.data(), i, len);
  return std::string(s.substr(0, static_cast<std::size_t>(i)));
}

// As the program last read or wrote the setting: every event asks.
bool telemetry_on() { return kept_config()->telemetry_enabled; }

// Keeps the newest `keep` events.
void cut_to_newest(std::deque<UsageEvent>& q, std::size_t keep) {
  while (q.size() > keep) q.pop_front();
}

// Covers events[from, to) and copies their strings, so the caller can still requeue them when the
// send fails.
std::string batch_body(const std::vector<UsageEvent>& events, std::size_t from, std::size_t to,
                       const std::string& token, const std::string& hwid) {
  AnalyticsBody b{.hwid = hwid, .version = kAppVersion, .os = kTelemetryOs, .dev = false,
                  .session = http::session_id(), .token = token, .events = {}};
  const auto now = Clock::now();
  b.events.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    // Whole seconds, rounded down: 2.9 s of waiting is sent as 2. The clamp keeps a negative from
    // becoming a huge unsigned number.
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - events[i].queued_at).count();
    b.events.push_back({events[i].event, events[i].payload, static_cast<std::uint64_t>(std::max<std::int64_t>(waited, 0))});
  }
  return json::to_text(b);
}

// The threshold's flushes run on one thread for the life of the process, started by the first,
// with one client for all of them (and so one kept connection), woken when one is due.
struct Flusher {
  std::mutex mu;
  std::condition_variable cv;
  bool due = false;
  bool started = false;
};

[[noreturn]] void flusher_loop(Flusher& f) {
  const http::Client client = client_of(5s, 15s);
  for (;;) {
    {
      std::unique_lock lk(f.mu);
      // The predicate matters: if `due` was set before this thread began to wait, the notification
      // is gone but the flag is still seen.
      f.cv.wait(lk, [&] { return f.due; });
      f.due = false;
    }
    flush_analytics(client, std::nullopt);
    // Cleared after `due` and after the flush; the next caller sets `due` only once it has found
    // this flag false, so its request cannot be wiped out here.
    g_flush_running.store(false);
  }
}

// Expects g_flush_running already set by the caller and leaves it set on success, for the loop to
// clear.
void start_threshold_flush() {
  static Flusher* f = new Flusher;  // never destroyed: its thread runs until the process ends
  {
    std::lock_guard lk(f->mu);
    f->due = true;
    if (!f->started) {
      try {
        std::thread([] { flusher_loop(*f); }).detach();
        f->started = true;
      } catch (const std::system_error& e) {
        // No flush now; the ping loop's flush sends the events, and a later threshold tries again.
        f->due = false;
        // Left set, this flag would make every later enqueue_usage_event return before starting a
        // flush.
        g_flush_running.store(false);
        log::line(std::string("account: the usage flusher could not be started: ") + e.what());
        return;
      }
    }
  }
  f->cv.notify_one();
}

}  // namespace

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

void log_usage(std::string_view event, std::optional<std::string_view> payload) {
  std::string name = paths::lower_full(text::trim_white_space(event));
  // Counts bytes, which equal characters for any name that also passes name_char.
  if (name.size() < 2 || name.size() > 40) return;
  for (char c : name)
    if (!name_char(c)) return;
  std::string_view p = payload.value_or(std::string_view());
  if (name == "view_open") {
    std::string view;
    for (char c : p) {
      // Unlike the event name, the view is filtered and not rejected: "sfx-panel 2" becomes
      // "sfxpanel2". A missing payload gives an empty view.
      if (view.size() == 20) break;
      if (name_char(c)) view += c;
    }
    std::lock_guard lk(g_view_mu);
    g_view = std::move(view);
  }
  enqueue_usage_event(name, p);
}

void enqueue_usage_event(std::string_view event, std::string_view payload) {
  if (!telemetry_on()) return;
  std::size_t n;
  {
    std::lock_guard lk(g_queue_mu);
    g_queue.push_back({std::string(event), first_chars(payload, kMaxPayloadChars), Clock::now()});
    n = g_queue.size();
  }
  if (n < kFlushThreshold) return;
  // After a failure at 1000, an event at 1059 starts nothing and one at 1060 may.
  std::int64_t since = unix_now() - g_last_failure.load();
  if (since < kFailurePauseSeconds) return;
  // Tested last, so no earlier return leaves the flag set; of several threads arriving together,
  // one gets through.
  if (g_flush_running.exchange(true)) return;
  start_threshold_flush();
}

void flush_analytics(const http::Client& client, std::optional<std::size_t> batch_limit) {
  std::vector<UsageEvent> taken;
  {
    std::lock_guard lk(g_queue_mu);
    // Taking everything in one locked step gives two simultaneous flushes separate events, and
    // lets new ones queue up during the requests.
    taken.assign(std::make_move_iterator(g_queue.begin()), std::make_move_iterator(g_queue.end()));
    g_queue.clear();
  }
  if (taken.empty()) return;
  const std::string token = kept_auth_token();
  const std::string hwid = computer_id();
  std::vector<UsageEvent> unsent;
  bool failed = false;
  // With 250 events the batches are 0-99, 100-199 and 200-249. If the second gets a 503, the third
  // is not tried and 150 events go back. A batch_limit of 1 also returns 150, but without
  // recording a failure.
  for (std::size_t from = 0, batch = 0; from < taken.size(); from += kBatchEvents, ++batch) {
    std::size_t to = std::min(taken.size(), from + kBatchEvents);
    bool send = !failed && (!batch_limit || batch < *batch_limit);
    if (send) {
      Outcome o = post_json(client, vendor::kAnalyticsPath, batch_body(taken, from, to, token, hwid));
      // A 4xx counts as delivered, so a batch the server refuses is not sent over and over; a 3xx,
      // a 5xx or no answer keeps the events.
      bool delivered = o && ((*o >= 200 && *o < 300) || (*o >= 400 && *o < 500));
      log_stat_line("события", o);
      if (delivered) continue;
      failed = true;
      g_last_failure.store(unix_now());
    }
    for (std::size_t i = from; i < to; ++i) unsent.push_back(std::move(taken[i]));
  }
  if (unsent.empty()) return;
  std::lock_guard lk(g_queue_mu);
  // The unsent ones go before those that came meanwhile, so the order of arrival holds.
  g_queue.insert(g_queue.begin(), std::make_move_iterator(unsent.begin()), std::make_move_iterator(unsent.end()));
  // Trimming after the insert costs the oldest unsent events: 450 returned plus 80 new make 530,
  // and the first 30 are dropped.
  cut_to_newest(g_queue, kKeptAfterFailure);
}

void track_app_quit(const std::function<void()>& end_download_child) {
  if (end_download_child) end_download_child();
  // Checked before telemetry, so the first call uses up the quit step even when telemetry is off.
  if (g_quit_done.exchange(true)) return;
  if (!telemetry_on()) return;
  {
    std::lock_guard lk(g_queue_mu);
    // Pushed directly, not through enqueue_usage_event, so that quitting does not wake the flusher
    // thread.
    g_queue.push_back({"app_quit", "", Clock::now()});
    // With at most 100 left and "app_quit" the newest, the single batch allowed below has room for
    // it.
    cut_to_newest(g_queue, kKeptAtQuit);
  }
  flush_analytics(client_of(1500ms, 3s), 1);
}

void drop_queued_events() {
  std::lock_guard lk(g_queue_mu);
  g_queue.clear();
}

void log_stat_line(std::string_view label, Outcome outcome) {
  std::size_t slot = label == "ping" ? 0 : label == "события" ? 1 : 2;
  // 1 can stand for "no answer" because HTTP statuses have three digits.
  long code = outcome ? *outcome : 1;
  // Swaps and compares in one step, so the outcomes 200, 200, 503 write two lines, even from
  // several threads.
  if (g_stat_codes[slot].exchange(code) == code) return;
  log::line(fmt::format("статистика: {} → {}", label, code == 1 ? std::string("нет связи") : std::to_string(code)));
}

std::string current_view() {
  std::lock_guard lk(g_view_mu);
  return g_view;
}

void usage_touch() { g_last_activity.store(unix_now()); }

bool active_at(std::int64_t now_unix) {
  std::int64_t last = g_last_activity.load();
  if (last == 0) return false;
  // A touch at 1000 still counts at 1060 and no longer at 1061.
  return std::max<std::int64_t>(now_unix - last, 0) < 61;
}

std::size_t queued_count() {
  std::lock_guard lk(g_queue_mu);
  return g_queue.size();
}

std::vector<std::string> queued_names() {
  std::lock_guard lk(g_queue_mu);
  std::vector<std::string> out;
  for (const auto& e : g_queue) out.push_back(e.event);
  return out;
}

bool threshold_flush_running() { return g_flush_running.load(); }

// Takes the two locks one after the other, and leaves g_flush_running to the flush that owns it.
void reset_usage_for_tests() {
  {
    std::lock_guard lk(g_queue_mu);
    g_queue.clear();
  }
  {
    std::lock_guard lk(g_view_mu);
    g_view.clear();
  }
  g_last_failure.store(0);
  g_quit_done.store(false);
  g_last_activity.store(0);
  for (auto& c : g_stat_codes) c.store(0);
}

}  // namespace tw::account
