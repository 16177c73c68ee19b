#include "subs/engine.h"

#include "account/token.h"
#include "core/app.h"
#include "core/config.h"
#include "core/events.h"
#include "core/folders.h"
#include "core/text.h"
#include "core/vendor.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/process.h"
#include "subs/jobs.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace tw::subs {

namespace {

// A stage gets this long at most: hours of speech are recognised well within it.
constexpr auto kStageLimit = std::chrono::hours(6);

std::mutex& stop_lock() {
  static std::mutex m;
  return m;
}
std::set<std::string, std::less<>>& stop_requests() {
  static std::set<std::string, std::less<>> s;
  return s;
}

std::mutex& engines_lock() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::shared_ptr<platform::Process>, std::less<>>& engines() {
  static std::map<std::string, std::shared_ptr<platform::Process>, std::less<>> m;
  return m;
}


// The first run of non-white text of `s`, and what follows it.
std::pair<std::string_view, std::string_view> first_word(std::string_view s) {
  std::u32string u = paths::to_scalars(s);
  std::size_t i = 0;
  while (i < u.size() && paths::is_white_space(u[i])) ++i;
  std::size_t j = i;
  while (j < u.size() && !paths::is_white_space(u[j])) ++j;
  // Byte offsets of the scalar positions.
  std::size_t bi = paths::from_scalars(std::u32string_view(u).substr(0, i)).size();
  std::size_t bj = paths::from_scalars(std::u32string_view(u).substr(0, j)).size();
  return {s.substr(bi, bj - bi), s.substr(bj)};
}

}  // namespace

std::optional<SubsEngine> resolve_subs_engine() {
  auto root = local_data_root();
  if (!root) return std::nullopt;
  fs::path dir = *root / "helper" / "cfhelper";
  fs::path program = dir / "cfhelper";
  if (!present(program)) return std::nullopt;
  std::ifstream script(dir / "_internal" / "subs" / "corvel_subs.py", std::ios::binary);
  if (!script) return std::nullopt;
  return SubsEngine{program, {}, dir};
}

EngineLine parse_engine_line(std::string_view raw) {
  EngineLine out;
  std::string_view line = text::trim_white_space(raw);
  if (line.size() > 8 && line.starts_with("PROGRESS") && line[8] == ' ') {
    out.kind = EngineLine::Kind::progress;
    auto [stage, rest] = first_word(line.substr(9));
    out.stage = std::string(stage);
    auto [num, tail] = first_word(rest);
    double v = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    if (num.empty() || r.ec != std::errc() || r.ptr != num.data() + num.size() || std::isnan(v)) v = 0;
    out.value = v < 0 ? 0 : v > 1 ? 1 : v;
  } else if (line.size() >= 5 && line.starts_with("INFO ")) {
    out.kind = EngineLine::Kind::info;
    out.text = std::string(line.substr(5));
  } else if (line.starts_with("DONE")) {
    out.kind = EngineLine::Kind::done;
    out.text = std::string(text::trim_white_space(line.substr(4)));
  } else if (line.starts_with("ERR ")) {
    out.kind = EngineLine::Kind::err;
    std::string_view rest = line.substr(4);
    auto sp = rest.find(' ');
    out.code = std::string(rest.substr(0, sp));
    if (sp != std::string_view::npos) out.text = std::string(rest.substr(sp + 1));
  }
  return out;
}

std::string engine_token() { return account::read_auth_token(); }

std::string engine_api_base() {
  std::string base = vendor::base_url();
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

void emit_subs_progress(std::string_view id, std::string_view stage, double pct, std::string_view text) {
  App* a = app();
  if (!a) return;
  json::object o;
  o["id"] = json::string(id);
  o["stage"] = json::string(stage);
  o["pct"] = std::isfinite(pct) ? json::value(pct) : json::value(nullptr);
  o["text"] = json::string(text);
  a->emit_all(events::kSubsProgress, o);
}

bool is_subs_job_stopped(std::string_view id) {
  std::lock_guard g(stop_lock());
  return stop_requests().contains(id);
}

void clear_stop_request(std::string_view id) {
  std::lock_guard g(stop_lock());
  if (auto it = stop_requests().find(id); it != stop_requests().end()) stop_requests().erase(it);
}

void stop_subs_job(std::string_view id) {
  {
    std::lock_guard g(stop_lock());
    stop_requests().emplace(id);
  }
  std::shared_ptr<platform::Process> p;
  {
    std::lock_guard g(engines_lock());
    if (auto it = engines().find(id); it != engines().end()) {
      p = std::move(it->second);
      engines().erase(it);
    }
  }
  if (!p) return;
  p->kill();
  p->wait();
}

std::vector<std::string> running_engine_ids() {
  std::lock_guard g(engines_lock());
  std::vector<std::string> ids;
  for (const auto& [id, p] : engines()) ids.push_back(id);
  return ids;
}

RunOutcome run_subs_engine(std::string_view id, const std::vector<std::string>& args,
                           std::vector<std::string>& info_lines) {
  auto fail = [](std::string code, std::string text = {}) {
    RunOutcome o;
    o.error = {std::move(code), std::move(text)};
    return o;
  };
  if (is_subs_job_stopped(id)) return fail("stopped");
  auto engine = resolve_subs_engine();
  if (!engine) return fail("no_engine");

  platform::Launch l;
  l.program = engine->program;
  l.args = engine->leading;
  l.args.insert(l.args.end(), args.begin(), args.end());
  l.cwd = engine->cwd;
  l.env.set("TS_CORVEL_TOKEN", engine_token())
      .set("TS_CORVEL_API", engine_api_base())
      .set("PYTHONUTF8", "1")
      .set("PYTHONIOENCODING", "utf-8");
  if (auto root = local_data_root()) {
    std::error_code ec;
    fs::create_directories(*root, ec);
    l.err = platform::Output::to_file(*root / "subs.log", /*append=*/true);
  }
  l.low_priority = true;
  l.time_limit = kStageLimit;

  // The reader thread hands each line here; `outcome` and the info lines are read after the
  // process and its output have ended.
  struct Read {
    std::mutex m;
    bool broken = false;  // a line that is not UTF-8 ends the reading
    std::optional<RunOutcome> last;  // of the last DONE or ERR line
    std::vector<std::string> info;
  };
  auto read = std::make_shared<Read>();
  std::string job(id);
  l.out = platform::Output::lines([read, job](std::string_view line) {
    std::lock_guard g(read->m);
    if (read->broken) return;
    if (!paths::is_valid_utf8(line)) {
      read->broken = true;
      return;
    }
    EngineLine e = parse_engine_line(line);
    switch (e.kind) {
      case EngineLine::Kind::progress: emit_subs_progress(job, e.stage, e.value, ""); break;
      case EngineLine::Kind::info:
        read->info.push_back(e.text);
        emit_subs_progress(job, "info", -1, e.text);
        break;
      case EngineLine::Kind::done: {
        RunOutcome o;
        o.ok = true;
        o.result = std::move(e.text);
        read->last = std::move(o);
        break;
      }
      case EngineLine::Kind::err: {
        RunOutcome o;
        o.error = {std::move(e.code), std::move(e.text)};
        read->last = std::move(o);
        break;
      }
      case EngineLine::Kind::none: break;
    }
  });

  std::string what = args.empty() ? std::string() : args[0];
  if (args.size() > 1) what += " " + args[1];
  log::line(fmt::format("subs: {} — {}", id, what));

  auto started = platform::Process::start(std::move(l));
  if (!started) return fail("no_engine", started.error());
  auto proc = std::make_shared<platform::Process>(std::move(*started));
  {
    std::lock_guard g(engines_lock());
    engines()[job] = proc;
  }
  // A stop that came while the process was starting found nothing to end: end it here.
  if (is_subs_job_stopped(id)) proc->kill();

  const platform::Outcome& ended = proc->wait();
  bool taken_by_stop = true;
  {
    std::lock_guard g(engines_lock());
    if (auto it = engines().find(id); it != engines().end() && it->second == proc) {
      engines().erase(it);
      taken_by_stop = false;
    }
  }
  bool failed = taken_by_stop || !ended.ok();

  std::lock_guard g(read->m);
  for (auto& t : read->info) info_lines.push_back(t);
  if (is_subs_job_stopped(id)) return fail("stopped");
  if (!read->last) {
    if (failed) return fail("engine", "движок завершился без ответа");
    RunOutcome o;
    o.ok = true;
    return o;
  }
  return *read->last;
}

}  // namespace tw::subs
