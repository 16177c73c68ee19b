// The line protocol of `serve`: one JSON object a line each way. Replies carry the request's
// "id" and "ok"; progress lines carry "ev":"progress" with "done" and "total". Everything written
// is valid UTF-8, one line per value.
//
// CFHELPER_SCENARIO makes the engine misbehave for the host's tests: a comma-separated list of
// directives, or "@<file>" (or an absolute path) naming a file that holds one, re-read before
// every request so that a test can change it while the engine runs.
#pragma once

#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfh {

namespace json = boost::json;

// Compact JSON text: strings as UTF-8 (invalid sequences replaced), floats in their shortest
// form with a fraction or exponent, non-finite floats as null.
void append_json(std::string& out, const json::value& v);
std::string to_json(const json::value& v);

struct Scenario {
  int slow_ms = 0;       // slow=MS: wait this long before each reply
  int file_ms = 0;       // file_ms=MS: an index run takes this long over each file
  int shuffle = 0;       // shuffle=N: hold replies and write each N of them in reverse order
  int die_after = 0;     // die_after=N: exit right after the Nth reply
  int die_at = 0;        // die_at=N: exit on reading the Nth request, leaving it unanswered
  int pad = 0;           // pad=BYTES: add a "pad" string of that length to each reply (long lines)
  bool garbage = false;  // write junk lines (text, an array, a number, objects without a usable id) before each reply
  bool bad_utf8 = false; // write one line that is not UTF-8 before the first reply
  bool progress = false; // write a progress line that carries the request's id before each reply
  bool hang = false;     // read requests, answer none
  bool crlf = false;     // end lines with CR LF
  bool nolf = false;     // with die_after: the last reply goes without its line feed
  bool linger = false;   // keep running after the end of input, and ignore SIGTERM
  bool exit_at_start = false;              // exit before the start line
  std::optional<std::string> fail;         // fail[=WORD]: every reply ok false (with error WORD when given)
  std::optional<std::string> ok_text;      // ok=TEXT: every reply carries "ok":"TEXT"
  std::string hold;                        // hold=PATH (fprev): a request waits before its work while PATH exists

  static Scenario parse(std::string_view text);
};

// Where the scenario comes from; reload() re-reads a scenario file.
class ScenarioSource {
 public:
  ScenarioSource();
  Scenario current() const {
    std::lock_guard lk(mu_);
    return sc_;
  }
  void reload();

 private:
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mu_;
  Scenario sc_;
};

class Output {
 public:
  explicit Output(ScenarioSource& sc) : sc_(sc) {}

  // A reply to the request with this id (absent for a line that was no request).
  void reply(const json::value* id, bool ok, json::object payload, std::string_view error = {});
  void fail(const json::value* id, std::string_view error) { reply(id, false, {}, error); }
  // A line outside the replies: progress, the start line.
  void event(const json::object& o);
  // Writes the replies a shuffle still holds (at the end of input).
  void flush_held();

 private:
  void write_line(std::string line, bool crlf, bool lf = true);
  void write_raw(std::string_view bytes);
  ScenarioSource& sc_;
  std::mutex mu_;
  std::vector<std::string> held_;
  std::atomic<int> replies_{0};
  bool bad_utf8_done_ = false;
};

}  // namespace cfh
