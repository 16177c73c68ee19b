#include "linkdl/progress.h"

#include "linkdl/state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tw::linkdl {

namespace {

using namespace std::chrono_literals;

// A field that reads as a finite, non-negative decimal number; "NA" does not.
std::optional<double> field_value(std::string_view f) {
  double v = 0;
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (ec != std::errc() || p != f.data() + f.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

std::uint64_t to_u64(double v) {
  if (v >= 1.8446744073709552e19) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

std::vector<std::string_view> fields_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::size_t index_at(std::int64_t index) { return index < 0 ? 0 : static_cast<std::size_t>(index); }

void read_line(LdProgressState& st, std::string_view line) {
  if (line.size() >= 23 && line.starts_with("[download] Destination:")) {
    ++st.index;
    st.current = 0;
    return;
  }
  if (line.size() >= 10 && line.starts_with("[download]") && line.find("has already been downloaded") != std::string_view::npos) {
    ++st.index;
    if (std::size_t k = index_at(st.index); k < st.sizes.size()) st.current = st.sizes[k];
    return;
  }
  if (line.size() < 4 || !line.starts_with("TWP ")) return;
  const auto f = fields_of(line.substr(4));
  auto at = [&](std::size_t i) { return i < f.size() ? field_value(f[i]) : std::nullopt; };
  if (auto got = at(0)) st.current = to_u64(*got);
  auto size = at(1);
  if (!size) size = at(2);
  if (size && *size > 0)
    if (std::size_t k = index_at(st.index); k < st.sizes.size()) st.sizes[k] = to_u64(*size);
  auto speed = f.size() >= 4 ? at(3) : std::nullopt;
  st.speed = speed.value_or(0);
}

}  // namespace

LdProgressNumbers read_progress_line(LdProgressState& st, const LineEvent& e, SteadyClock::time_point now,
                                     bool& slow) {
  if (e.kind == LineEvent::Out) read_line(st, e.text);
  LdProgressNumbers n;
  std::uint64_t done = 0;
  const std::size_t k = st.sizes.empty() ? 0 : std::min(index_at(st.index), st.sizes.size() - 1);
  for (std::size_t i = 0; i < k; ++i) done += st.sizes[i];
  n.got = done + st.current;
  for (auto s : st.sizes) n.total += s;
  st.samples.emplace_back(now, n.got);
  while (st.samples.size() >= 2 && now - st.samples[1].first >= 20s) st.samples.pop_front();
  slow = false;
  if (now - st.start > 30s && !st.samples.empty() && now - st.samples.front().first >= 20s && n.got < n.total) {
    const auto& [t0, g0] = st.samples.front();
    const double age = std::chrono::duration<double>(now - t0).count();
    const double rate = static_cast<double>(n.got > g0 ? n.got - g0 : 0) / age;
    slow = rate < 100'000;
  }
  n.speed = st.speed;
  n.eta = n.speed > 1 ? static_cast<double>(std::max(n.total, n.got) - n.got) / n.speed : 0;
  n.total = std::max(n.total, n.got);
  n.pct = n.total == 0 ? 0 : std::min(1.0, static_cast<double>(n.got) / static_cast<double>(n.total));
  return n;
}

std::optional<std::string> download_progress_line(LdProgressState& st, const LineEvent& e, SteadyClock::time_point now) {
  bool slow = false;
  const LdProgressNumbers n = read_progress_line(st, e, now, slow);
  std::optional<std::string> result;
  if (slow) result = "slow";
  auto copy = change_linkdl_item(st.id, [&](LdItem& it) {
    it.got = n.got;
    it.total = n.total;
    it.pct = n.pct;
    it.speed = n.speed;
    it.eta = n.eta;
  });
  if (copy && record_emit(st.id, false, now)) emit_linkdl_item(*copy);
  return result;
}

}  // namespace tw::linkdl
