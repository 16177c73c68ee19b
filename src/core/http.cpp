#include "core/http.h"

#include "core/curl_api.h"
#include "platform/openssl_api.h"
#include "platform/platform.h"
#include "platform/sysinfo.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <strings.h>
#include <vector>

namespace tw::http {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kIdleSeconds = 90;

// One connection, DNS and TLS-session cache for every client of the process. Never freed: the
// clients live until the process ends, and so do the connections they keep.
struct Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

Shared& shared() {
  static Shared* s = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* sh = new Shared;
    sh->share = curl_share_init();
    if (sh->share) {
      curl_share_setopt(sh->share, CURLSHOPT_LOCKFUNC,
                        +[](CURL*, curl_lock_data d, curl_lock_access, void* p) {
                          static_cast<Shared*>(p)->locks[d].lock();
                        });
      curl_share_setopt(sh->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* p) {
        static_cast<Shared*>(p)->locks[d].unlock();
      });
      curl_share_setopt(sh->share, CURLSHOPT_USERDATA, sh);
      curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(sh->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return sh;
  }();
  return *s;
}

std::optional<std::string> env_either(const char* lower, const char* upper) {
  if (auto v = platform::env(lower); v && !v->empty()) return v;
  if (auto v = platform::env(upper); v && !v->empty()) return v;
  return std::nullopt;
}

// The proxy for a request: the scheme's variable, else ALL_PROXY; "" for none.
std::string proxy_for(std::string_view url) {
  bool https = url.size() >= 6 && strncasecmp(url.data(), "https:", 6) == 0;
  auto p = https ? env_either("https_proxy", "HTTPS_PROXY") : env_either("http_proxy", "HTTP_PROXY");
  if (!p) p = env_either("all_proxy", "ALL_PROXY");
  return p.value_or("");
}

// The authorities a transfer trusts when TW_CA_FILE names a PEM file: the system's bundle and
// that file's, as one PEM text, made again when the setting changes; empty (the library's own
// bundle alone) without the setting. A transfer holds the text it was given until it ends.
struct ExtraAuthorities {
  std::mutex lock;
  std::string path;
  std::shared_ptr<const std::string> pem = std::make_shared<const std::string>();
};

std::string file_text(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::shared_ptr<const std::string> extra_authorities(CURL* h) {
  static ExtraAuthorities* a = new ExtraAuthorities;
  std::string path = platform::env("TW_CA_FILE").value_or("");
  std::lock_guard g(a->lock);
  if (path == a->path) return a->pem;
  std::string pem;
  if (!path.empty()) {
    if (std::string extra = file_text(path.c_str()); !extra.empty()) {
      char* system = nullptr;
      if (curl_easy_getinfo(h, CURLINFO_CAINFO, &system) == CURLE_OK && system) pem = file_text(system);
      pem += "\n";
      pem += extra;
    }
  }
  a->path = std::move(path);
  a->pem = std::make_shared<const std::string>(std::move(pem));
  return a->pem;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// `location` resolved against `base`; none when either does not parse.
std::optional<std::string> resolve_url(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) out = full;
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// Handles of ended transfers, kept for the next ones: a handle keeps what the library sets up
// for a transfer of its own (the loop it waits in, and the pair of sockets that wakes that loop),
// which a new handle would make again for every request.
constexpr std::size_t kIdleHandles = 8;

struct IdleHandles {
  std::mutex lock;
  std::vector<CURL*> handles;
};

IdleHandles& idle_handles() {
  static IdleHandles* h = new IdleHandles;  // never freed: transfers may end while the process does
  return *h;
}

CURL* take_handle() {
  shared();  // the library is set up before its first handle
  {
    IdleHandles& idle = idle_handles();
    std::lock_guard g(idle.lock);
    if (!idle.handles.empty()) {
      CURL* h = idle.handles.back();
      idle.handles.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void put_back(CURL* h) {
  // Every setting of the ended transfer goes; its connections stay in the shared cache.
  curl_easy_reset(h);
  IdleHandles& idle = idle_handles();
  {
    std::lock_guard g(idle.lock);
    if (idle.handles.size() < kIdleHandles) {
      idle.handles.push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h);
}

struct Easy {
  CURL* h = take_handle();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) put_back(h);
  }
};

// The settings every request of a client carries; false when the library refuses one.
bool apply_settings(CURL* h, const Settings& s, std::optional<std::chrono::milliseconds> timeout) {
  bool ok = true;
  auto set = [&](CURLoption o, auto v) { ok = ok && curl_easy_setopt(h, o, v) == CURLE_OK; };
  if (shared().share) set(CURLOPT_SHARE, shared().share);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, s.redirects && s.redirects->https_only ? "https" : "http,https");
  set(CURLOPT_MAXAGE_CONN, kIdleSeconds);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  if (!s.user_agent.empty()) set(CURLOPT_USERAGENT, s.user_agent.c_str());
  if (s.connect_timeout.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.value_or(s.timeout).count()));
  if (s.idle_timeout.count() > 0) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, (s.idle_timeout.count() + 999) / 1000)));
  }
  if (s.receive_buffer > 0) set(CURLOPT_BUFFERSIZE, static_cast<long>(s.receive_buffer));
  return ok;
}

Error error_of(CURLcode c, const char* detail) {
  Error e;
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT: e.kind = Error::Kind::timeout; break;
    case CURLE_TOO_MANY_REDIRECTS: e.kind = Error::Kind::too_many_redirects; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: e.kind = Error::Kind::connect; break;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK: e.kind = Error::Kind::aborted; break;
    case CURLE_FILESIZE_EXCEEDED: e.kind = Error::Kind::too_large; break;
    default: break;
  }
  e.message = detail && *detail ? fmt::format("{}: {}", curl_easy_strerror(c), detail)
                                : std::string(curl_easy_strerror(c));
  return e;
}

struct Transfer {
  CURL* h = nullptr;
  const RedirectRule* rule = nullptr;
  long hop_status = 0;  // of the response whose head is being read
  std::string refused;  // the hop the rule refused
  Response resp;
  const HeadFn* on_head = nullptr;
  const ChunkFn* on_chunk = nullptr;
  std::size_t max_body = 0;  // of a kept body
  bool head_sent = false;
  bool stopped = false;
  bool too_large = false;
  std::string_view body;   // of a request that is not sent again
  std::size_t read = 0;    // of it, handed to the library
  bool answered = false;   // a response head began since the body was last read from its start
  bool resend_refused = false;

  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    if (char* u = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u) resp.url = u;
    if (on_head && *on_head && !(*on_head)(resp)) return stopped = true, false;
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->answered = true;
    t->resp.headers.clear();  // a new response of the redirect chain (or after 100 Continue)
    auto sp = line.find(' ');
    t->hop_status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
    return std::string(v);
  };
  auto& [name, value] = t->resp.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  // A hop is checked before the library follows it.
  if (t->rule && t->hop_status >= 300 && t->hop_status < 400 && strcasecmp(name.c_str(), "location") == 0) {
    char* cur = nullptr;
    curl_easy_getinfo(t->h, CURLINFO_EFFECTIVE_URL, &cur);
    auto next = resolve_url(cur ? cur : "", value);
    if (!next || !t->rule->allows(*next)) {
      t->refused = next.value_or(value);
      return 0;
    }
  }
  return line.size();
}

size_t on_write(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view bytes(data, size * n);
  if (!t->send_head()) return 0;
  if (t->on_chunk) {
    if (!(*t->on_chunk)(bytes)) {
      t->stopped = true;
      return 0;
    }
  } else {
    if (bytes.size() > t->max_body - t->resp.body.size()) {
      t->too_large = true;
      return 0;
    }
    t->resp.body.append(bytes);
  }
  return bytes.size();
}

// Requests that may be sent again when a reused connection closes before the answer.
bool resendable(std::string_view method) { return method != "POST" && method != "PATCH"; }

size_t on_read(char* out, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const std::size_t k = std::min(size * n, t->body.size() - t->read);
  std::memcpy(out, t->body.data() + t->read, k);
  t->read += k;
  return k;
}

// The library reads the body again: before any answer came, that is a second sending of a body
// the peer may have taken (refused); after an answer (a redirect that keeps the method), the
// peer asks for it.
int on_seek(void* p, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(p);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->body.size()) return CURL_SEEKFUNC_FAIL;
  if (t->read > 0 && !t->answered) {
    t->resend_refused = true;
    return CURL_SEEKFUNC_FAIL;
  }
  t->read = static_cast<std::size_t>(offset);
  t->answered = false;
  return CURL_SEEKFUNC_OK;
}

std::expected<Response, Error> perform(const Settings& given, const Request& req, const HeadFn* on_head,
                                       const ChunkFn* on_chunk) {
  Easy easy;
  if (!easy.h) return std::unexpected(Error{Error::Kind::other, "cannot start a transfer"});
  CURL* h = easy.h;
  // A body kept in memory is bounded here; a streamed one by its receiver.
  const bool kept = on_chunk == nullptr;
  Settings s = given;
  if (kept && s.idle_timeout.count() == 0) s.idle_timeout = kKeptBodyStall;
  const std::size_t max_body = s.max_body > 0 ? s.max_body : kMaxKeptBody;
  apply_settings(h, s, req.timeout);
  // Held until the transfer ends, whatever the setting becomes meanwhile.
  auto authorities = extra_authorities(h);
  curl_blob authorities_blob{const_cast<char*>(authorities->data()), authorities->size(), CURL_BLOB_NOCOPY};
  if (!authorities->empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &authorities_blob);
  }
  // A declared length over the bound is refused before any of the body is read.
  if (kept) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // An empty proxy turns the library's own reading of the environment off as well.
  std::string proxy = s.direct ? std::string() : proxy_for(req.url);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (auto np = env_either("no_proxy", "NO_PROXY"); np && !s.direct)
    curl_easy_setopt(h, CURLOPT_NOPROXY, np->c_str());
  for (const auto& [k, v] : req.headers)
    easy.headers = curl_slist_append(easy.headers, fmt::format("{}: {}", k, v).c_str());
  if (easy.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  const bool has_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  Transfer t;
  t.body = req.body;
  if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body && !resendable(req.method)) {
    // Read through callbacks, so that the body is never sent twice: the library would send it
    // again on a new connection when a reused one closes without an answer, and the peer may
    // have acted on it already. It may be read again only for an answer that asks for it (a
    // redirect that keeps the method).
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (has_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  t.h = h;
  t.rule = s.redirects ? &*s.redirects : nullptr;
  t.on_head = on_head;
  t.on_chunk = on_chunk;
  t.max_body = max_body;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (req.keep_going) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &req.keep_going);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, +[](void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
      return (*static_cast<const std::function<bool()>*>(p))() ? 0 : 1;
    });
  }

  CURLcode rc = curl_easy_perform(h);
  auto failed = [&](Error e) {
    e.status = t.hop_status;
    return std::unexpected(std::move(e));
  };
  if (!t.refused.empty())
    return failed(Error{Error::Kind::redirect_refused, "a redirect the client does not follow: " + t.refused});
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && t.rule && t.hop_status >= 300 && t.hop_status < 400)
    return failed(Error{Error::Kind::redirect_refused, "a redirect to another scheme"});
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return failed(Error{Error::Kind::too_large, fmt::format("the answer is larger than {} bytes", max_body)});
  if (t.stopped) return failed(Error{Error::Kind::aborted, "stopped by the receiver"});
  if (t.resend_refused)
    return failed(Error{Error::Kind::other, "the connection closed before an answer; the request is not sent again"});
  if (rc != CURLE_OK) return failed(error_of(rc, errbuf));
  if (!t.send_head()) return std::unexpected(Error{Error::Kind::aborted, "stopped by the receiver"});
  return std::move(t.resp);
}

// The named clients: their own settings, or the fallback of their kind when refused.
Client named(Settings s, std::chrono::milliseconds fallback_timeout) {
  auto c = Client::build(std::move(s));
  return c ? std::move(*c) : Client::fallback(fallback_timeout);
}

}  // namespace

std::optional<std::string> normalized_url(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full)
    out = full;
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

bool RedirectRule::allows(std::string_view url) const {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string sc = lower(scheme), ho = lower(host);
    ok = https_only ? sc == "https" : (sc == "https" || sc == "http");
    if (ok && !hosts.empty())
      ok = std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) {
        const std::string want = lower(h);
        return ho == want || (subdomains && !want.empty() && ho.size() > want.size() + 1 &&
                              ho.ends_with(want) && ho[ho.size() - want.size() - 1] == '.');
      });
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->first.size() == name.size() && strncasecmp(it->first.data(), name.data(), name.size()) == 0)
      return it->second;
  return std::nullopt;
}

std::expected<Client, std::string> Client::build(Settings s) {
  Easy probe;
  if (!probe.h) return std::unexpected(std::string("cannot start the HTTP library"));
  if (!apply_settings(probe.h, s, std::nullopt))
    return std::unexpected(std::string("the HTTP library refused a client setting"));
  return Client(std::move(s));
}

Client Client::fallback(std::chrono::milliseconds timeout) {
  Settings s;
  s.timeout = timeout;
  return Client(std::move(s));
}

std::expected<Response, Error> Client::send(const Request& req) const {
  return perform(settings_, req, nullptr, nullptr);
}

std::expected<Response, Error> Client::get(std::string url) const {
  Request r;
  r.url = std::move(url);
  return send(r);
}

std::expected<Response, Error> Client::stream(const Request& req, const HeadFn& on_head,
                                              const ChunkFn& on_chunk) const {
  return perform(settings_, req, &on_head, &on_chunk);
}

Client build_http_client() { return named({kUserAgent, 5s, 15s}, 30s); }

std::string status_text(long status) {
  static constexpr std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return fmt::format("{} {}", status, phrase);
  return fmt::format("{} <unknown status code>", status);
}

std::string form_body(const Headers& fields) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  std::size_t plain = 0;
  for (const auto& [k, v] : fields) plain += k.size() + v.size() + 2;
  out.reserve(plain + plain / 2);
  auto put = [&out](std::string_view s) {
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
      }
    }
  };
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    put(k);
    out += '=';
    put(v);
  }
  return out;
}

const Client& app_http_client() {
  static const Client c = named({kUserAgent, 6s, 40s}, 0s);
  return c;
}

const Client& browser_http_client() {
  static const Client c = named({kBrowserUserAgent, 15s, 0s, false, 30s, 256 * 1024}, 30s);
  return c;
}

const std::string& os_version_text() {
  static const std::string text = platform::system_version_text();
  return text;
}

const std::string& session_id() {
  static const std::string id = [] {
    std::array<unsigned char, 12> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
  }();
  return id;
}

}  // namespace tw::http
