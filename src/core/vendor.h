// The vendor's web server: its base address, a setting ($TW_VENDOR_URL, else the built-in one),
// the addresses of its endpoints, every one of them here, and the public key its updates are
// signed with. Requests go there only over https,
// or over plain http to a loopback host (the stand-ins of the tests and the demo run). None of
// these addresses carries the account token.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tw::vendor {

// The base address as configured, without a trailing "/".
std::string base_url();

// The base joined with `path` ("/api_x.php"); fails when the base is neither https nor http to
// 127.0.0.1, localhost or [::1].
std::expected<std::string, std::string> endpoint(std::string_view path);

// ---- endpoints, built from the base address (without a trailing slash) ----

// POST of the JSON body {q, d, v} (AI search's query expansion): a text whose first line is
// "OK", then KEY tab VALUE lines.
inline constexpr std::string_view kQueryExpansionPath = "/api_corvel_sfxq.php";
std::string query_expansion_url(std::string_view base);
// POST of the music library's smart search.
inline constexpr std::string_view kMusicSearchPath = "/api_cutfold_search.php";

// GET with "If-None-Match": 200 with a body beginning "OK" (and an "etag" header) is the
// section's manifest; 304 means unchanged. `section` is "music" or "sfx".
std::string library_manifest_url(std::string_view base, std::string_view section);
// The built-in prefix of the section's files (a manifest's BASE line may name another).
std::string library_files_base(std::string_view base, std::string_view section);

// GET with the query a=catalog, a=pack&name=…, or a=file&name=…&id=… (emoji packs): JSON
// answers, and the item files' bytes.
inline constexpr std::string_view kEmojiPath = "/api_corvel_emoji.php";

// The name of this build's modules feed on the server.
inline constexpr std::string_view kModulesPlatform = "linux-x64";
// The folder of the module files; relative manifest rows lie under it.
std::string modules_base_url(std::string_view base);
// GET: 2xx is a modules manifest; 404 or an HTML page means no modules for this system. The
// time in whole Unix seconds keeps caches out of the way (0 before 1970).
std::string modules_feed_url(std::string_view base, std::int64_t unix_seconds);

// GET: the font catalogue (a JSON document) when the server has one newer than the program's.
inline constexpr std::string_view kFontsCatalogPath = "/corvel/fonts/catalog.json";

// ---- the plugin store ----

// GET: the public plugin catalogue, a JSON array of plugin records.
inline constexpr std::string_view kPluginsPath = "/api_get_plugins.php";
// POST of a form (token, lang): the plugins page's feed, a JSON document composed for the account.
inline constexpr std::string_view kPluginsFeedPath = "/api_corvel_plugins.php";
// POST of a form (email, token): the account's plugins, their versions and archive addresses.
inline constexpr std::string_view kMyPluginsPath = "/api_my_plugins.php";
// The vendor's domain: the host of the base address, lower case, without scheme, user or port.
// Plugin archives are fetched only from it or its sub-domains.
std::string domain();

// ---- the account and the telemetry ----

// POST of a form: password sign-in (email, password, hwid, pc_info) and the browser sign-in's
// exchange (bcode, verifier, hwid, pc_info). The answer is text: "OK|…|…|token|nickname…".
inline constexpr std::string_view kLoginPath = "/api_login.php";
// POST of a form with "action": account creation and password reset; the answer is JSON.
inline constexpr std::string_view kAccountPath = "/api_app_account.php";
// POST of JSON: the minute's ping, the usage events, an error report.
inline constexpr std::string_view kPingPath = "/api_corvel_ping.php";
inline constexpr std::string_view kAnalyticsPath = "/api_analytics.php";
inline constexpr std::string_view kErrorReportPath = "/api_telemetry.php";
// POST of a form (email, token and the copy) that keeps the account's copy on the server: the
// user's presets ("presets", "action" sync or replace), the sound statistics ("stats") and the
// sound library's layout ("data"). JSON answers whose "status" is "success" when they are done.
inline constexpr std::string_view kSyncPresetsPath = "/api_sync_presets.php";
inline constexpr std::string_view kSyncSfxPath = "/api_sync_sfx.php";
inline constexpr std::string_view kSyncMetadataPath = "/api_sync_metadata.php";
// POST of JSON: the user's feedback (answer {"success": true} or an "error" text), and the
// vendor's messages for the account ("action" list or read; answer {"ok": true, "items": […]}).
inline constexpr std::string_view kFeedbackPath = "/api_main_feedback.php";
inline constexpr std::string_view kInboxPath = "/api_corvel_inbox.php";
// The page the browser sign-in opens in the user's browser; it sends the browser back to the
// program's loopback callback with a code and the state.
inline constexpr std::string_view kConnectPath = "/corvel_connect.php";
std::string connect_page_url(std::string_view base, std::uint16_t port, std::string_view state,
                             std::string_view challenge);
// Where the callback sends the browser when the sign-in has ended.
std::string connect_done_url(std::string_view base, bool ok);

// GET with "Cache-Control: no-cache": this system's update manifest, a JSON object {version,
// notes, url, signature}. The installer it names lies in the same folder of the server.
inline constexpr std::string_view kUpdateManifestPath = "/updates/corvel_linux.json";

// The minisign public key of the updates: standard base64 of the text of a minisign public-key
// file (its untrusted comment line and its key line). $TW_UPDATE_PUBKEY, else the built-in one.
std::string update_public_key();

}  // namespace tw::vendor
