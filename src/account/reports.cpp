/*
 * Masks the user's folders and names in a report's texts and posts them as JSON from a detached
 * thread. report_error checks the telemetry setting and composes the text, spawn_error_report
 * masks it on the caller's thread, and post_error_report sends it on the new one. The masking
 * passes depend on their order: the home folder becomes a marker, then names become a tag, and
 * last the absolute paths, marker included, are replaced. Word matching works on decoded
 * characters, path scanning on bytes.
 */
#include "account/reports.h"

#include "account/records.h"
#include "account/token.h"
#include "account/usage.h"
#include "account/vendor_post.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/vendor.h"
#include "platform/platform.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <thread>
#include <vector>

namespace tw::account {

using namespace std::chrono_literals;

namespace {

struct Char {
  UChar32 cp;          // U+FFFD for bytes that are not UTF-8
  std::size_t at, end;  // its bytes in the text
};

// Decodes once so that matching can step by character while `at` and `end` still lead back to the
// original bytes: "aé" gives {0,1} and {1,3}. U8_NEXT moves past malformed bytes too, so the loop
// ends and the ranges leave no gaps.
std::vector<Char> chars_of(std::string_view s) {
  std::vector<Char> out;
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    out.push_back({c < 0 ? 0xFFFD : c, static_cast<std::size_t>(at), static_cast<std::size_t>(i)});
  }
  return out;
}

bool word_char(UChar32 c) { return c == '_' || u_isalnum(c); }

// mask_user_paths writes this marker and path_starts looks for it afterwards, so both passes need
// the same spelling.
constexpr std::string_view kMarker = "%USERPROFILE%";

// Whether an absolute path starts at byte `at`.
bool path_starts(std::string_view t, std::size_t at) {
  // Decodes the character before `at` backwards, so a Cyrillic letter counts as part of a word
  // just as a Latin one does. Malformed bytes there refuse the path as well.
  auto prev_ok = [&] {
    if (at == 0) return true;
    std::int32_t i = static_cast<std::int32_t>(at);
    UChar32 p;
    U8_PREV(t.data(), 0, i, p);
    // Inside a word, a relative path, a URL ("https://") or after a drive's colon: no new path.
    if (p < 0 || word_char(p)) return false;
    return std::u32string_view(U"/\\.:~-%").find(static_cast<char32_t>(p)) == std::u32string_view::npos;
  };
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  std::string_view rest = t.substr(at);
  // The marker needs a separator behind it: "%USERPROFILE%\a" starts a path, a bare marker stays
  // in the text.
  if (rest.starts_with(kMarker)) return rest.size() > kMarker.size() && sep(rest[kMarker.size()]) && prev_ok();
  if (rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' && sep(rest[2]))
    return prev_ok();
  // A slash before white space, another slash or the end starts nothing, so "a / b" is left alone.
  if (rest.size() >= 2 && rest[0] == '/' && !text::is_ascii_space(rest[1]) && rest[1] != '/') return prev_ok();
  return false;
}

// Where a path that starts at `at` ends: at its closing quote when one opened it, else at the
// first character no path holds here.
std::size_t path_end(std::string_view t, std::size_t at) {
  // The pairs are strings, not characters, because « » “ ” take several bytes each in UTF-8.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kQuotes{
      {{"\"", "\""}, {"'", "'"}, {"`", "`"}, {"«", "»"}, {"“", "”"}}};
  for (auto [open, close] : kQuotes) {
    if (at < open.size() || t.substr(at - open.size(), open.size()) != open) continue;
    std::size_t end = t.find(close, at);
    std::size_t nl = t.find('\n', at);
    // A quoted path may hold spaces, but the line's end also stops it, so an unclosed quote takes
    // in no more than the rest of its line. The closing quote itself stays in the text.
    return std::min(end == std::string_view::npos ? t.size() : end, nl == std::string_view::npos ? t.size() : nl);
  }
  std::size_t i = at;
  while (i < t.size()) {
    char c = t[i];
    if (text::is_ascii_space(c) || std::string_view("\"'`<>|,;()[]{}").find(c) != std::string_view::npos) break;
    // A colon ends the path only before white space or the end: "/a/b: denied" stops at the colon,
    // while "C:\x" and "/a:b" run on.
    if (c == ':' && (i + 1 == t.size() || text::is_ascii_space(t[i + 1]))) break;
    if (t.substr(i).starts_with("»") || t.substr(i).starts_with("”")) break;
    ++i;
  }
  while (i > at + 1 && t[i - 1] == '.') --i;
  return i;
}

// An empty variable counts as unset, so an empty USER still lets LOGNAME be tried.
std::string login_name() {
  for (const char* v : {"USER", "LOGNAME"})
    if (auto u = platform::env(v); u && !u->empty()) return *u;
  return {};
}

// These are ordinary words of messages: masking a login called "user" would also change "user not
// found". The whole name is compared in lower case, so "Admin" is generic and "admin2" is not.
bool generic_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kGeneric{"user", "test", "root", "users", "admin", "owner",
                                                             "guest", "public", "default", "administrator"};
  std::string lower = paths::lower_full(name);
  for (auto g : kGeneric)
    if (lower == g) return true;
  return false;
}

// Runs on the detached thread with strings of its own, so it does not depend on the caller's
// variables. The outcome goes to log_stat_line and nowhere else.
void post_error_report(std::string machine, std::string version, std::string error, std::string tail) {
  ErrorReportBody b{.hwid = std::move(machine), .version = std::move(version), .os = kTelemetryOs, .dev = false,
                    .session = http::session_id(), .error_text = std::move(error), .log_tail = std::move(tail)};
  log_stat_line("ошибка", post_json(client_of(5s, 15s), vendor::kErrorReportPath, json::to_text(b)));
}

}  // namespace

// With the needle "ann", "Ann's" becomes "<user>'s" when that is the replacement, while "Anna"
// stays. The early return for an empty needle also keeps nd.front() and nd.back() valid.
std::string replace_word_ci(std::string_view text, std::string_view needle, std::string_view replacement) {
  if (needle.empty()) return std::string(text);
  std::vector<UChar32> nd;
  for (const Char& c : chars_of(needle)) nd.push_back(u_tolower(c.cp));
  const std::vector<Char> tc = chars_of(text);
  // A boundary is checked only at an end that is a word character. The needle "/home/ann" may
  // follow anything, since it begins with a slash, but it does not match inside "/home/anna".
  const bool first_word = word_char(nd.front()), last_word = word_char(nd.back());
  std::string out;
  out.reserve(text.size());
  std::size_t k = 0;
  while (k < tc.size()) {
    bool match = k + nd.size() <= tc.size();
    for (std::size_t j = 0; match && j < nd.size(); ++j) match = u_tolower(tc[k + j].cp) == nd[j];
    if (match && first_word && k > 0 && word_char(tc[k - 1].cp)) match = false;
    if (match && last_word && k + nd.size() < tc.size() && word_char(tc[k + nd.size()].cp)) match = false;
    if (match) {
      out.append(replacement);
      k += nd.size();
    } else {
      // The original bytes are copied, not the decoded character, so malformed UTF-8 outside a
      // match passes through unchanged.
      out.append(text.substr(tc[k].at, tc[k].end - tc[k].at));
      ++k;
    }
  }
  return out;
}

// Stepping by bytes does not split characters: a path starts only at an ASCII byte, so the later
// bytes of a longer character are simply copied.
std::string mask_absolute_paths(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (path_starts(t, i)) {
      out += "<path>";
      // path_starts has made sure that the first byte is a slash, a letter or "%", none of which
      // ends a path, so `i` moves forward and the loop finishes.
      i = path_end(t, i);
      continue;
    }
    out += t[i++];
  }
  return out;
}

// With the home "/home/ann", "open /home/ann/a.txt: denied by ann" becomes "open
// %USERPROFILE%/a.txt: denied by ann", then "... denied by <user>", and at last "open <path>:
// denied by <user>".
std::string mask_user_paths(std::string_view text, const std::optional<std::string>& home,
                            const std::optional<std::string>& user_name) {
  std::string s(text);
  std::vector<std::string> names;
  // The root is no one's home: it would match every path.
  if (home && !home->empty() && *home != "/") {
    // Trailing separators go first: with "/home/ann/" the last folder would come out empty and a
    // mention of "/home/ann" alone would be missed.
    std::string p = *home;
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    // The same folder can appear in escaped text or with its slashes turned: C:\Users\ann is
    // looked for as C:\\Users\\ann, C:\Users\ann and C:/Users/ann. Without backslashes all three
    // forms are equal.
    std::string doubled, forward = p;
    for (char c : p) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    for (char& c : forward)
      if (c == '\\') c = '/';
    for (const std::string& form : {doubled, p, forward}) s = replace_word_ci(s, form, kMarker);
    std::size_t cut = p.find_last_of("/\\");
    std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
    if (!last.empty()) names.push_back(last);
  }
  if (user_name && !user_name->empty()) names.push_back(*user_name);
  for (const std::string& n : names) {
    // Counts characters, not bytes: a Cyrillic name of two letters takes four bytes and is still
    // skipped as too short to replace without hitting unrelated words.
    std::int32_t count = 0, len = static_cast<std::int32_t>(n.size());
    for (std::int32_t i = 0; i < len; ++count) U8_FWD_1(n.data(), i, len);
    if (count < 3 || generic_name(n)) continue;
    s = replace_word_ci(s, n, "<user>");
  }
  return mask_absolute_paths(s);
}

std::string mask_user_paths(std::string_view text) {
  std::optional<std::string> home;
  if (auto h = platform::home_dir().string(); h != "/") home = h;
  std::string user = login_name();
  return mask_user_paths(text, home, user.empty() ? std::nullopt : std::optional<std::string>(user));
}

// Masking happens before the thread starts, so the sending code gets masked texts only. Nobody
// joins the thread, so the caller cannot learn whether the report arrived.
void spawn_error_report(std::string machine, std::string version, std::string error, std::string tail) {
  std::string e = mask_user_paths(error), t = mask_user_paths(tail);
  std::thread(post_error_report, std::move(machine), std::move(version), std::move(e), std::move(t)).detach();
}

// The telemetry setting is checked here and not in spawn_error_report, which sends whatever it is
// given.
void report_error(std::string_view context, std::string_view message) {
  if (!current_config()->telemetry_enabled) return;
  std::string error = "[";
  error.append(text::trim_white_space(context));
  error += "] ";
  error.append(text::trim_white_space(message));
  spawn_error_report(computer_id(), kAppVersion, std::move(error), "");
}

}  // namespace tw::account
