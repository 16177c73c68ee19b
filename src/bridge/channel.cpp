/*
 * Carries one request to the plugin and turns the outcome into a JSON value or an error text.
 * resolve_bridge checks the path, reads the announcement afresh for its port and token, refuses a
 * stale one, then sends the request and sorts the reply by status. A missing, unreadable or stale
 * announcement and a failed send all end as "offline".
 */
#include "bridge/channel.h"

#include "bridge/bridge.h"
#include "core/folders.h"
#include "core/http.h"
#include "core/store.h"
#include "core/try.h"

#include <fmt/format.h>

namespace tw::bridge {

namespace {
constexpr std::string_view kAllowed = "/_-.?=&";
constexpr int kTimeoutSecs = 8;
}  // namespace

// The path is pasted right after the port in the URL, so it must begin with a slash. Only a
// leading "//" is refused: "/a//b" passes, "/a b" and "/a%20b" do not.
bool bridge_path_ok(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  for (unsigned char c : path) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kAllowed.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<ResolveBridgeInfo> read_bridge_info(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v || !v->v.is_object()) return std::nullopt;
  const auto& o = v->v.get_object();
  auto* port = o.if_contains("port");
  auto* token = o.if_contains("token");
  auto* at = o.if_contains("at");
  if (!port || !token || !at || !token->is_string()) return std::nullopt;
  // An integer may be held as signed or unsigned, so both are taken; negative numbers and
  // fractions give none.
  auto unsigned_of = [](const json::value& x) -> std::optional<std::uint64_t> {
    if (x.is_uint64()) return x.get_uint64();
    if (x.is_int64() && x.get_int64() >= 0) return static_cast<std::uint64_t>(x.get_int64());
    return std::nullopt;
  };
  auto p = unsigned_of(*port);
  auto a = unsigned_of(*at);
  if (!p || *p > 65535 || !a) return std::nullopt;
  return ResolveBridgeInfo{static_cast<std::uint16_t>(*p), std::string(token->get_string()), *a};
}

std::optional<std::filesystem::path> resolve_bridge_file() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "resolve_bridge.json";
}

std::expected<json::value, std::string> resolve_bridge(std::string_view path, const std::optional<json::value>& body) {
  auto offline = [] { return std::unexpected(std::string("offline")); };
  if (!bridge_path_ok(path)) return std::unexpected(std::string("bad path"));
  auto file = resolve_bridge_file();
  if (!file) return offline();
  auto text = store::read(*file);
  if (!text || !*text) return offline();
  auto info = read_bridge_info(**text);
  if (!info) return offline();
  const std::uint64_t now = unix_secs();
  // An announcement 6 seconds old passes, one 7 seconds old does not, and a time in the future
  // counts as age 0. A clock reading of 0 skips the test.
  if (now > 0) {
    std::uint64_t age = info->at > now ? 0 : now - info->at;
    if (age >= 7) return offline();
  }

  // A client of its own for this call, straight to the loopback address (no proxy), with one
  // time limit for the whole request.
  http::Settings settings;
  settings.timeout = std::chrono::seconds(kTimeoutSecs);
  settings.direct = true;
  auto client = TW_TRY(http::Client::build(std::move(settings)));
  http::Request req;
  req.url = fmt::format("http://127.0.0.1:{}{}", info->port, path);
  req.headers = {{"X-TW-Token", info->token}};
  if (body) {
    req.method = "POST";
    req.body = json::write(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  auto res = client.send(req);
  if (!res) return offline();
  // Parsed before the status is looked at, so an error reply that is not JSON reports the parse
  // failure. A 2xx reply is returned whole, even if it has an "error" key.
  auto reply = json::parse_strict(res->body);
  if (!reply) return std::unexpected("ответ моста не JSON: " + reply.error());
  if (res->status >= 200 && res->status <= 299) return std::move(reply->v);
  if (reply->v.is_object())
    if (auto* e = reply->v.get_object().if_contains("error"); e && e->is_string())
      return std::unexpected(std::string(e->get_string()));
  return std::unexpected(std::string("ошибка моста"));
}

}  // namespace tw::bridge
