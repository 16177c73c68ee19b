#include "linkdl/preview.h"

#include "core/http.h"
#include "core/log.h"
#include "core/loopback.h"
#include "core/tasks.h"
#include "linkdl/links.h"
#include "linkdl/probe_cache.h"
#include "platform/openssl_api.h"
#include "platform/platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <strings.h>

namespace tw::linkdl {

namespace {

using namespace std::chrono_literals;
using Failure = std::unexpected<LdFailure>;
using Clock = std::chrono::steady_clock;

// ---- the format ----

std::uint32_t short_side(const LdFormat& f) { return f.width == 0 ? f.height : std::min(f.height, f.width); }

std::int64_t rate_key(double tbr) {
  const double v = tbr * 10;
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

bool begins_with4(const std::string& codec, std::string_view prefix) {
  return codec.size() >= 4 && codec.starts_with(prefix);
}

// ---- the route's state ----

struct PreviewEntry {
  std::string url;
  http::Headers headers;
  std::string page_url;
};

struct ServerCell {
  std::mutex mu;
  std::string token;   // set once, with the origin, at the first preview of the run
  std::string origin;  // the page server's http://127.0.0.1:PORT
};
ServerCell& server_cell() {
  static auto* c = new ServerCell;
  return *c;
}

struct Table {
  std::mutex mu;
  std::map<std::string, PreviewEntry, std::less<>> entries;
};
Table& table() {
  static auto* t = new Table;
  return *t;
}

struct Reprobes {
  std::mutex mu;
  std::map<std::string, Clock::time_point, std::less<>> at;
};
Reprobes& reprobes() {
  static auto* r = new Reprobes;
  return *r;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// SHA-256 over 32 random bytes, the time in nanoseconds (16 bytes) and the process id (4
// bytes), all little-endian; the first 16 bytes of the digest in hexadecimal.
std::optional<std::string> make_preview_token() {
  unsigned char in[32 + 16 + 4] = {};
  if (!platform::random_bytes(in, 32)) return std::nullopt;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t ns = since.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) : 0;
  for (int i = 0; i < 8; ++i) in[32 + i] = static_cast<unsigned char>(ns >> (8 * i));
  const std::uint32_t pid = platform::self_pid();
  for (int i = 0; i < 4; ++i) in[48 + i] = static_cast<unsigned char>(pid >> (8 * i));
  unsigned char digest[32];
  SHA256(in, sizeof in, digest);
  return hex(digest, 16);
}

void register_preview(const std::string& key, const LdFormat& f, const std::string& link) {
  PreviewEntry e{f.url, preview_headers(f.http_headers), link};
  Table& t = table();
  std::lock_guard g(t.mu);
  t.entries.insert_or_assign(key, std::move(e));
}

std::optional<PreviewEntry> find_entry(std::string_view key) {
  Table& t = table();
  std::lock_guard g(t.mu);
  auto it = t.entries.find(key);
  if (it == t.entries.end()) return std::nullopt;
  return it->second;
}

// ---- one request ----

constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kNotAllowed = "405 Method Not Allowed";
constexpr std::string_view kBadGateway = "502 Bad Gateway";
constexpr std::size_t kBatch = 512 * 1024;  // bytes gathered before a write starts …
constexpr auto kBatchTime = 10ms;           // … or the time the first of them may wait
constexpr std::size_t kPiece = 2 * 1024 * 1024;  // what may wait behind the piece being written
constexpr auto kWriteWait = 130s;           // longer than the page server's limit for one write

void send_status_reply(const std::shared_ptr<page_routes::Reply>& out, std::string_view status) {
  out->write(fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status),
             [out](bool) { out->finish(); });
}

bool head_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

std::string relay_head(const http::Response& up) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", up.status, loopback::reason_phrase(static_cast<unsigned>(up.status)));
  for (const char* name : {"content-type", "content-length", "content-range"})
    if (auto v = up.header(name); v && head_value_ok(*v)) head += fmt::format("{}: {}\r\n", name, *v);
  if (!up.header("content-type")) head += "Content-Type: video/mp4\r\n";
  head += "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head;
}

// Hands the upstream's bytes to the connection: one piece is written while the next gathers
// (a write starts once a batch has come or its first bytes have waited 10 ms, so a fast upstream
// is not relayed in many small writes); the transfer waits while a whole piece is already
// waiting.
class Pump : public std::enable_shared_from_this<Pump> {
 public:
  explicit Pump(std::shared_ptr<page_routes::Reply> out) : out_(std::move(out)) {}

  // Asked by the transfer while it runs: whether to go on, and a late batch sent.
  bool alive() {
    std::lock_guard lk(mu_);
    if (!writing_ && !pending_.empty() && !failed_ && Clock::now() - since_ >= kBatchTime) start_locked();
    return !failed_ && out_->open();
  }

  bool put(std::string_view bytes) {
    std::unique_lock lk(mu_);
    if (failed_) return false;
    if (pending_.empty()) since_ = Clock::now();
    pending_.append(bytes);
    if (!writing_) {
      if (pending_.size() >= kBatch || Clock::now() - since_ >= kBatchTime) start_locked();
    } else if (pending_.size() >= kPiece &&
               !cv_.wait_for(lk, kWriteWait, [&] { return failed_ || pending_.size() < kPiece; })) {
      failed_ = true;
    }
    return !failed_;
  }

  // Ends the transfer where it is: what waits is dropped, a wait for the player is woken, and
  // the transfer stops at its next bytes or its next look at alive().
  void give_way() {
    std::lock_guard lk(mu_);
    failed_ = true;
    pending_.clear();
    cv_.notify_all();
  }

  // Waits until everything put has been written (or the connection has failed).
  void drain() {
    std::unique_lock lk(mu_);
    draining_ = true;
    if (!writing_ && !pending_.empty() && !failed_) start_locked();
    if (!cv_.wait_for(lk, kWriteWait, [&] { return failed_ || (!writing_ && pending_.empty()); })) failed_ = true;
  }

 private:
  void start_locked() {
    writing_ = true;
    std::string piece;
    piece.swap(pending_);
    pending_.reserve(kBatch + kBatch / 2);
    out_->write(std::move(piece), [me = shared_from_this()](bool ok) { me->written(ok); });
  }

  void written(bool ok) {
    std::lock_guard lk(mu_);
    writing_ = false;
    if (!ok) {
      failed_ = true;
      pending_.clear();
    } else if (!failed_ && (pending_.size() >= kBatch || (draining_ && !pending_.empty()))) {
      start_locked();
    }
    cv_.notify_all();
  }

  std::shared_ptr<page_routes::Reply> out_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  Clock::time_point since_;  // when the first byte of pending_ came
  bool writing_ = false;
  bool draining_ = false;  // the transfer has ended: what is left goes out at once
  bool failed_ = false;
};

// The upstream transfers of the relay: at most kRelaySlots at once, and at most kPerSite of them
// for one site (the host of the format's address), so a site that sends nothing, or players that
// stop reading one site's bodies, cannot hold the relay. A new request never waits for a slot:
// when its site's share or the relay is full, the oldest transfer of that site (else the oldest
// of all) gives way. Its connection closes, and its player asks again from where it stopped, with
// a range, as players do.
constexpr std::size_t kRelaySlots = 16;
constexpr std::size_t kPerSite = 4;

// Threads for the transfers that hold slots and for those still giving way (a stalled one
// notices within about a second).
tasks::Pool& relay_pool() {
  static auto* p = new tasks::Pool(2 * kRelaySlots, 10s, 2 * kRelaySlots);
  return *p;
}

class RelaySlots {
 public:
  // A slot for a transfer of `site`, made free first when it must be; the number to give back.
  std::uint64_t take(const std::string& site, std::shared_ptr<Pump> pump) {
    std::shared_ptr<Pump> leaving;
    std::uint64_t id = 0;
    {
      std::lock_guard lk(mu_);
      auto oldest_of_site = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.site == site; });
      const auto of_site = static_cast<std::size_t>(
          std::count_if(held_.begin(), held_.end(), [&](const Held& h) { return h.site == site; }));
      if (of_site >= kPerSite || held_.size() >= kRelaySlots) {
        auto victim = oldest_of_site != held_.end() ? oldest_of_site : held_.begin();
        leaving = std::move(victim->pump);
        held_.erase(victim);
      }
      id = ++next_;
      held_.push_back(Held{id, site, std::move(pump)});
    }
    if (leaving) leaving->give_way();
    return id;
  }

  void give_back(std::uint64_t id) {
    std::lock_guard lk(mu_);
    std::erase_if(held_, [&](const Held& h) { return h.id == id; });
  }

 private:
  struct Held {
    std::uint64_t id;
    std::string site;
    std::shared_ptr<Pump> pump;
  };
  std::mutex mu_;
  std::uint64_t next_ = 0;
  std::deque<Held> held_;  // oldest first
};

RelaySlots& relay_slots() {
  static auto* r = new RelaySlots;
  return *r;
}

// After an upstream 403 or 410: a new probe of the key and its format, unless one was made in
// the last 30 s. False when the new probe gave no format.
bool reprobe(const std::string& key, const std::string& page_url) {
  Reprobes& r = reprobes();
  std::lock_guard g(r.mu);
  if (auto it = r.at.find(key); it != r.at.end() && Clock::now() - it->second < 30s) return true;
  bool ok = false;
  if (auto info = probe_again(key, page_url)) {
    if (auto choice = choose_preview_format(*info)) {
      register_preview(key, choice->format, page_url);
      ok = true;
    }
  }
  log::line(std::string("linkdl: просмотр — ссылка протухла, разбор заново: ") + (ok ? "да" : "не вышло"));
  r.at.insert_or_assign(key, Clock::now());
  return ok;
}

void relay(const std::string& key, bool head_only, const std::optional<std::string>& range,
           const std::shared_ptr<page_routes::Reply>& out, const std::shared_ptr<Pump>& pump) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto entry = find_entry(key);
    if (!entry) return send_status_reply(out, kNotFound);
    http::Request req;
    req.url = entry->url;
    req.headers = entry->headers;
    if (range) req.headers.emplace_back("Range", *range);
    req.keep_going = [pump] { return pump->alive(); };
    bool expired = false, head_sent = false;
    auto r = http::browser_http_client().stream(
        req,
        [&](const http::Response& up) {
          if ((up.status == 403 || up.status == 410) && attempt == 0) {
            expired = true;
            return false;
          }
          head_sent = true;
          return pump->put(relay_head(up)) && !head_only;
        },
        [&](std::string_view bytes) { return pump->put(bytes); });
    if (expired) {
      if (!reprobe(key, entry->page_url)) return send_status_reply(out, kBadGateway);
      continue;
    }
    if (!head_sent && !r) return send_status_reply(out, kBadGateway);
    pump->drain();
    out->finish();
    return;
  }
}

}  // namespace

// ---- the format ----

bool is_plain_mp4(const LdFormat& f) {
  const bool video_ok = f.vcodec.empty() || (f.vcodec.size() >= 4 && is_h264(f.vcodec));
  const bool plain = f.protocol.empty() || f.protocol == "http" || f.protocol == "https";
  return video_ok && f.ext == "mp4" && plain && !f.url.empty();
}

std::optional<LdFormat> pick_preview_size(const std::vector<LdFormat>& candidates) {
  const LdFormat* best = nullptr;
  for (const auto& f : candidates) {
    if (short_side(f) > 480) continue;
    if (!best || short_side(f) > short_side(*best) ||
        (short_side(f) == short_side(*best) && rate_key(f.tbr) >= rate_key(best->tbr)))
      best = &f;
  }
  if (best) return *best;
  for (const auto& f : candidates) {
    if (short_side(f) > 1080) continue;
    if (!best || short_side(f) < short_side(*best) || (short_side(f) == short_side(*best) && f.size < best->size))
      best = &f;
  }
  if (best) return *best;
  return std::nullopt;
}

std::optional<PreviewChoice> choose_preview_format(const json::value& info) {
  const auto formats = parse_formats(info);
  std::vector<LdFormat> with_sound, silent;
  for (const auto& f : formats) {
    if (!f.has_video || !is_plain_mp4(f)) continue;
    if (f.has_audio && (f.acodec.empty() || begins_with4(f.acodec, "mp4a"))) with_sound.push_back(f);
    if (!f.has_audio && !f.vcodec.empty()) silent.push_back(f);
  }
  if (auto f = pick_preview_size(with_sound)) return PreviewChoice{std::move(*f), true};
  if (auto f = pick_preview_size(silent)) return PreviewChoice{std::move(*f), false};
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> preview_headers(const json::value& http_headers) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* o = http_headers.if_object();
  if (!o) return out;
  for (const auto& m : *o) {
    const std::string name(m.key());
    if (!m.value().is_string()) continue;
    bool dropped = false;
    for (const char* skip : {"host", "range", "connection", "accept-encoding"})
      if (strcasecmp(name.c_str(), skip) == 0) dropped = true;
    if (!dropped) out.emplace_back(name, std::string(m.value().get_string()));
  }
  return out;
}

bool range_passes(std::string_view range) {
  if (range.size() < 6 || range.size() > 99 || !range.starts_with("bytes=")) return false;
  for (char c : range.substr(6))
    if (!((c >= '0' && c <= '9') || c == ',' || c == '-')) return false;
  return true;
}

// ---- the command ----

std::expected<LdPreview, LdFailure> start_link_preview(const std::string& key) {
  auto cached = read_cached_info(key);
  if (!cached) return Failure(LdFailure{"", "gone"});
  const std::string link = probed_link(*cached);
  if (link.empty()) return Failure(LdFailure{"", "gone"});
  auto info = pick_browser_cookies(key, link, std::nullopt);
  if (!info) return Failure(info.error());
  auto choice = choose_preview_format(*info);
  if (!choice) return Failure(LdFailure{"", "no_preview"});

  std::string origin, token;
  {
    ServerCell& s = server_cell();
    std::lock_guard g(s.mu);
    if (s.token.empty()) {
      std::string at = page_routes::origin();
      if (at.empty()) return Failure(LdFailure{"the page server is not running", "unknown"});
      auto made = make_preview_token();
      if (!made) return Failure(LdFailure{"no random bytes for the preview token", "unknown"});
      s.origin = std::move(at);
      s.token = std::move(*made);
      log::line("linkdl: просмотр — прокси на 127.0.0.1:" + s.origin.substr(s.origin.rfind(':') + 1));
    }
    origin = s.origin;
    token = s.token;
  }
  register_preview(key, choice->format, link);
  return LdPreview{fmt::format("{}/p/{}/{}", origin, token, key), choice->format.width, choice->format.height,
                   choice->audio};
}

void serve_preview_request(page_routes::Request rq, std::shared_ptr<page_routes::Reply> out) {
  std::string token;
  {
    ServerCell& s = server_cell();
    std::lock_guard g(s.mu);
    token = s.token;
  }
  // "/p/" + token + "/" + key, and nothing else (a query part included).
  const std::string_view target = rq.target;
  const std::size_t at = 3 + token.size() + 1;
  if (token.empty() || target.size() != at + 16 || !target.starts_with("/p/") || target[at - 1] != '/' ||
      !loopback::same_secret(target.substr(3, token.size()), token) || !is_probe_key(target.substr(at)))
    return send_status_reply(out, kNotFound);
  if (rq.method != "GET" && rq.method != "HEAD") return send_status_reply(out, kNotAllowed);
  out->trust();
  std::string key(target.substr(at));
  auto entry = find_entry(key);
  if (!entry) return send_status_reply(out, kNotFound);
  std::optional<std::string> range;
  if (rq.range && range_passes(*rq.range)) range = std::move(rq.range);
  auto parts = parse_link(entry->url);
  auto pump = std::make_shared<Pump>(out);
  const std::uint64_t slot = relay_slots().take(parts ? parts->host : std::string(), pump);
  relay_pool().spawn([key = std::move(key), head_only = rq.method == "HEAD", range = std::move(range),
                      out = std::move(out), pump = std::move(pump), slot] {
    // A player that gave up while the request waited for a thread is not relayed.
    if (out->open()) relay(key, head_only, range, out, pump);
    else out->finish();
    relay_slots().give_back(slot);
  });
}

}  // namespace tw::linkdl
