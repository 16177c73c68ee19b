#include "footage/stock/download.h"

#include "core/events.h"
#include "core/http.h"
#include "core/text.h"
#include "footage/state.h"
#include "footage/stock/urls.h"
#include "platform/safe_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <system_error>

namespace tw::footage {

namespace {

using namespace std::chrono_literals;

// A transfer that moves no byte for this long has broken off (there is no limit on the whole).
constexpr auto kStall = 60s;
constexpr std::size_t kBlock = 64 << 10;

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::optional<std::uint64_t> number(std::string_view s) {
  s = text::trim(s);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "bytes FIRST-LAST/LENGTH" or "bytes */LENGTH": the first byte and the whole length, each when
// given.
struct ContentRange {
  std::optional<std::uint64_t> first, length;
};

ContentRange content_range(std::string_view v) {
  ContentRange cr;
  v = text::trim(v);
  if (!text::starts_with_nocase(v, "bytes ")) return cr;
  v.remove_prefix(6);
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return cr;
  cr.length = number(v.substr(slash + 1));
  std::string_view span = v.substr(0, slash);
  if (auto dash = span.find('-'); dash != std::string_view::npos) cr.first = number(span.substr(0, dash));
  return cr;
}

// A Content-Type with anything but tabs and printable ASCII counts as none.
bool is_html(const std::optional<std::string>& type) {
  if (!type) return false;
  for (unsigned char c : *type)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return text::lower_ascii(*type).starts_with("text/html");
}

http::Settings road_settings(StockRoad road) {
  http::Settings s;
  s.user_agent = road == StockRoad::direct ? "Tarnwick Corvel" : http::kUserAgent;
  s.connect_timeout = road == StockRoad::direct ? 5s : 15s;
  s.idle_timeout = kStall;
  s.receive_buffer = kBlock;
  // Redirects stay on https and on the stock and vendor hosts.
  s.redirects = http::RedirectRule{.https_only = true, .hosts = stock_hosts()};
  return s;
}

StockDlError failure(std::string_view text, bool nothing) { return StockDlError{std::string(text), nothing}; }

// What one request made of the part file.
struct Attempt {
  bool restart = false;   // the part cannot be continued from its length
  bool complete = false;  // a 416 or an empty 206 that says the part is whole
  std::optional<StockDlError> fail;
  std::optional<platform::PartFile> out;
  bool filled_disk = false;  // a write found no room, or the body is not the clip: the part goes
  long status = 0;
  std::uint64_t start = 0, got = 0, total = 0;
};

// How one request ended.
struct Round {
  enum class Kind { whole, failed, restart, short_of_size } kind;
  std::uint64_t bytes = 0;  // the part's length after it
  long status = 0;          // the answer's status
  StockDlError error{};
  bool unsized = false;     // the body came without a length
};

// The most a clip of `size` bytes may come to: its size and a small margin (0: no bound).
std::uint64_t bound_of(std::uint64_t size) { return size == 0 ? 0 : size + size / 100 + kBlock; }

bool no_room(const std::error_code& ec) {
  return ec == std::errc::no_space_on_device || ec == std::errc::file_too_large || ec.value() == EDQUOT;
}

Round failed(StockDlError e) { return Round{Round::Kind::failed, 0, 0, std::move(e)}; }

// One request from `existing` on; `after_unsized`: the part is what a body without a length left
// in this call.
Round attempt(const http::Client& client, const std::string& link, const platform::Folder& dir,
              const std::string& part, std::uint64_t existing, std::uint64_t size, const StockProgress& progress,
              bool after_unsized) {
  http::Request req;
  req.url = link;
  if (existing > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", existing));
  Attempt a;
  const std::uint64_t bound = bound_of(size);
  auto on_head = [&](const http::Response& head) {
    a.status = head.status;
    if (head.status == 416 && existing > 0) {
      // Whole only when the server's length is the part's; otherwise the part is not this file.
      // A server that sent a body without a length may not know it now either: a range past
      // what it sent, answered without a length, says the part is all there is.
      auto cr = content_range(head.header("Content-Range").value_or(""));
      const bool whole = cr.length ? *cr.length == existing : after_unsized;
      (whole ? a.complete : a.restart) = true;
      return false;
    }
    if (head.status != 200 && head.status != 206) {
      a.fail = failure(fmt::format("{}{})", kStockStatus, head.status), true);
      return false;
    }
    if (is_html(head.header("Content-Type"))) {
      a.fail = failure(kStockHtml, true);
      return false;
    }
    auto len = number(head.header("Content-Length").value_or(""));
    const auto range = content_range(head.header("Content-Range").value_or(""));
    if (head.status == 206 && existing > 0 && (len == 0u || (!range.first && range.length == existing))) {
      // A range past the end that adds nothing: the part is all there is.
      a.complete = true;
      return false;
    }
    // A range that does not begin where the part ends cannot be appended to it.
    if (head.status == 206 && range.first != existing) {
      a.restart = true;
      return false;
    }
    a.start = head.status == 206 ? existing : 0;
    if (len) a.total = a.start + *len;
    // An announced length beyond the clip's is not the clip: nothing of it is taken.
    if (bound != 0 && a.total > bound) {
      a.fail = failure(kStockLarger, true);
      return false;
    }
    auto out = dir.open_part(part, head.status == 206 && existing > 0);
    if (!out) {
      a.fail = failure(system_text(out.error().value()), true);
      return false;
    }
    a.out.emplace(std::move(*out));
    a.got = a.start;
    return true;
  };
  auto on_chunk = [&](std::string_view bytes) {
    // A body that goes on past the clip's size is stopped there.
    if (bound != 0 && a.got + bytes.size() > bound) {
      a.fail = failure(kStockLarger, false);
      a.filled_disk = true;  // what it holds is not the clip
      return false;
    }
    if (auto ec = a.out->write(bytes)) {
      a.fail = failure(system_text(ec.value()), false);
      a.filled_disk = no_room(ec);
      return false;
    }
    a.got += bytes.size();
    if (progress) progress(a.got, a.total);
    return true;
  };
  auto r = client.stream(req, on_head, on_chunk);
  if (a.out) {
    if (a.filled_disk) a.out->discard();
    else if (auto ec = a.out->close(); ec && !a.fail) a.fail = failure(system_text(ec.value()), false);
  }
  if (a.complete) return Round{Round::Kind::whole, existing, a.status};
  if (a.restart) return Round{Round::Kind::restart, 0, a.status};
  if (a.fail) return failed(std::move(*a.fail));
  if (!r) {
    const http::Error& e = r.error();
    if (a.out) return failed(failure(kStockBroke, a.got == a.start));
    if (e.kind == http::Error::Kind::redirect_refused) return failed(failure(fmt::format("{}{})", kStockStatus, e.status), true));
    return failed(failure(e.status != 0 ? kStockBroke : kStockNoNet, true));
  }
  if (a.got == 0 || a.got < a.total) return failed(failure(kStockShort, a.got == a.start));
  // The page's size is the stock site's figure, not the server's: a body that ends short of it
  // is asked about once more.
  if (size != 0 && a.got < size) return Round{Round::Kind::short_of_size, a.got, a.status, {}, a.total == 0};
  return Round{Round::Kind::whole, a.got, a.status};
}

// How often a body that ends short of the page's size is continued with a range.
constexpr int kContinuations = 8;

}  // namespace

std::expected<std::uint64_t, StockDlError> download_stock_file(const std::string& link, const fs::path& part,
                                                               StockRoad road, const StockProgress& progress,
                                                               std::uint64_t size) {
  auto client = http::Client::build(road_settings(road));
  if (!client) return std::unexpected(failure(client.error(), true));
  // The part is reached through its folder, never through a link at its name.
  auto dir = platform::Folder::open(part.parent_path(), true);
  if (!dir) return std::unexpected(failure(system_text(dir.error().value()), true));
  const std::string name = part.filename().native();
  std::uint64_t existing = 0;
  if (auto st = dir->stat(name); st && st->kind == platform::EntryKind::file) existing = st->size;
  bool restarted = false;
  int continuations = 0;
  // After a body that ended short of the page's size, the length the part had then (0: none).
  std::uint64_t ended_at = 0;
  bool after_unsized = false;
  for (;;) {
    Round r = attempt(*client, link, *dir, name, existing, size, progress, after_unsized);
    switch (r.kind) {
      case Round::Kind::whole:
        return r.bytes;
      case Round::Kind::failed:
        return std::unexpected(std::move(r.error));
      case Round::Kind::restart:
        // The part is not the start of this file: it starts again from nothing, once.
        if (restarted) return std::unexpected(failure(fmt::format("{}{})", kStockStatus, r.status), true));
        restarted = true;
        if (auto emptied = dir->open_part(name, false); !emptied)
          return std::unexpected(failure(system_text(emptied.error().value()), true));
        existing = 0;
        ended_at = 0;
        after_unsized = false;
        continue;
      case Round::Kind::short_of_size:
        // A server that ignores the range sent the whole file again: what it sends is the file,
        // unless it came short of what it sent before.
        if (r.status == 200 && existing > 0) {
          if (r.bytes >= ended_at) return r.bytes;
          return std::unexpected(failure(kStockBroke, false));
        }
        // A 206 that added nothing says the part is whole.
        if (r.status == 206 && r.bytes == existing) return r.bytes;
        if (++continuations > kContinuations) return std::unexpected(failure(kStockBroke, false));
        ended_at = r.bytes;
        existing = r.bytes;
        after_unsized = r.unsized;
        continue;
    }
  }
}

StockDlProgress::StockDlProgress(std::string id, std::uint64_t size)
    : id_(std::move(id)), size_(size), last_(std::chrono::steady_clock::now() - 1s) {}

void StockDlProgress::operator()(std::uint64_t got, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < 200ms) return;
  last_ = now;
  emit_event(events::kFootageStockDl, json::object{{"id", id_}, {"got", got}, {"total", total != 0 ? total : size_},
                                                   {"done", false}, {"err", ""}});
}

void emit_stock_dl_end(const std::string& id, std::uint64_t got, std::uint64_t total, const std::string& err) {
  emit_event(events::kFootageStockDl,
             json::object{{"id", id}, {"got", got}, {"total", total}, {"done", true}, {"err", err}});
}

}  // namespace tw::footage
