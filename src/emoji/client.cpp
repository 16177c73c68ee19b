// The emoji endpoint of the vendor's server and the cache of its catalogue and pack answers.
#include "emoji/client.h"
#include "emoji/emoji.h"

#include "core/folders.h"
#include "core/http.h"
#include "core/store.h"
#include "core/text.h"
#include "core/vendor.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

namespace tw::emoji {

namespace {

// A JSON answer larger than this is not one the server sends.
constexpr std::size_t kMaxAnswerBytes = 16u << 20;
// A pack answer younger than this is used without asking the server.
constexpr auto kPackFresh = std::chrono::seconds(21600);

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank is "+".
void form_encode(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (ascii_letter(char(c)) || ascii_digit(char(c)) || c == '*' || c == '-' || c == '.' || c == '_')
      out += char(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
}

// The cached answer's text, when the file is there and holds one JSON value.
std::optional<std::string> read_cache(const fs::path& file) {
  auto bytes = store::read(file);
  if (!bytes || !*bytes) return std::nullopt;
  if (!json::parse(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

// The fresh answer replaces the cache; a failed write only loses the cache.
void write_cache(const fs::path& file, std::string_view text) { (void)store::write_atomic(file, text); }

}  // namespace

std::string endpoint_query(const Pairs& pairs) {
  std::string q;
  for (const auto& [k, v] : pairs) {
    if (!q.empty()) q += '&';
    form_encode(q, k);
    q += '=';
    form_encode(q, v);
  }
  return q;
}

std::expected<Fetched, Word> endpoint_get(const Pairs& pairs, std::size_t max_bytes) {
  auto base = vendor::endpoint(vendor::kEmojiPath);
  if (!base) return std::unexpected("net");
  http::Request req;
  req.url = *base + "?" + endpoint_query(pairs);
  Fetched got;
  auto r = http::app_http_client().stream(
      req, [&](const http::Response& head) {
        got.status = head.status;
        return true;
      },
      [&](std::string_view bytes) {
        if (got.body.size() + bytes.size() > max_bytes) {
          got.too_large = true;
          return false;
        }
        got.body.append(bytes);
        return true;
      });
  if (!r) {
    // The status arrived before the body turned out too large: the answer is there, unusable.
    if (got.too_large) return got;
    // The head came but the body broke off: the body cannot be read.
    if (got.status != 0) {
      got.broken = true;
      return got;
    }
    return std::unexpected("net");
  }
  got.status = r->status;
  return got;
}

std::optional<fs::path> emoji_dir(std::string_view sub) {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  fs::path dir = *root / "emoji" / fs::path(sub);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

bool valid_pack_name(std::string_view name) {
  if (name.size() < 2 || name.size() > 64 || !ascii_letter(name.front())) return false;
  for (char c : name)
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return false;
  return true;
}

std::expected<json::value, Word> emoji_api_get(const Pairs& pairs) {
  auto got = TW_TRY(endpoint_get(pairs, kMaxAnswerBytes));
  const bool success = got.status >= 200 && got.status <= 299;
  std::optional<json::value> v;
  if (!got.too_large && !got.broken)
    if (auto p = json::parse(got.body)) v = std::move(*p);
  if (!v) {
    if (success) return std::unexpected("server");
    return std::unexpected(fmt::format("http_{}", got.status));
  }
  if (auto* o = v->if_object())
    if (auto* e = o->if_contains("error"); e && e->is_string()) {
      std::string_view w = e->get_string();
      for (std::string_view known : {"no_pack", "telegram", "bad_name", "slow"})
        if (w == known) return std::unexpected(std::string(w));
      return std::unexpected("server");
    }
  return std::move(*v);
}

std::expected<std::string, Word> emoji_catalog() {
  std::optional<fs::path> cache;
  if (auto dir = emoji_dir("packs")) cache = *dir / "_catalog.json";
  auto answer = emoji_api_get({{"a", "catalog"}});
  if (answer) {
    std::string text = json::write(*answer);
    if (cache) write_cache(*cache, text);
    return text;
  }
  if (cache)
    if (auto kept = read_cache(*cache)) return std::move(*kept);
  return std::unexpected(answer.error());
}

std::expected<std::string, Word> emoji_pack(std::string_view name, bool fresh) {
  if (!valid_pack_name(name)) return std::unexpected("bad_name");
  auto dir = emoji_dir("packs");
  if (!dir) return std::unexpected("no_dir");
  const fs::path cache = *dir / (text::lower_ascii(name) + ".json");
  if (!fresh) {
    std::error_code ec;
    auto at = fs::last_write_time(cache, ec);
    const auto now = fs::file_time_type::clock::now();
    if (!ec && at <= now && now - at < kPackFresh)
      if (auto kept = read_cache(cache)) return std::move(*kept);
  }
  auto answer = emoji_api_get({{"a", "pack"}, {"name", std::string(name)}});
  if (answer) {
    std::string text = json::write(*answer);
    write_cache(cache, text);
    return text;
  }
  if (auto kept = read_cache(cache)) return std::move(*kept);
  return std::unexpected(answer.error());
}

}  // namespace tw::emoji
