// Browser sign-in: the program opens the vendor's connect page in the user's browser and waits on
// a loopback port of its own for the browser to come back to /cb?code=…&state=…; the code and
// this attempt's verifier are traded for a login answer at /api_login.php, stored as a password
// sign-in's is, and the browser is sent on to the result page. Each attempt has its own port,
// state and verifier (the challenge, SHA-256 of the verifier, goes out in the browser's address;
// the verifier only to the server). A newer attempt or `browser_login_cancel` ends a waiting one
// with "cancel"; ten minutes without a valid callback end it with "timeout".
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tw::account {

// 2n lower-case hexadecimal digits of n bytes from the system's secure random source.
std::string random_hex(std::size_t n);
// SHA-256 of the verifier's text, in lower-case hexadecimal.
std::string challenge_of(std::string_view verifier);

// What a callback's request target carries: code and state, taken raw (no percent-decoding),
// a later key replacing an earlier one. `valid` when the target begins with "/cb?", the code is 1
// to 128 ASCII letters and digits and the state is the attempt's.
struct Callback {
  bool is_callback = false;
  std::string code;
  std::string state;
};
Callback parse_callback_target(std::string_view target);
bool callback_valid(const Callback& cb, std::string_view state);

// Told that the opener could not open the connect page: the page's address and what went wrong.
using OpenerFailed = std::function<void(const std::string& url, const std::string& error)>;

struct BrowserLoginSeams {
  // Opens the connect page (default: the desktop's opener); a failure it finds later goes to
  // the second argument.
  std::function<std::expected<void, std::string>(const std::string& url, OpenerFailed later)> open;
  // Hears the opener's failure, at once or later, while the attempt waits on.
  OpenerFailed opener_failed;
  std::chrono::milliseconds wait{std::chrono::minutes(10)};
};

// `browser_login`: the whole login answer on success; the error is "cancel", "timeout", the
// server's failure answer, "ERROR|Сайт не прислал почту аккаунта", or the text of a socket or HTTP
// failure. An opener that fails does not end the attempt: the user can open the address by
// hand, and `opener_failed` hears of it (only while this attempt is the newest).
std::expected<std::string, std::string> browser_login(const BrowserLoginSeams& seams = {});

}  // namespace tw::account
