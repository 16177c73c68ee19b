/*
 * Writes the engine's output lines and applies the scenario's misbehaviour to them. A Scenario is
 * parsed from directives and kept by ScenarioSource, which hands out copies under its own lock, so
 * threads can read it while the request loop reloads it. Output turns each reply or event into
 * compact JSON and writes it to standard output under one mutex, which keeps lines from different
 * threads whole. Replies held back for a shuffle stay in Output until enough have gathered, a
 * reply ends the hold, or flush_held is called.
 */
#include "protocol.h"

#include "text.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace cfh {

namespace {

// Invalid UTF-8 is replaced before the quoting. Line feeds inside a string come out as an escape,
// which is what keeps one value on one line.
void append_string(std::string& out, std::string_view raw) {
  std::string s = valid_utf8(raw);
  out += '"';
  // The loop variable has to be unsigned: as a signed char, a byte such as 0xC3 would be negative,
  // pass the c < 0x20 test and be escaped instead of copied.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

int to_int(std::string_view v) {
  // The copy gives atoi the terminating NUL that a view lacks. Text that is no number gives 0 and
  // negative numbers are raised to 0, so a bad value turns the directive off.
  int n = std::atoi(std::string(v).c_str());
  return std::max(n, 0);
}

}  // namespace

void append_json(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: out += "null"; break;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case json::kind::int64: out += fmt::format("{}", v.get_int64()); break;
    case json::kind::uint64: out += fmt::format("{}", v.get_uint64()); break;
    case json::kind::double_: {
      double d = v.get_double();
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      std::string t = fmt::format("{}", d);
      // A whole number such as 3.0 formats as "3", which a reader would take for an integer, so
      // ".0" is added. Text like 1e+20 already has its exponent and stays.
      if (t.find_first_of(".eE") == std::string::npos) t += ".0";
      out += t;
      break;
    }
    case json::kind::string: append_string(out, v.get_string()); break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        append_json(out, e);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        append_string(out, kv.key());
        out += ':';
        append_json(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

std::string to_json(const json::value& v) {
  std::string s;
  append_json(s, v);
  return s;
}

Scenario Scenario::parse(std::string_view text) {
  Scenario s;
  std::size_t i = 0;
  // With i equal to the size, one last empty item is read and matches no key; j + 1 then passes
  // the end and stops the loop. Empty text therefore gives the defaults.
  while (i <= text.size()) {
    std::size_t j = text.find_first_of(",\n", i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view item = text.substr(i, j - i);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\r')) item.remove_suffix(1);
    // Blanks are trimmed around the item but not around the equals sign. Unknown keys are ignored,
    // a repeated key takes its last value, and flags such as garbage are set by their name,
    // whatever value follows.
    std::string_view key = item, val;
    bool has_val = false;
    if (auto eq = item.find('='); eq != std::string_view::npos) {
      key = item.substr(0, eq);
      val = item.substr(eq + 1);
      has_val = true;
    }
    if (key == "slow") s.slow_ms = to_int(val);
    else if (key == "file_ms") s.file_ms = to_int(val);
    else if (key == "shuffle") s.shuffle = to_int(val);
    else if (key == "die_after") s.die_after = to_int(val);
    else if (key == "die_at") s.die_at = to_int(val);
    else if (key == "pad") s.pad = to_int(val);
    else if (key == "garbage") s.garbage = true;
    else if (key == "bad_utf8") s.bad_utf8 = true;
    else if (key == "progress") s.progress = true;
    else if (key == "hang") s.hang = true;
    else if (key == "crlf") s.crlf = true;
    else if (key == "nolf") s.nolf = true;
    else if (key == "linger") s.linger = true;
    else if (key == "exit_at_start") s.exit_at_start = true;
    else if (key == "fail") s.fail = has_val ? std::string(val) : std::string();
    else if (key == "ok") s.ok_text = std::string(val);
    else if (key == "hold") s.hold = std::string(val);
    i = j + 1;
  }
  return s;
}

ScenarioSource::ScenarioSource() {
  const char* v = std::getenv("CFHELPER_SCENARIO");
  if (!v || !*v) return;
  std::string_view s = v;
  // A leading @ or slash names a file, which reload() can read again; other text is parsed here
  // once and stays for the whole run.
  if (s.front() == '@') file_ = std::filesystem::path(std::string(s.substr(1)));
  else if (s.front() == '/') file_ = std::filesystem::path(std::string(s));
  if (file_) reload();
  else sc_ = Scenario::parse(s);
}

void ScenarioSource::reload() {
  if (!file_) return;
  std::ifstream f(*file_, std::ios::binary);
  // Read and parsed before the lock is taken, so that current() waits only for the move. A file
  // that can't be read gives empty text and so the default scenario.
  Scenario sc = Scenario::parse(std::string(std::istreambuf_iterator<char>(f), {}));
  std::lock_guard lk(mu_);
  sc_ = std::move(sc);
}

void Output::write_raw(std::string_view bytes) {
  // write may take only part of the bytes, so the loop goes on with the rest; an interrupted call
  // is simply repeated.
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone; nothing more can be said
    }
    bytes.remove_prefix(std::size_t(n));
  }
}

void Output::write_line(std::string line, bool crlf, bool lf) {
  // Callers hold mu_. The line ending joins the text first, so that both go out in one buffer.
  if (lf) line += crlf ? "\r\n" : "\n";
  write_raw(line);
}

void Output::event(const json::object& o) {
  std::string line = to_json(o);
  // Events skip the shuffle and the reply count, so a progress line can overtake replies that are
  // still held.
  bool crlf = sc_.current().crlf;
  std::lock_guard lk(mu_);
  write_line(std::move(line), crlf);
}

void Output::reply(const json::value* id, bool ok, json::object payload, std::string_view error) {
  // One copy serves the whole reply, so a reload on another thread can't change the rules halfway.
  // A hanging scenario returns before the reply is counted.
  const Scenario sc = sc_.current();
  if (sc.hang) return;
  json::object o;
  if (id) o["id"] = *id;
  // A forced failure or a forced "ok" text drops the payload; an empty fail word leaves out
  // "error" too.
  if (sc.fail) {
    o["ok"] = false;
    if (!sc.fail->empty()) o["error"] = *sc.fail;
  } else if (sc.ok_text) {
    o["ok"] = *sc.ok_text;
  } else {
    o["ok"] = ok;
    if (!ok) o["error"] = error;
    for (auto& kv : payload) o[kv.key()] = std::move(kv.value());
  }
  if (sc.pad > 0) o["pad"] = std::string(std::size_t(sc.pad), 'x');
  std::string line = to_json(o);

  // The wait comes before the lock, so other threads can write meanwhile.
  if (sc.slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sc.slow_ms));
  std::lock_guard lk(mu_);
  if (sc.bad_utf8 && !bad_utf8_done_) {
    bad_utf8_done_ = true;
    write_line("not \xff\xfe utf-8", sc.crlf);
  }
  if (sc.garbage) {
    for (const char* junk : {"garbage, not json", "[1,2,3]", "42", "\"text\"", "{\"id\":-1,\"ok\":true}",
                             "{\"id\":1.5,\"ok\":true}", "{\"id\":\"7\",\"ok\":true}", "{\"ev\":\"other\"}", "{",
                             ""})
      write_line(junk, sc.crlf);
  }
  if (sc.progress) {
    json::object p{{"ev", "progress"}, {"done", 1}, {"total", 2}};
    if (id) p["id"] = *id;
    write_line(to_json(p), sc.crlf);
  }
  // Held replies count as well. With shuffle 3 and die_after 2, the first reply is held and the
  // second is the last: the first goes out, then the second, then the process ends.
  int n = ++replies_;
  bool last = sc.die_after > 0 && n >= sc.die_after;
  if (sc.shuffle > 1 && !last) {
    held_.push_back(std::move(line));
    if (int(held_.size()) >= sc.shuffle) {
      // With shuffle 3, replies A, B and C are written as C, B, A when C arrives.
      for (auto it = held_.rbegin(); it != held_.rend(); ++it) write_line(std::move(*it), sc.crlf);
      held_.clear();
    }
  } else {
    // Also reached when a reload has switched the shuffle off: replies still held go out ahead of
    // this one and are not lost.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) write_line(std::move(*it), sc.crlf);
    held_.clear();
    write_line(std::move(line), sc.crlf, !(last && sc.nolf));
  }
  // Ends at once, without destructors or joining threads. Nothing is lost from the lines above, as
  // write_raw doesn't buffer.
  if (last) _exit(3);
}

void Output::flush_held() {
  bool crlf = sc_.current().crlf;
  std::lock_guard lk(mu_);
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) write_line(std::move(*it), crlf);
  held_.clear();
}

}  // namespace cfh
