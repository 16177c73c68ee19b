// HTTP clients shared by the program (libcurl underneath), and the two process-wide texts the
// telemetry sends with its requests.
//
// Every client follows at most 10 redirects (http and https only), keeps idle connections for
// 90 s for reuse (one connection cache for the whole process), checks TLS certificates and host
// names, and takes its proxy from HTTP_PROXY / HTTPS_PROXY / ALL_PROXY with NO_PROXY (either
// case; the lower-case name wins when both are set). Certificates are checked against the
// system's authorities and, when the environment names one in TW_CA_FILE (a PEM file: the
// stand-ins of the tests and the demo run), that file's authorities as well.
//
// A client given a redirect rule checks every hop of a redirect against it before the hop is
// followed; a hop it refuses fails the request (Kind::redirect_refused):
//
//   s.redirects = http::RedirectRule{.https_only = true, .hosts = {"cdn.example.com"}};
//
// A body kept in the response (send, get) is bounded: at most `max_body` bytes (a larger one is
// refused, whether its length is declared or not), and a transfer that moves no byte for
// `idle_timeout` (30 s when the settings give none) fails as a time-out. A streamed body is
// bounded by its receiver, which knows how much it expects.
//
// A POST or PATCH is never sent again by the client when a reused connection closes before its
// answer (the peer may have acted on it already): the request fails, and the caller's own rules
// decide whether to send it again. Other methods may be sent again on a new connection.
//
// A Client is cheap to copy and safe to use from several threads at once; each request blocks
// the calling thread (use it from a task or a thread of your own, never the main thread).
//
//   auto r = tw::http::app_http_client().get("https://…/catalog.json");
//   if (!r) log(r.error().message); else if (r->status == 200) use(r->body);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::http {

using namespace std::chrono_literals;

inline constexpr const char* kUserAgent = "TarnwickApp/1.0";
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0 Safari/537.36";

// The most bytes a kept body may have unless the settings say otherwise.
inline constexpr std::size_t kMaxKeptBody = 32u << 20;
// The stall limit of a kept body when the settings give none.
inline constexpr std::chrono::milliseconds kKeptBodyStall = 30s;

// Where redirects may lead: only to https (when https_only) and only to the hosts named (any host
// when none is), or their sub-domains too when `subdomains` is set ("cdn.example.com" under
// "example.com", never "badexample.com"). Hosts compare without letter case and without the port.
struct RedirectRule {
  bool https_only = true;
  std::vector<std::string> hosts;
  bool subdomains = false;
  // Whether an absolute address may be followed.
  bool allows(std::string_view url) const;
};

struct Settings {
  std::string user_agent;                    // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::milliseconds timeout{0};          // whole request, body included; 0: none
  bool direct = false;  // no proxy, whatever the environment names (peers on this machine)
  // A transfer that moves no byte for this long fails as a time-out (0: no such limit for a
  // streamed body, kKeptBodyStall for a kept one): it
  // bounds the wait for the response head and each wait for body bytes, not the whole body.
  // Counted in whole seconds.
  std::chrono::milliseconds idle_timeout{0};
  // The most body bytes handed to a chunk callback at once (0: the library's default, 16 KiB).
  std::size_t receive_buffer = 0;
  // The most bytes of a kept body (0: kMaxKeptBody).
  std::size_t max_body = 0;
  // Every redirect hop is checked against it (none: any http or https hop).
  std::optional<RedirectRule> redirects = std::nullopt;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;   // "Range", "Content-Type", …
  std::string body;  // sent when not empty or when the method is POST/PUT/PATCH
  // Replaces the client's whole-request limit for this request (0: none).
  std::optional<std::chrono::milliseconds> timeout;
  // Asked about once a second and whenever bytes move; false stops the transfer
  // (Kind::aborted), so a receiver that has gone need not wait for the peer's next bytes.
  std::function<bool()> keep_going;
};

struct Response {
  long status = 0;
  std::string url;    // after redirects
  Headers headers;    // of the final response, names as sent
  std::string body;   // empty for a streamed request
  // The last header of that name, compared without letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  enum class Kind { timeout, connect, too_many_redirects, redirect_refused, aborted, too_large, other };
  Kind kind = Kind::other;
  std::string message;  // the library's text, for the log
  // The status of the response whose head was being read when the transfer failed (a refused
  // redirect's 3xx, or the final answer's when its body broke off); 0 when none had arrived.
  long status = 0;
  bool is_timeout() const { return kind == Kind::timeout; }
};

// Streaming callbacks: the final response's status and headers once, before its first body
// bytes; then the body in chunks. Either returns false to stop the transfer (Kind::aborted).
using HeadFn = std::function<bool(const Response& head)>;
using ChunkFn = std::function<bool(std::string_view bytes)>;

class Client {
 public:
  // Checks the settings against the library; fails with its text when it refuses one.
  static std::expected<Client, std::string> build(Settings s);
  // A client that the library accepts as it is (no user agent, no limits but `timeout`).
  static Client fallback(std::chrono::milliseconds timeout);

  const Settings& settings() const { return settings_; }

  std::expected<Response, Error> send(const Request& req) const;
  std::expected<Response, Error> get(std::string url) const;
  // As send, with the body handed to `on_chunk` instead of kept.
  std::expected<Response, Error> stream(const Request& req, const HeadFn& on_head,
                                        const ChunkFn& on_chunk) const;

 private:
  explicit Client(Settings s) : settings_(std::move(s)) {}
  Settings settings_;
};

// A new client with the program's user agent: 5 s to connect, 15 s a request (telemetry).
Client build_http_client();
// The shared client with the program's user agent: 6 s to connect, 40 s a request. Built once.
const Client& app_http_client();
// The shared client with the desktop-browser user agent: 15 s to connect, no overall limit, for
// long streamed range requests, but a 30 s stall limit (a site that sends nothing, before its
// head or in its body, is given up). Built once.
const Client& browser_http_client();

// An HTML form's body (application/x-www-form-urlencoded): "key=value" pairs in the given
// order joined by "&"; a blank becomes "+", every byte but ASCII letters, digits and "*-._" is
// percent-encoded (UTF-8 as its bytes).
std::string form_body(const Headers& fields);

// A status with its standard reason phrase: "404 Not Found"; "599 <unknown status code>" for a
// status without one.
std::string status_text(long status);

// An absolute address as libcurl's URL parser writes it back: "." and ".." segments of its path
// resolved, the scheme in lower case. None when it does not parse.
std::optional<std::string> normalized_url(std::string_view url);

// The system's version text (major.minor.build), computed once.
const std::string& os_version_text();
// 24 lower-case hexadecimal digits, new for every run of the program, the same within one.
const std::string& session_id();

}  // namespace tw::http
