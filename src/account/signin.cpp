/*
 * Turns a login answer into the stored sign-in and clears it again on sign-out. login_user and
 * parse_login_answer both end in store_login_answer, which seals the token first and then writes
 * the e-mail, nickname and token in one configuration update. It returns the answer with the token
 * still inside; answer_for_page is the step that takes it out.
 */
#include "account/signin.h"

#include "account/token.h"
#include "account/vendor_post.h"
#include "core/config.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/text.h"
#include "core/vendor.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

namespace tw::account {

namespace {

// Empty parts are kept so that positions hold: "OK|||T" gives four parts with "T" at index 3, and
// an empty answer gives one empty part. The views point into `answer`, which must outlive them.
std::vector<std::string_view> parts_of(std::string_view answer) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t bar = answer.find('|');
    parts.push_back(answer.substr(0, bar));
    if (bar == std::string_view::npos) return parts;
    answer.remove_prefix(bar + 1);
  }
}

bool is_ok(std::string_view answer) { return answer.size() >= 2 && answer.starts_with("OK"); }

}  // namespace

std::expected<std::string, std::string> store_login_answer(std::string_view email, std::string_view answer) {
  if (!is_ok(answer)) return std::unexpected(std::string(answer));
  auto parts = parts_of(answer);
  std::string token(parts.size() > 3 ? parts[3] : std::string_view());
  std::string nick(parts.size() > 4 ? text::trim_white_space(parts[4]) : std::string_view());
  std::optional<std::string> sealed;
  if (!token.empty()) {
    auto s = seal_token(token);
    // The token is never kept in the clear: without its key the sign-in fails as a whole.
    if (!s) {
      log::line(s.error());
      return std::unexpected(std::string("ERROR|Не удалось сохранить вход на этом компьютере"));
    }
    sealed = std::move(*s);
  }
  // A failed save is logged by the store; the sign-in's answer stands.
  (void)update_config_v([&](Config& c) {
    c.user_email = std::string(email);
    // An answer without a nickname leaves the stored one, while the token below is overwritten
    // even by none.
    if (!nick.empty()) c.nickname = nick;
    c.license_token = sealed;
  });
  return std::string(answer);
}

std::expected<std::string, std::string> parse_login_answer(std::string_view answer) {
  std::string email;
  for (std::string_view p : parts_of(answer))
    if (p.starts_with("email=")) {
      email = text::trim_white_space(p.substr(6));
      break;
    }
  // A failure answer passes this check without an e-mail, so that store_login_answer returns the
  // server's own text as the error.
  if (is_ok(answer) && email.find('@') == std::string::npos)
    return std::unexpected(std::string("ERROR|Сайт не прислал почту аккаунта"));
  return store_login_answer(email, answer);
}

std::string answer_for_page(std::string_view answer) {
  auto parts = parts_of(answer);
  // Only the part's content goes, its bars stay: "OK|a|b|T|Ann" becomes "OK|a|b||Ann", and the
  // nickname keeps index 4.
  if (parts.size() <= 3 || parts[3].empty()) return std::string(answer);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '|';
    if (i != 3) out.append(parts[i]);
  }
  return out;
}

std::expected<std::string, std::string> login_user(const std::string& email, const std::string& pass) {
  const std::string hwid = computer_id();
  log::console_line(fmt::format("Попытка входа: {} (HWID: {})", email, hwid));
  auto body = post_login_form({{"email", email}, {"password", pass}, {"hwid", hwid}, {"pc_info", computer_description()}});
  if (!body) return std::unexpected(body.error());
  return store_login_answer(email, *body);
}

// Clears local state only; no request is sent from here.
void logout() {
  (void)update_config_v([](Config& c) {
    c.user_email.reset();
    c.nickname.reset();
    c.license_token.reset();
  });
  // The cached effects catalogue belongs to the account that signed out.
  auto dir = app_data_dir();
  if (!dir) return;
  // With an error code, a missing or locked cache file does not throw: fs::remove gives false and
  // the sign-out is still complete.
  std::error_code ec;
  if (fs::remove(*dir / "effects_cache.json", ec)) log::console_line("Кэш эффектов удален в целях безопасности.");
}

std::optional<std::string> saved_email() { return current_config()->user_email; }
std::optional<std::string> saved_nickname() { return current_config()->nickname; }

}  // namespace tw::account
