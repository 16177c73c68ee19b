// Sign-in by password, the storing of a login answer shared with the browser sign-in, sign-out
// and the page's questions about who is signed in. Every step reads config.json afresh, so a
// sign-in or sign-out is seen by the next request at once.
//
// A login answer is text parted by "|": part 0 "OK" on success, parts 1 and 2 for the page, part
// 3 the token, part 4 the nickname, and anywhere an "email=" part (browser sign-in). Any other
// answer is a failure, passed on as it is ("code|message").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::account {

// The most bytes of a login answer the program reads.
inline constexpr std::size_t kMaxLoginAnswer = 64u << 10;

// Stores what a successful answer carries (the e-mail, the nickname when it has one, the token
// sealed, or cleared when it has none) and gives the answer back; a failure answer is the error,
// and nothing is stored.
std::expected<std::string, std::string> store_login_answer(std::string_view email, std::string_view answer);

// The browser sign-in's answer: the e-mail of its "email=" part, then store_login_answer; an OK
// answer without an e-mail holding "@" fails with "ERROR|Сайт не прислал почту аккаунта".
std::expected<std::string, std::string> parse_login_answer(std::string_view answer);

// The answer as the page gets it: the token's part emptied (the page reads the e-mail and the
// nickname only), every other byte as it came.
std::string answer_for_page(std::string_view answer);

// `login_user`: posts the form to the server and stores its answer. The error is the server's
// failure answer or the HTTP client's text.
std::expected<std::string, std::string> login_user(const std::string& email, const std::string& pass);

// `logout`: clears the e-mail, the nickname and the token, and removes the cached effects
// catalogue.
void logout();

std::optional<std::string> saved_email();
std::optional<std::string> saved_nickname();

}  // namespace tw::account
