#include "subs/bridge_tasks.h"

#include "bridge/task.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/try.h"
#include "subs/jobs.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

namespace tw::subs {

namespace {

std::atomic<BridgeRunner> g_runner{nullptr};

std::expected<json::value, std::string> run_once(std::string_view op, const json::value& args) {
  if (auto r = g_runner.load()) return r(op, args);
  return bridge::davinci_bridge_run(op, args);
}

std::optional<double> read_decimal(std::string_view s) {
  s = text::trim_white_space(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

json::value finite_or_null(double v) { return std::isfinite(v) ? json::value(v) : json::value(nullptr); }

// An integer above zero as its JSON text; none for anything else (a float among them).
std::optional<std::string> positive_integer(const json::value& data, std::string_view key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.get_object().find(key);
  if (it == data.get_object().end()) return std::nullopt;
  const json::value& v = it->value();
  if (v.is_int64() && v.get_int64() > 0) return std::to_string(v.get_int64());
  if (v.is_uint64() && v.get_uint64() > 0) return std::to_string(v.get_uint64());
  return std::nullopt;
}

json::object removed_nothing() {
  json::object o;
  o["ok"] = true;
  o["removed"] = std::uint64_t{0};
  return o;
}

std::expected<json::value, std::string> place(const json::object& args) {
  double fps = json::number_of(args, "fps");
  std::string clips_path = json::text_of(args, "clips");
  fs::path clips(clips_path);
  double ratio = 1;
  if (clips.has_parent_path()) {
    double jobfps = json::number_of(read_json_value_file(clips.parent_path() / "job" / "job.json"), "fps");
    if (fps > 0 && jobfps > 0 && std::fabs(jobfps - fps) > 0.01) ratio = fps / jobfps;
  }
  std::string text = json::read_file(clips_path).value_or("");
  if (!paths::is_valid_utf8(text)) text.clear();
  json::array rows;
  for (std::string_view line : text_lines(text))
    if (auto row = parse_clip_row(line, ratio)) rows.push_back(std::move(*row));
  if (rows.empty()) return std::unexpected(std::string("no_out"));
  std::size_t n = rows.size();
  json::object task;
  task["track"] = json::string(json::text_of(args, "track"));
  task["name"] = "Субтитры";
  task["clips"] = std::move(rows);
  auto r = TW_TRY(subs_bridge_task("subs_sync", task));
  if (auto missing = positive_integer(r, "missing"))
    log::line(fmt::format("subs: мост не поставил {} клип(ов) из {}", *missing, n));
  return r;
}

}  // namespace

void set_bridge_runner_for_tests(BridgeRunner r) { g_runner.store(r); }

json::value json_field_or_null(const json::value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.get_object().find(key);
  if (it == v.get_object().end()) return nullptr;
  return it->value();
}

std::expected<json::value, std::string> subs_bridge_task(std::string_view op, const json::object& args) {
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto r = run_once(op, json::value(args));
    if (!r && r.error() == "busy" && std::chrono::steady_clock::now() - started < std::chrono::seconds(15)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      continue;
    }
    if (!r && r.error() == "no_answer") return std::unexpected(std::string("offline"));
    if (!r && r.error() == "no_project") return std::unexpected(std::string("no_timeline"));
    return r;
  }
}

std::optional<json::object> parse_clip_row(std::string_view line, double ratio) {
  auto f = split_tabs(line);
  if (f.size() < 3) return std::nullopt;
  std::string_view file = text::trim_white_space(f[0]);
  auto start = read_decimal(f[1]);
  auto length = read_decimal(f[2]);
  if (!start || !length || file.empty() || !(*length > 0)) return std::nullopt;
  // std::round rounds halves away from zero.
  double frame = std::round(*start * ratio);
  double frames = std::max(std::round(*length * ratio), 1.0);
  json::object o;
  o["file"] = json::string(file);
  o["frame"] = finite_or_null(frame);
  o["frames"] = finite_or_null(frames);
  return o;
}

std::expected<json::value, std::string> subs_bridge_sync(std::string_view kind, const json::object& args) {
  if (kind == "timeline") {
    auto r = subs_bridge_task("timeline", json::object());
    if (!r || !r->is_object()) return r;
    auto seg = r->get_object().find("segments");
    if (seg == r->get_object().end() || !seg->value().is_array()) return r;
    for (json::value& e : seg->value().get_array()) {
      if (!e.is_object()) continue;
      json::value path = json_field_or_null(e, "file"), in = json_field_or_null(e, "src_in"),
                  out = json_field_or_null(e, "src_out"), at = json_field_or_null(e, "rec");
      json::object& o = e.get_object();
      o["path"] = std::move(path);
      o["in"] = std::move(in);
      o["out"] = std::move(out);
      o["at"] = std::move(at);
    }
    return r;
  }
  if (kind == "frame") {
    json::object task;
    task["path"] = json::string(json::text_of(args, "path"));
    return subs_bridge_task("frame", task);
  }
  if (kind == "place") return place(args);
  if (kind == "titles") {
    auto r = subs_bridge_task("subs_titles", args);
    if (r)
      if (auto failed = positive_integer(*r, "failed"))
        log::line(fmt::format("subs: мост не заполнил {} титр(ов)", *failed));
    return r;
  }
  if (kind == "remove") {
    std::string track = json::text_of(args, "track");
    if (track.empty()) return removed_nothing();
    json::object task;
    task["track"] = json::string(track);
    auto r = subs_bridge_task("subs_remove", task);
    if (!r && r.error() == "no_track") return removed_nothing();
    return r;
  }
  return std::unexpected(std::string("bad_cmd"));
}

}  // namespace tw::subs
