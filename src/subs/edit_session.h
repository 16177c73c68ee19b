// Edit sessions of subtitle jobs: the engine's `editor` subcommand run for one job as a loopback
// HTTP server, the registry of running sessions (one per job), the forwarding of the page's calls
// to it, and the threads that follow its render status and end it on request.
//
// Each session gets a secret of its own through the engine's environment; every forwarded call
// carries it (header X-Corvel-Edit-Secret), and the engine refuses calls without it or with a
// Host other than 127.0.0.1:<port>.
//
// Locks: the registry has one, held only to look up, insert or remove an entry; each job has an
// opening lock held for the whole of an open (taken before the registry's, never inside it), so
// two opens of one job never start two engines. No lock is held during an HTTP call, a file
// read, a sleep or a wait for a process.
#pragma once

#include "core/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::subs {

namespace fs = std::filesystem;

// {"port": n} of the job's running session, else of a new one. Errors: "bad_id", "gone",
// "no_job", "no_engine", "no_styles", "spawn: …", "no_port".
std::expected<json::value, std::string> subs_edit_open(std::string_view id);
// Lets the job's session end once no render runs (looked at every 500 ms, for 1800 s at most);
// returns at once. Errors: "bad_id", "gone".
std::expected<void, std::string> subs_edit_close(std::string_view id);
// The edit server's JSON reply to one of its four paths; a body is POSTed, no body is a GET.
// Errors: "bad path", "closed", the server's "error" text (else "error"), a reply that is no JSON.
std::expected<json::value, std::string> subs_edit_api(std::string_view id, std::string_view path,
                                                      const std::optional<json::value>& body);

// Every job that has a session now.
std::vector<std::string> subs_edit_session_ids();
// Ends every session (the module swap): returns once their engines have ended.
void close_all_subs_edit_sessions();

// The port of a "PORT <n>" line of the engine's output: white space around the line and the
// number, a leading "+"; 1 to 65535. None for any other line.
std::optional<std::uint16_t> parse_port_line(std::string_view line);

// Test seam: how long an open waits for the engine's port (40 s).
void set_port_wait_for_tests(std::chrono::milliseconds wait);

}  // namespace tw::subs
