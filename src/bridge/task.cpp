#include "bridge/task.h"

#include "bridge/bridge.h"
#include "bridge/scripts.h"
#include "core/log.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/editor_dirs.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tw::bridge {

namespace {

constexpr std::array<std::string_view, 9> kOps = {"ping",       "fonts",     "frame",
                                                  "timeline",   "subs_place", "subs_sync",
                                                  "subs_titles", "subs_replace", "subs_remove"};

std::atomic<bool> g_busy{false};
std::atomic<std::uint64_t> g_last_kick{0};

using Fail = std::unexpected<std::string>;
Fail fail(std::string_view word) { return Fail(std::string(word)); }

// A value on one line of task.txt: CR, LF and tab become blanks.
std::string blanked(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return out;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

const json::value* member(const json::object* o, std::string_view key) {
  return o ? o->if_contains(key) : nullptr;
}

const json::string* nonempty_str(const json::object* o, std::string_view key) {
  auto* v = member(o, key);
  if (!v || !v->is_string() || v->get_string().empty()) return nullptr;
  return &v->get_string();
}

std::optional<double> number(const json::value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

// The shortest decimal text that reads back as `v`, never with an exponent (2 -> "2").
std::string plain_number(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string s = fmt::format("{}", v);
  auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
  }
  int exp = std::atoi(s.c_str() + e + 1);
  std::string mant = s.substr(0, e);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  int point = 0;  // digits before the decimal point in the mantissa
  for (char c : mant) {
    if (c == '.') point = static_cast<int>(digits.size());
    else digits += c;
  }
  if (mant.find('.') == std::string::npos) point = static_cast<int>(digits.size());
  point += exp;
  std::string out;
  if (point <= 0) out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  else if (point >= static_cast<int>(digits.size()))
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  else out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  return neg ? "-" + out : out;
}

std::string rounded(double v) { return fmt::format("{}", static_cast<std::uint64_t>(std::round(v))); }

bool absolute_path(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::expected<std::string, std::string> clip_line(const json::value& el) {
  auto* o = el.if_object();
  auto* file = member(o, "file");
  auto frame = number(member(o, "frame"));
  auto frames = number(member(o, "frames"));
  if (!file || !file->is_string() || !frame || !frames) return fail("bad_args");
  std::string_view path = file->get_string();
  if (!absolute_path(path) || path.find_first_of(std::string_view("\r\n\t\0", 4)) != std::string_view::npos)
    return fail("bad_args");
  if (*frame < 0 || *frames < 1) return fail("bad_args");
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(std::string(path)), ec)) return fail("no_file");
  return fmt::format("CLIP={}\t{}\t{}\n", rounded(*frame), rounded(*frames), path);
}

std::expected<std::string, std::string> title_line(const json::value& el) {
  auto* o = el.if_object();
  auto num0 = [&](std::string_view k) { return number(member(o, k)).value_or(0); };
  double frame = num0("frame");
  double frames = std::round(num0("frames"));
  if (frame < 0 || frames < 1) return fail("bad_args");
  std::array<double, 3> rgb{1, 1, 1};
  if (auto* c = member(o, "color"); c && c->is_array())
    for (std::size_t i = 0; i < 3 && i < c->get_array().size(); ++i)
      rgb[i] = number(&c->get_array()[i]).value_or(1);
  std::string line = "TITLE=" + plain_number(std::round(frame)) + "\t" + plain_number(frames);
  for (auto k : {"d_l1", "d_acc", "d_l3", "l1_size", "acc_size"}) line += "\t" + plain_number(num0(k));
  for (double c : rgb) line += "\t" + plain_number(c);
  for (auto k : {"l1", "acc", "l3"}) {
    std::string t = task_title_text(el, k);
    if (has_nul(t)) return fail("bad_args");
    line += "\t" + t;
  }
  return line + "\n";
}

}  // namespace

bool is_task_op(std::string_view op) {
  for (auto o : kOps)
    if (o == op) return true;
  return false;
}

std::string task_title_text(const json::value& title, std::string_view key) {
  auto* v = member(title.if_object(), key);
  if (!v || !v->is_string()) return {};
  std::string out;
  for (char c : std::string_view(v->get_string())) {
    if (c == '\t') out += ' ';
    else if (c == '\r') continue;
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::expected<std::string, std::string> task_text(std::string_view op, const json::value& args,
                                                  std::string_view id) {
  const json::object* o = args.if_object();
  std::string out = fmt::format("ID={}\nCMD={}\n", id, op);
  // A value that carries a NUL cannot travel in a line of text.
  auto text_line = [&](std::string_view key, std::string_view v) -> std::expected<void, std::string> {
    if (has_nul(v)) return fail("bad_args");
    out += fmt::format("{}={}\n", key, blanked(v));
    return {};
  };
  if (auto* n = member(o, "name"); n && n->is_string()) {
    auto t = text::trim(n->get_string());
    if (!t.empty()) TW_TRY(text_line("NAME", t));
  }
  auto* track = member(o, "track");
  if (track && track->is_number()) {
    out += "TRACK=" + json::write(*track) + "\n";
  } else if (track && track->is_string() && !track->get_string().empty()) {
    TW_TRY(text_line("TRACK", track->get_string()));
  } else if (op == "subs_remove" || op == "subs_replace") {
    return fail("bad_args");
  }
  if (auto* s = nonempty_str(o, "timeline")) TW_TRY(text_line("TL", *s));
  if (auto* s = nonempty_str(o, "path")) TW_TRY(text_line("PATH", *s));
  auto* clips = member(o, "clips");
  bool no_clips = !clips || !clips->is_array() || clips->get_array().empty();
  if ((op == "subs_place" || op == "subs_sync") && no_clips) return fail("bad_args");
  if (!no_clips)
    for (auto& el : clips->get_array()) {
      auto l = TW_TRY(clip_line(el));
      out += l;
    }
  if (auto* r = member(o, "remove"); r && r->is_array())
    for (auto& el : r->get_array())
      if (el.is_string() && !el.get_string().empty()) TW_TRY(text_line("REMOVE", el.get_string()));
  for (auto k : {std::pair{"tpl", "TPL"}, {"tbin", "TBIN"}, {"drb", "DRB"}})
    if (auto* s = nonempty_str(o, k.first)) TW_TRY(text_line(k.second, *s));
  if (auto* k = member(o, "keep"); k && k->is_bool() && k->get_bool()) out += "KEEP=1\n";
  if (auto* f = member(o, "fonts"); f && f->is_array())
    for (auto& el : f->get_array())
      if (el.is_string() && absolute_path(el.get_string())) TW_TRY(text_line("FONT", el.get_string()));
  auto* titles = member(o, "titles");
  bool no_titles = !titles || !titles->is_array() || titles->get_array().empty();
  if (op == "subs_titles" && no_titles) return fail("bad_args");
  if (!no_titles)
    for (auto& el : titles->get_array()) {
      auto l = TW_TRY(title_line(el));
      out += l;
    }
  out += "END=1\n";
  return out;
}

std::optional<json::value> read_task_result(const fs::path& dir) {
  std::ifstream f(dir / "task_result.json", std::ios::binary);
  if (!f) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  auto p = json::parse_strict(text);
  if (!p) return std::nullopt;
  return std::move(p->v);
}

std::string resolve_error_text(std::string_view system_text) { return fmt::format("resolve|{}", system_text); }

TaskTimings& task_timings() {
  static TaskTimings t = [] {
    TaskTimings d;
    auto secs = [](const char* var) -> std::optional<std::uint64_t> {
      auto v = platform::env(var);
      if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      return std::strtoull(v->c_str(), nullptr, 10);
    };
    if (auto s = secs("TW_BRIDGE_ANSWER_SECS")) d.answer = std::chrono::seconds(*s);
    if (auto s = secs("TW_BRIDGE_RUN_STALE_SECS")) d.run_stale_secs = *s;
    return d;
  }();
  return t;
}

void reset_kick_clock_for_tests() { g_last_kick = 0; }

bool kick_bridge() {
  auto data = editor_data_dir();
  if (!data) return false;
  std::error_code ec;
  if (!fs::exists(*data / "autostart.lua", ec)) return false;
  const fs::path install = platform::editor_install_dir();
  fs::path runner;
  for (auto cand : {install / "bin" / "fuscript", install / "libs" / "Fusion" / "fuscript"})
    if (fs::is_regular_file(cand, ec)) {
      runner = cand;
      break;
    }
  if (runner.empty()) return false;
  auto kick = carried_script("kick.lua");
  if (!kick) return false;
  const fs::path kick_path = *data / "kick.lua";
  write_bridge_file(kick_path, *kick);
  platform::Launch launch;
  launch.program = runner;
  launch.args = {"-l", "lua", kick_path.string()};
  launch.out = platform::Output::capture(64 * 1024);
  launch.time_limit = task_timings().runner;
  auto run = platform::run(std::move(launch));
  if (!run) {
    log::line("davinci: fuscript не запустился: " + run.error());
    return false;
  }
  bool ok = run->out.find("TW_KICK_OK") != std::string::npos;
  log::line(std::string("davinci: мост молчал — просьба запустить его через fuscript: ") +
            (ok ? "отправлена" : "DaVinci не пустил"));
  return ok;
}

namespace {

// Wakes a silent bridge; true once its heartbeat is fresh. `seen_running`: the caller found the
// editor's process a moment ago, and the process table is not read again.
bool wake_bridge(const fs::path& dir, bool seen_running) {
  if (!seen_running && !is_resolve_running()) return false;
  const std::uint64_t now = unix_secs(), last = g_last_kick.load();
  const std::uint64_t since = now > last ? now - last : 0;
  if (since + 1 <= task_timings().kick_gap_secs) return false;
  g_last_kick.store(now);
  if (!kick_bridge()) return false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (bridge_heartbeat_fresh(dir, 5)) return true;
    if (std::chrono::steady_clock::now() - start > task_timings().wake) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::string first_line(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::string line;
  if (!f || !std::getline(f, line)) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

const json::value* obj_member(const json::value& v, std::string_view k) {
  return v.is_object() ? v.get_object().if_contains(k) : nullptr;
}

bool is_str(const json::value* v, std::string_view s) { return v && v->is_string() && v->get_string() == s; }

std::expected<json::value, std::string> await_answer(const fs::path& dir, std::string_view op,
                                                     const std::string& id) {
  const auto start = std::chrono::steady_clock::now();
  const auto& tm = task_timings();
  bool run_seen = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (auto r = read_task_result(dir); r && is_str(obj_member(*r, "id"), id)) {
      if (is_str(obj_member(*r, "state"), "done")) {
        auto* ok = obj_member(*r, "ok");
        if (ok && ok->is_bool() && ok->get_bool()) {
          auto* data = obj_member(*r, "data");
          return data ? *data : json::value(nullptr);
        }
        auto* e = obj_member(*r, "error");
        auto* m = obj_member(*r, "msg");
        std::string code = e && e->is_string() ? std::string(e->get_string()) : "resolve";
        std::string msg = m && m->is_string() ? std::string(m->get_string()) : "";
        log::line(fmt::format("davinci_cmd {}: {} {}", op, code, msg));
        if (code == "resolve" && !msg.empty()) return fail("resolve|" + msg);
        return fail(code);
      }
      run_seen = true;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (run_seen) {
      if (!bridge_heartbeat_fresh(dir, tm.run_stale_secs)) return fail("timeout");
    } else if (waited > tm.answer) {
      return fail(bridge_heartbeat_fresh(dir, 5) ? "no_answer" : "offline");
    }
    if (waited > tm.cap) return fail("timeout");
  }
}

}  // namespace

namespace {

// `now`: for a caller that found the editor's process a moment ago and must not sleep on a
// bridge that is not there.
std::expected<json::value, std::string> run_task(std::string_view op, const json::value& args, bool now) {
  if (!is_task_op(op)) return fail("bad_args");
  auto dir = davinci_bridge_dir();
  if (!dir) return fail("offline");
  const bool fresh = now ? bridge_heartbeat_fresh_now(*dir, 5) : bridge_heartbeat_fresh(*dir, 5);
  if (!fresh && !wake_bridge(*dir, now)) return fail("offline");
  if (!now && !is_resolve_running()) return fail("offline");
  if (g_busy.exchange(true)) return fail("busy");
  struct Release {
    ~Release() { g_busy = false; }
  } release;

  if (auto r = read_task_result(*dir)) {
    auto* id = obj_member(*r, "id");
    if (is_str(obj_member(*r, "state"), "run") && id && id->is_string() && !id->get_string().empty() &&
        first_line(*dir / "task.txt") == "ID=" + std::string(id->get_string()))
      return fail("busy");
  }
  const std::string id = next_bridge_key();
  auto text = TW_TRY(task_text(op, args, id));
  if (auto ec = put_bridge_file(*dir / "task.txt", text))
    return fail(resolve_error_text(platform::os_error_text(ec.value())));
  return await_answer(*dir, op, id);
}

}  // namespace

std::expected<json::value, std::string> davinci_bridge_run(std::string_view op, const json::value& args) {
  return run_task(op, args, false);
}

std::expected<json::value, std::string> davinci_bridge_run_now(std::string_view op, const json::value& args) {
  return run_task(op, args, true);
}

}  // namespace tw::bridge
