/*
 * Ties the page's command names to the account code. The bound lambdas read their arguments by
 * name, call into tw::account or the config, and return a JSON value or an error text; commands
 * with nothing to tell answer null. Both sign-in commands share one helper for their reply, and
 * the cloud copies run through cmd::run_work, which is given the opening words for a crash.
 */
#include "account/commands.h"

#include "account/actions.h"
#include "account/browser_login.h"
#include "account/feedback.h"
#include "account/inbox.h"
#include "account/reports.h"
#include "account/signin.h"
#include "account/sync.h"
#include "account/usage.h"
#include "commands/registry.h"
#include "core/app.h"
#include "core/config.h"
#include "core/events.h"

namespace tw {

namespace {

using cmd::Args;
using cmd::Result;

// A missing value becomes JSON null, which the page can tell apart from an empty text.
json::value opt_text(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

// A sign-in's reply: the answer without its token.
Result signed_in(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::value(account::answer_for_page(*r));
}

// The browser sign-in, with the opener's failure shown to the page: the address to open by hand.
Result browser_sign_in() {
  account::BrowserLoginSeams seams;
  seams.opener_failed = [](const std::string& url, const std::string& error) {
    // With no App there is nobody to tell: the event is dropped and the sign-in goes on waiting.
    if (App* a = app()) a->emit_all(events::kBrowserLoginOpen, json::object{{"url", url}, {"error", error}});
  };
  return signed_in(account::browser_login(seams));
}

Result text_or(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::value(std::move(*r));
}

}  // namespace

void register_account_commands() {
  using namespace account;
  // Captured by value in the lambdas below, because they are called after this function has
  // returned.
  const auto null = json::value(nullptr);
  cmd::bind("login_user", [](const Args& a) -> Result { return signed_in(login_user(a.str("email"), a.str("pass"))); });
  cmd::bind("browser_login", [](const Args&) -> Result { return browser_sign_in(); });
  cmd::bind("logout", [null](const Args&) -> Result {
    logout();
    return null;
  });
  cmd::bind("get_nickname", [](const Args&) -> Result { return opt_text(saved_nickname()); });
  cmd::bind("get_saved_email", [](const Args&) -> Result { return opt_text(saved_email()); });
  // A refusal by the server comes back as a success here, since account_request returns whatever
  // JSON it could parse; only failures to send, receive or parse become the command's error.
  cmd::bind("account_api", [](const Args& a) -> Result {
    auto r = account_request(a.str("action"), a.text_map("fields"));
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r);
  });
  cmd::bind("log_usage", [null](const Args& a) -> Result {
    auto p = a.opt_str("payload");
    // The view points into p, so p has to stay alive until log_usage returns.
    log_usage(a.str("event"), p ? std::optional<std::string_view>(*p) : std::nullopt);
    return null;
  });
  cmd::bind("usage_touch", [null](const Args&) -> Result {
    usage_touch();
    return null;
  });
  cmd::bind("get_telemetry_enabled", [](const Args&) -> Result { return json::value(current_config()->telemetry_enabled); });
  cmd::bind("set_telemetry_enabled", [null](const Args& a) -> Result {
    bool on = a.boolean("enabled");
    // The switch shows the stored value again the next time the settings open.
    (void)update_config_v([on](Config& c) { c.telemetry_enabled = on; });
    return null;
  });
  cmd::bind("report_error", [null](const Args& a) -> Result {
    report_error(a.str("context"), a.str("message"));
    return null;
  });

  // The account's copies on the server. A crash of their work is answered in their own words.
  cmd::bind("sync_presets_cloud", [](const Args& a) -> Result {
    // The work holds the arguments by reference, so it must be over before this lambda returns.
    // The same goes for the two copies below.
    return cmd::run_work(a, "Task failed: ", [&a] { return text_or(sync_presets_cloud(a.str("email"))); });
  });
  // Answers a fixed text and does no work, so the command name stays bound.
  cmd::bind("sync_effects", [](const Args&) -> Result { return json::value("effects off"); });
  cmd::bind("sync_sfx_cloud", [](const Args& a) -> Result {
    return cmd::run_work(a, "Async task failed: ", [&a] { return text_or(sync_sfx_cloud(a.str("email"))); });
  });
  cmd::bind("sync_metadata_cloud", [](const Args& a) -> Result {
    return cmd::run_work(a, "Async task failed: ", [&a] { return text_or(sync_metadata_cloud(a.str("email"))); });
  });

  // Feedback with a picture of the window, and the vendor's messages.
  cmd::bind("capture_window", [](const Args& a) -> Result { return text_or(account::capture_window(a.window())); });
  cmd::bind("send_feedback", [null](const Args& a) -> Result {
    // Filled by position, so the order must follow Feedback's members. The last four are all
    // optional strings, and swapping two of them would still compile.
    auto sent = send_feedback(Feedback{a.str("topic"), a.str("message"), a.opt_str("email"), a.opt_str("kind"),
                                       a.opt_str("context"), a.opt_str("screenshot")});
    if (!sent) return std::unexpected(std::move(sent.error()));
    return null;
  });
  // Inbox failures do not reach the page as errors: a failed fetch answers an empty list, and a
  // failed read mark answers false.
  cmd::bind("inbox_fetch", [](const Args&) -> Result { return json::value(inbox_fetch()); });
  cmd::bind("inbox_read", [](const Args& a) -> Result { return json::value(inbox_read(a.i64_list("ids"))); });
}

}  // namespace tw
