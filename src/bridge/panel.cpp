#include "bridge/panel.h"

#include "bridge/bridge.h"
#include "core/store.h"
#include "core/text.h"
#include "core/try.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace tw::bridge {

namespace {

std::optional<double> finite_number(std::string_view s) {
  s = text::trim(s);
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A decimal without exponent, as the script's point pattern (digits and dots) reads it.
std::string plain_decimal(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of("eE") == std::string::npos) return s;
  s = fmt::format("{:.17f}", v);
  while (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  return s;
}

std::string track_line(std::optional<std::int64_t> track) {
  return track ? fmt::format("TRACK={}\n", *track) : std::string();
}

std::expected<fs::path, std::string> ready(const Dir& dir) {
  auto path = TW_TRY(dir);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

// Request files are replaced whole through a rename: the script reads them at any moment and
// performs a key once, so it must never see half a file.
std::expected<void, std::string> write_request(const Dir& dir, std::string_view name, std::string_view text) {
  auto d = TW_TRY(ready(dir));
  return store::write_atomic(d / name, text);
}

std::optional<std::string> read_text(const fs::path& p) {
  auto r = store::read(p);
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

}  // namespace

std::string param_value_text(const json::value& v) {
  if (v.is_number()) return json::write(v);
  if (v.is_bool()) return v.get_bool() ? "1" : "0";
  if (v.is_string()) {
    std::string_view s = v.get_string();
    auto comma = s.find(',');
    if (comma != std::string_view::npos && s.find(',', comma + 1) == std::string_view::npos) {
      auto x = finite_number(s.substr(0, comma)), y = finite_number(s.substr(comma + 1));
      if (x && y) return plain_decimal(*x) + "," + plain_decimal(*y);
    }
    std::string out = "s:";
    for (char c : s) {
      if (c == '\r') continue;
      if (c == '\n') out += "\\n";
      else out += c;
    }
    return out;
  }
  return json::write(v);
}

std::string param_request(std::string_view seq, std::string_view node, const std::vector<cmd::ParamSet>& params,
                          std::optional<std::int64_t> track) {
  std::string out = fmt::format("SEQ={}\nNODE={}\n", seq, text::one_line(node)) + track_line(track);
  for (auto& p : params) out += fmt::format("SET={}|{}\n", text::one_line(p.id), param_value_text(p.value));
  return out;
}

std::string delete_request(std::string_view seq, std::string_view node, bool whole_clip,
                           std::optional<std::int64_t> track) {
  return fmt::format("SEQ={}\nNODE={}\n", seq, text::one_line(node)) + (whole_clip ? "MODE=clip\n" : "") +
         track_line(track);
}

std::string reorder_request(std::string_view seq, const std::vector<std::string>& nodes,
                            std::optional<std::int64_t> track) {
  std::string out = fmt::format("SEQ={}\n", seq) + track_line(track);
  for (auto& n : nodes) out += fmt::format("NODE={}\n", text::one_line(n));
  return out;
}

std::expected<void, std::string> set_params(const Dir& dir, std::string_view node,
                                            const std::vector<cmd::ParamSet>& params,
                                            std::optional<std::int64_t> track) {
  return write_request(dir, "param.txt", param_request(next_bridge_key(), node, params, track));
}

std::expected<std::string, std::string> list_request(const Dir& dir) {
  auto d = TW_TRY(ready(dir));
  std::string seq = next_bridge_key();
  std::error_code ec;
  fs::remove(d / "clip_effects.json", ec);
  TW_TRY(write_request(dir, "list_req.txt", fmt::format("SEQ={}\n", seq)));
  return seq;
}

std::optional<std::string> list_result(const Dir& dir, std::string_view seq) {
  if (!dir) return std::nullopt;
  auto text = read_text(*dir / "clip_effects.json");
  if (!text || text->find(fmt::format("\"seq\":\"{}\"", seq)) == std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> last_applied(const Dir& dir) {
  if (!dir) return std::nullopt;
  auto text = read_text(*dir / "last_applied.txt");
  if (!text) return std::nullopt;
  auto t = text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::expected<void, std::string> delete_effect(const Dir& dir, std::string_view node, bool whole_clip,
                                               std::optional<std::int64_t> track) {
  auto d = TW_TRY(ready(dir));
  if (auto last = last_applied(dir); last && *last == text::trim(node)) {
    std::error_code ec;
    fs::remove(d / "last_applied.txt", ec);
  }
  return write_request(dir, "delete.txt", delete_request(next_bridge_key(), node, whole_clip, track));
}

std::expected<void, std::string> reorder_effects(const Dir& dir, const std::vector<std::string>& nodes,
                                                 std::optional<std::int64_t> track) {
  return write_request(dir, "reorder.txt", reorder_request(next_bridge_key(), nodes, track));
}

std::expected<void, std::string> write_controls_map(const Dir& dir, std::string_view content) {
  return write_request(dir, "controls_map.txt", content);
}

}  // namespace tw::bridge
