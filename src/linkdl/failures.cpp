/*
 * Turns raw downloader output into something the page can show. Output lines are first reduced to
 * a class by looking for known phrases; the class then selects a Russian message, and the reply
 * packs both into JSON. For the class "unknown" the reply also carries a short cleaned excerpt of
 * the failure's detail, since the general message says nothing specific. The functions keep no
 * changing state, only constant tables built on first use.
 */
#include "linkdl/failures.h"

#include "core/text.h"
#include "core/json.h"
#include "core/paths.h"

#include <array>
#include <utility>

namespace tw::linkdl {

namespace {

bool is_error_line(std::string_view l) {
  return l.find("ERROR") != std::string_view::npos || l.starts_with("ERR ");
}

struct Group {
  const char* cls;
  std::vector<std::string_view> patterns;
};

// Order matters, because the first group with a matching phrase decides. "Sign in to confirm
// you're not a bot. Use --cookies" fits both "bot" and "login" and must come out as "bot"; "Video
// unavailable in your country" must be "geo", not "unavailable". Phrases must be lower case, as
// they are searched in lowered text. "http error 5" is a prefix that covers 500, 503 and the like.
const std::vector<Group>& groups() {
  static const std::vector<Group> g = {
      {"age", {"confirm your age", "age-restricted", "age restricted", "inappropriate for some users", "18+"}},
      {"bot", {"not a bot", "http error 429", "too many requests"}},
      {"private", {"private video", "video is private", "is private", "members-only", "members only"}},
      {"login", {"logged-in", "logged in", "login required", "log in to", "--cookies", "requires authentication",
                 "need to log in"}},
      {"drm", {"drm"}},
      {"geo", {"not available in your country", "geo restrict", "geo-restrict", "in your country",
               "from your location"}},
      {"unsupported", {"unsupported url"}},
      {"live", {"live event will begin", "premieres in", "is live", "currently live", "is_upcoming"}},
      {"disk", {"no space left", "errno 28", "winerror 112", "not enough space", "disk full"}},
      {"unavailable", {"video unavailable", "has been removed", "does not exist", "http error 404", "not found",
                       "is not available", "no video formats", "this video is unavailable",
                       "account has been terminated"}},
      {"network", {"timed out", "timeout", "getaddrinfo", "failed to resolve", "name resolution", "connection",
                   "network is unreachable", "unable to download webpage", "ssl", "remote end closed",
                   "temporary failure", "http error 5", "eof occurred", "unable to connect", "i/o error",
                   "input/output error"}},
  };
  return g;
}

bool white(char32_t c) { return paths::is_white_space(c); }

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Error lines are preferred so that a warning mentioning, say, a timeout doesn't set the class.
// Group order counts across the whole joined text, not line order: a "bot" phrase on the last line
// beats a "network" phrase on the first.
std::string classify_downloader_error(const std::vector<std::string>& lines) {
  std::string joined;
  bool any = false;
  for (const auto& l : lines) {
    if (!is_error_line(l)) continue;
    if (any) joined += '\n';
    joined += l;
    any = true;
  }
  // No line looked like an error, so the whole output is searched. Empty output ends as "unknown".
  if (!any) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines[i];
    }
  }
  const std::string low = paths::lower_full(joined);
  for (const auto& g : groups())
    for (std::string_view p : g.patterns)
      if (low.find(p) != std::string::npos) return g.cls;
  return "unknown";
}

// Example: "ERROR: cannot write /tmp/a.part (code 12)" becomes "cannot write (code 12)". The
// prefix is cut, the word with slashes is dropped, and "12)" stays because it has two digits.
std::string downloader_error_text(std::string_view output) {
  std::vector<std::string_view> lines;
  while (true) {
    auto nl = output.find('\n');
    std::string_view l = output.substr(0, nl);
    // The carriage return is dropped only when a newline follows; one at the very end of the
    // output is left for the later white space handling.
    if (!l.empty() && l.back() == '\r' && nl != std::string_view::npos) l.remove_suffix(1);
    lines.push_back(l);
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  std::string_view line;
  bool found = false;
  // Searches from the end, so the latest error wins. Lines that only begin with "ERR " don't count
  // here and are reached through the next loop, which takes the last line that isn't blank.
  for (auto it = lines.rbegin(); it != lines.rend() && !found; ++it)
    if (it->find("ERROR") != std::string_view::npos) line = *it, found = true;
  for (auto it = lines.rbegin(); it != lines.rend() && !found; ++it)
    if (!text::trim_white_space(*it).empty()) line = *it, found = true;
  if (!found) return "";
  // The last "ERROR:" in the line is used, and 6 is the length of that marker.
  if (auto at = line.rfind("ERROR:"); at != std::string_view::npos) line = line.substr(at + 6);

  // Words at Unicode white space; links, paths, addresses and long numbers go.
  const std::u32string s = paths::to_scalars(line);
  std::u32string kept;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && white(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !white(s[i])) ++i;
    if (start == i) break;
    std::u32string_view w(s.data() + start, i - start);
    int digits = 0;
    for (char32_t c : w) digits += ascii_digit(c) ? 1 : 0;
    // A word is dropped whole, so punctuation attached to a link or path goes with it. Four digits
    // anywhere in a word are enough: "id=1234" goes, "404" stays.
    if (w.find(U"://") != std::u32string_view::npos || w.find(U'/') != std::u32string_view::npos ||
        w.find(U'\\') != std::u32string_view::npos || w.find(U'@') != std::u32string_view::npos || digits >= 4)
      continue;
    if (!kept.empty()) kept += U' ';
    kept.append(w);
  }
  static constexpr std::u32string_view kMarks = U" .,:;-_()[]'";
  std::string out;
  for (char32_t c : kept) {
    // Checked before each append, so the text stops at 80. Only ASCII gets in, which makes bytes
    // and characters the same count. Letters of other scripts vanish here one by one.
    if (out.size() >= 80) break;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || ascii_digit(c) ||
              kMarks.find(c) != std::u32string_view::npos;
    if (ok) out += static_cast<char>(c);
  }
  return std::string(text::trim_white_space(out));
}

std::string linkdl_error_message(std::string_view cls, std::string_view site) {
  // The array size must equal the number of rows. With fewer rows the spare entries have an empty
  // key and an empty message, and an empty class would match them instead of the general text.
  static const std::array<std::pair<std::string_view, std::string_view>, 20> kMessages = {{
      {"bot",
       "YouTube просит войти в аккаунт — так он проверяет, что вы не робот. Войдите в YouTube в браузере Firefox "
       "(на Windows Chrome, Edge и Opera свой вход другим программам не отдают; на Mac подойдёт и Safari или "
       "Chrome) и нажмите «Повторить». Или попробуйте через час-другой"},
      {"age", "Видео 18+ — сайт показывает его только после входа в аккаунт"},
      {"geo", "Видео недоступно в вашей стране — попробуйте с VPN"},
      {"drm", "Видео защищено от копирования — скачать его нельзя"},
      {"live", "Это прямой эфир — скачать можно будет, когда он закончится"},
      {"disk", "На диске не хватает места — освободите место или выберите другую папку"},
      {"gone", "Разбор ссылки устарел — вставьте ссылку ещё раз"},
      {"login",
       "Сайт отдаёт это видео только после входа — войдите на этот сайт в браузере (Chrome, Firefox, Edge или "
       "Safari) и нажмите «Повторить»"},
      {"network", "Нет связи с сайтом — проверьте интернет и попробуйте ещё раз"},
      {"private", "Это закрытое видео — скачать его может только владелец"},
      {"bad_url", "Это не похоже на ссылку на видео"},
      {"no_tools", "Не удалось скачать загрузчик — проверьте интернет и нажмите «Повторить»"},
      {"playlist", "Это плейлист или канал — вставьте ссылку на одно видео"},
      {"canceled", "Отменено"},
      {"no_engine", "Нужен новый движок Corvel — откройте «Настройки → Модули», он обновится сам"},
      {"no_preview", "Посмотреть это видео заранее нельзя — выберите отрезок по кадрам"},
      {"unavailable", "Видео недоступно: его удалили или ссылка неверная"},
      {"unsupported", "Этот сайт не поддерживается — нужна ссылка на страницу с видео"},
      {"interrupted", "Загрузка прервалась — нажмите «Повторить», докачаем с того же места"},
      {"slow", ""},
  }};
  // Answered before the table is searched, so the empty "slow" row is not used. An empty site gets
  // the YouTube wording.
  if (cls == "slow") {
    return site.empty() || site == "YouTube"
               ? "Похоже, ютуб замедлен — включите VPN и нажмите «Повторить»"
               : "Сайт отдаёт видео очень медленно — попробуйте включить VPN и нажмите «Повторить»";
  }
  for (const auto& [k, m] : kMessages)
    if (k == cls) return std::string(m);
  return "Не получилось скачать — попробуйте ещё раз";
}

std::string linkdl_error_reply(const LdFailure& f) {
  json::object o;
  o["err"] = f.cls;
  // The site is not known here, so "slow" comes out with the YouTube wording.
  o["err_text"] = linkdl_error_message(f.cls, "");
  o["why"] = f.cls == "unknown" ? downloader_error_text(f.detail) : std::string();
  return json::write(o);
}

std::string last_error_line(const std::vector<std::string>& lines) {
  // Uses the same test as classify_downloader_error, so the line shown as detail is of the kind
  // that set the class.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (is_error_line(*it)) return *it;
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace tw::linkdl
