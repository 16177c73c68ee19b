/*
 * Prepares a stock clip for preview: puts the video in the cache's "stock" folder, adds what the
 * preview service says of it and records the item in the shared footage state. prepare_stock_clip
 * lets one run per id go on at a time and gives its result to the callers that come meanwhile.
 * prepare_once does the work, and takes the Guard only for short steps, not during the download or
 * the preview requests. Files and records go by stock_cache_key, not by the bare id.
 */
#include "footage/stock/prep.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "footage/media/cache_limit.h"
#include "footage/media/queue.h"
#include "footage/media/records.h"
#include "footage/media/service.h"
#include "footage/state.h"
#include "footage/stock/route.h"
#include "platform/files.h"
#include "platform/openssl_api.h"

#include <fmt/format.h>

#include <future>
#include <map>
#include <mutex>

namespace tw::footage {

namespace {

using Result = std::expected<FootItem, std::string>;

// The runs going on, by id; its own lock, never held with another.
std::mutex g_runs_mu;
// An entry lasts only as long as its run, so a failure is not remembered: the next call tries
// again.
std::map<std::string, std::shared_future<Result>> g_runs;

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Holds the key busy (eviction leaves its files alone) for the life of the run.
class BusyKey {
 public:
  explicit BusyKey(std::string key) : key_(std::move(key)) {
    Guard g;
    g->busy_keys.insert(key_);
  }
  ~BusyKey() {
    Guard g;
    g->busy_keys.erase(key_);
  }
  BusyKey(const BusyKey&) = delete;
  BusyKey& operator=(const BusyKey&) = delete;

 private:
  std::string key_;
};

FootItem bare_item(const std::string& id, const fs::path& mp4, const platform::FileStat& st) {
  FootItem it;
  it.id = id;
  it.path = paths::string_from_lossy(mp4);
  it.name = id;
  it.ext = "mp4";
  it.size = st.size;
  // Nanoseconds to whole seconds: 2'900'000'000 gives 2. A time at or before the epoch gives 0.
  it.mtime = st.mtime_ns > 0 ? static_cast<std::uint64_t>(st.mtime_ns / 1'000'000'000) : 0;
  it.play_original = true;
  return it;
}

// The preview service's facts and scrub sheet in the item, with what they add to the cache.
void describe(FootItem& it, const std::string& key, const fs::path& cache) {
  // Without the service the item stays bare, with no error set.
  if (!locate_preview_service()) return;
  auto request = [&](PreviewKind kind) {
    return preview_request(json::object{{"cmd", kind_cmd(kind)}, {"path", it.path}, {"key", key}, {"out", cache.string()}},
                           it.id, kind_timeout(kind));
  };
  auto basic = request(PreviewKind::basic);
  if (!basic) {
    log::line(fmt::format("footage: сток {} — {}", it.id, basic.error()));
    // The failure goes into the item, not the result: the clip is still recorded and returned,
    // without media facts.
    it.err = basic.error();
    return;
  }
  apply_media_info(it, *basic);
  // A failed scrub request is passed over; the basic facts stay.
  if (auto scrub = request(PreviewKind::scrub)) parse_scrub(it, *scrub);
  const std::uint64_t added = item_cache_bytes(it, PreviewKind::basic) + item_cache_bytes(it, PreviewKind::scrub);
  Guard g;
  g->cache_bytes += added;
}

Result prepare_once(const std::string& id, const std::string& url) {
  const std::string key = stock_cache_key(id);
  fs::path cache;
  {
    Guard g;
    if (auto it = g->stock_items.find(key); it != g->stock_items.end()) {
      std::error_code ec;
      // A record counts only while its file is still there; otherwise the clip is prepared anew.
      if (!it->second.path.empty() && fs::exists(fs::path(it->second.path), ec)) {
        FootItem copy = it->second;
        copy.id = id;
        return copy;
      }
    }
    cache = g->cache_dir;
  }
  const fs::path dir = cache / "stock";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(error_text(ec));
  // Taken before the download and kept to the end, so eviction cannot remove the files while they
  // are being written or described.
  BusyKey busy(key);
  const fs::path mp4 = dir / (key + ".mp4"), part = dir / (key + ".part");
  // The video gets this name only by the rename after a finished fetch, so a file found here is
  // taken as whole and adds nothing to cache_bytes.
  if (!platform::stat_path(mp4, true)) {
    // A preparation always downloads from the first byte.
    fs::remove(part, ec);
    auto got = fetch_stock_by_route(url, part, {});
    if (!got) return std::unexpected(got.error().message);
    fs::rename(part, mp4, ec);
    if (ec) return std::unexpected(error_text(ec));
    Guard g;
    g->cache_bytes += *got;
  }
  auto st = platform::stat_path(mp4, true);
  if (!st) return std::unexpected(error_text(st.error()));
  FootItem item = bare_item(id, mp4, *st);
  describe(item, key, cache);

  std::vector<FootItem> evicted;
  {
    Guard g;
    g->stock_items[key] = item;
    touch_cache_key(*g, key);
    // The new clip's own key is passed along to keep it out of this eviction. The events go out
    // below, once the Guard is released.
    evicted = enforce_cache_limit(*g, {key});
  }
  emit_footage_items(std::move(evicted));
  publish_footage_state();
  return item;
}

}  // namespace

// An id of letters, digits and "-" is its own key. Otherwise "_" becomes "-" and the first 4 bytes
// of the id's SHA-256 follow as 8 hex digits, so "a_b" becomes "a-b-" and the digits, and does not
// share the files of "a-b".
std::string stock_cache_key(const std::string& id) {
  bool plain = !id.empty();
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) plain = false;
  if (plain) return id;
  std::string key;
  for (char c : id) key += c == '_' ? '-' : c;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), d);
  return key + "-" + text::hex(std::span(d, 4));
}

std::expected<FootItem, std::string> prepare_stock_clip(const std::string& id, const std::string& url) {
  std::promise<Result> mine;
  std::shared_future<Result> shared;
  bool first = false;
  {
    std::lock_guard lk(g_runs_mu);
    if (auto it = g_runs.find(id); it != g_runs.end()) {
      shared = it->second;
    } else {
      shared = mine.get_future().share();
      g_runs.emplace(id, shared);
      first = true;
    }
  }
  // Waits outside the lock for the first caller's run, and gets the result for that caller's link.
  if (!first) return shared.get();
  // The run's entry goes whatever way it ends.
  struct Leave {
    const std::string& id;
    ~Leave() {
      std::lock_guard lk(g_runs_mu);
      g_runs.erase(id);
    }
  } leave{id};
  Result r = prepare_once(id, url);
  // Wakes the waiting callers before leave removes the entry. If prepare_once throws, the entry
  // goes first, then the destroyed promise ends their wait with a broken_promise error.
  mine.set_value(r);
  return r;
}

}  // namespace tw::footage
