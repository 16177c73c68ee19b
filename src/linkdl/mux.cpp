#include "linkdl/mux.h"

#include "core/folders.h"
#include "core/paths.h"
#include "core/text.h"
#include "engine/stop.h"
#include "linkdl/state.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <thread>

namespace tw::linkdl {

namespace {

using namespace std::chrono_literals;

// An environment value that is set, UTF-8 and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::string s(v);
  if (paths::utf8_lossy(s) != s) return std::nullopt;
  return s;
}

bool is_there(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::optional<double> number(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<MuxEngine> resolve_mux_engine() {
  if (auto py = env_text("TW_LINK_PY")) {
    fs::path script = env_text("TW_LINK_SCRIPT").value_or(TW_SOURCE_DIR "/standins/cfhelper/linkmux.py");
    if (!is_there(*py) || !is_there(script)) return std::nullopt;
    return MuxEngine{*py, {paths::string_from_lossy(script)}};
  }
  auto root = local_data_root();
  if (!root) return std::nullopt;
  const fs::path dir = *root / "helper" / "cfhelper";
  const fs::path exe = dir / "cfhelper";
  if (!is_there(exe) || !is_there(dir / "_internal" / "footage" / "linkmux.py")) return std::nullopt;
  return MuxEngine{exe, {"linkmux"}};
}

std::vector<std::string> mux_args(const fs::path& output, const MuxFlags& flags, const std::vector<std::string>& inputs) {
  std::vector<std::string> a{paths::string_from_lossy(output)};
  a.insert(a.end(), inputs.begin(), inputs.end());
  if (flags.audio) a.emplace_back("--audio");
  if (flags.h264) a.emplace_back("--h264");
  if (flags.clip) {
    a.insert(a.end(), {"--from", fmt::format("{:.3f}", flags.from), "--to", fmt::format("{:.3f}", flags.to)});
  }
  return a;
}

std::atomic<bool>& mux_interrupted() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::optional<std::string> mux_line_handler(MuxRunContext& ctx, const LineEvent& e, SteadyClock::time_point now) {
  // The silence is checked on error lines as well as on ticks: an engine that writes only
  // errors without a pause never lets a tick come.
  if (e.kind != LineEvent::Out) {
    const auto limit = ctx.cut ? std::chrono::seconds(90) : std::chrono::seconds(300);
    if (now - ctx.last_output > limit) return std::string(ctx.cut ? "slow" : "unknown");
    return std::nullopt;
  }
  ctx.last_output = now;
  const std::string_view l = e.text;
  if (l.size() >= 2 && l.starts_with("P ")) {
    auto p = number(text::trim_white_space(l.substr(2)));
    if (!p) return std::nullopt;
    const double pct = std::clamp(*p, 0.0, 1.0);
    const double t = std::chrono::duration<double>(now - ctx.started).count();
    const double eta = pct > 0.02 ? (1 - pct) * t / pct : 0;
    auto copy = change_linkdl_item(ctx.item_id, [&](LdItem& it) {
      it.pct = pct;
      it.eta = eta;
    });
    if (copy && record_emit(ctx.item_id, false, now)) emit_linkdl_item(*copy);
  } else if (l.size() >= 3 && l.starts_with("OK ")) {
    ctx.ok_text = std::string(text::trim_white_space(l.substr(3)));
  } else if (l.size() >= 4 && l.starts_with("ERR ")) {
    ctx.error_text = std::string(text::trim_white_space(l.substr(4)));
  }
  return std::nullopt;
}

std::string mux_failure_class(const std::vector<std::string>& lines, const std::string& detail, bool cut) {
  std::vector<std::string> all = lines;
  all.push_back("ERR " + detail);
  const std::string cls = classify_downloader_error(all);
  if (cls == "disk" || cls == "network") return cls;
  if (cls == "unavailable" && cut) return "network";
  return "unknown";
}

std::expected<fs::path, LdFailure> run_mux(const std::string& item_id, const std::vector<std::string>& args,
                                           const std::string& stage_text, bool cut) {
  for (int i = 0; i < 1200 && engine::modules_changing().load(); ++i) std::this_thread::sleep_for(100ms);
  auto engine = resolve_mux_engine();
  if (!engine) return std::unexpected(LdFailure{"", "no_engine"});
  platform::Launch cmd;
  cmd.program = engine->program;
  cmd.args = engine->lead_args;
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env.set("PYTHONIOENCODING", "utf-8").set("PYTHONUTF8", "1");
  if (engine->program.has_parent_path()) cmd.cwd = engine->program.parent_path();
  cmd.low_priority = true;

  auto copy = change_linkdl_item(item_id, [&](LdItem& it) {
    it.state = "mux";
    it.stage = stage_text;
    it.pct = it.speed = it.eta = 0;
  });
  if (copy) {
    (void)record_emit(item_id, true);
    emit_linkdl_item(*copy);
    save_linkdl_state();
  }

  mux_interrupted().store(false);
  MuxRunContext ctx;
  ctx.started = ctx.last_output = SteadyClock::now();
  ctx.item_id = item_id;
  ctx.cut = cut;
  auto r = spawn_with_line_reader(item_id, true, std::move(cmd), [&](const LineEvent& e) { return mux_line_handler(ctx, e); });
  if (!r) return std::unexpected(LdFailure{r.error(), "no_engine"});
  if (r->canceled) return std::unexpected(LdFailure{"", "canceled"});
  if (mux_interrupted().exchange(false)) return std::unexpected(LdFailure{"менялся движок", "interrupted"});
  if (r->stop) return std::unexpected(LdFailure{"движок замолчал", *r->stop});
  if (ctx.ok_text) return fs::path(*ctx.ok_text);
  const std::string detail = ctx.error_text ? *ctx.error_text : last_error_line(r->lines);
  return std::unexpected(LdFailure{detail, mux_failure_class(r->lines, detail, cut)});
}

}  // namespace tw::linkdl
