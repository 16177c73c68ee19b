// `subs phrases`: the words of words.json grouped into phrases, each with its key words. The
// vendor's phrase service is asked first (with the account token); when it cannot be asked or
// does not answer, the words are split by the fallback rule and an INFO line beginning with
// "heuristic" says so. resp.txt holds the phrases: {"source", "events": [{l1, acc, l3}]}.
#include "protocol.h"
#include "subs.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>

namespace cfh::subs {

namespace {

// The fallback rule: a new phrase after a pause of 0.6 s, at 6 words, 32 characters or 3.5 s.
constexpr double kPause = 0.6, kMaxSeconds = 3.5;
constexpr std::size_t kMaxWords = 6, kMaxChars = 32;

std::size_t letters(const std::string& w) {
  std::size_t n = 0;
  for (unsigned char c : w) n += (c & 0xC0) != 0x80;  // scalar values of UTF-8
  return n;
}

// Key word of words[a..b]: the longest, the first of equal ones.
Phrase phrase_with_key(const std::vector<Word>& words, int a, int b) {
  int key = a;
  for (int i = a; i <= b; ++i)
    if (letters(words[i].w) > letters(words[key].w)) key = i;
  Phrase p;
  p.acc = {key, key};
  if (key > a) p.l1 = {a, key - 1};
  if (key < b) p.l3 = {key + 1, b};
  return p;
}

std::vector<Phrase> split_by_rule(const std::vector<Word>& words) {
  std::vector<Phrase> out;
  int start = 0;
  std::size_t chars = 0;
  for (int i = 0; i < int(words.size()); ++i) {
    if (i > start) {
      bool pause = words[i].t - words[i - 1].e > kPause;
      bool full = std::size_t(i - start) >= kMaxWords || chars + 1 + letters(words[i].w) > kMaxChars ||
                  words[i].e - words[start].t > kMaxSeconds;
      if (pause || full) {
        out.push_back(phrase_with_key(words, start, i - 1));
        start = i;
        chars = 0;
      }
    }
    chars += (i > start ? 1 : 0) + letters(words[i].w);
  }
  if (!words.empty()) out.push_back(phrase_with_key(words, start, int(words.size()) - 1));
  return out;
}

// Phrases that cover every word once, in order.
bool covers(const std::vector<Phrase>& ps, std::size_t n) {
  int next = 0;
  for (const auto& p : ps) {
    if (p.first() != next || p.last() < p.first()) return false;
    if (!p.l1.empty() && p.l1.last + 1 != p.acc.first) return false;
    if (!p.l3.empty() && p.acc.last + 1 != p.l3.first) return false;
    next = p.last() + 1;
  }
  return std::size_t(next) == n;
}

// The service's base address may carry the token only over https, or to this machine.
bool safe_base(std::string_view base) {
  if (base.starts_with("https://")) return true;
  for (std::string_view local : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                                 "http://[::1]:", "http://[::1]/"})
    if (base.starts_with(local)) return true;
  return false;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The service's phrases, or why there are none.
std::expected<std::vector<Phrase>, std::string> ask_service(const std::vector<Word>& words) {
  const char* token = std::getenv("TS_CORVEL_TOKEN");
  const char* api = std::getenv("TS_CORVEL_API");
  if (!token || !*token) return std::unexpected(std::string("not signed in"));
  if (!api || !*api) return std::unexpected(std::string("no service address"));
  std::string base = api;
  if (!safe_base(base)) return std::unexpected(std::string("the service address is not https"));
  if (base.back() != '/') base += '/';
  json::array ws;
  for (const auto& w : words) ws.push_back(json::object{{"w", w.w}, {"t", round_to(w.t, 3)}, {"e", round_to(w.e, 3)}});
  std::string body = to_json(json::object{{"token", token}, {"lang", "en"}, {"words", std::move(ws)}});

  CURL* c = curl_easy_init();
  if (!c) return std::unexpected(std::string("no HTTP client"));
  std::string reply;
  std::string url = base + "api_cutfold_phrases.php";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "TarnwickApp/1.0");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  if (status != 200) return std::unexpected(fmt::format("status {}", status));
  boost::system::error_code ec;
  json::value v = json::parse(reply, ec);
  if (ec || !v.is_object()) return std::unexpected(std::string("an answer that is no JSON object"));
  const json::value* events = v.get_object().if_contains("events");
  if (!events) return std::unexpected(std::string("an answer without phrases"));
  auto phrases = phrases_of(*events);
  if (!covers(phrases, words.size())) return std::unexpected(std::string("phrases that do not cover the words"));
  return phrases;
}

}  // namespace

int phrases_main(const std::vector<std::string>& args) {
  if (args.empty()) return err("args", "phrases needs the job folder");
  fs::path dir = args[0];
  auto doc = read_json(dir / "words.json");
  if (!doc) return err("no_words", "words.json");
  std::vector<Word> words = words_of(*doc);
  if (words.empty()) return err("no_speech");
  progress("phrases", 0);
  std::string source = "service";
  auto phrases = ask_service(words);
  if (!phrases) {
    info("heuristic: the phrase service did not answer (" + phrases.error() + ")");
    source = "heuristic";
    phrases = split_by_rule(words);
  }
  json::object out{{"source", source}, {"events", phrases_json(*phrases)}};
  if (!write_file(dir / "resp.txt", to_json(out))) return err("disk", "resp.txt");
  progress("phrases", 1);
  return done(std::to_string(phrases->size()));
}

}  // namespace cfh::subs
