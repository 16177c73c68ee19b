/*
 * Runs nvidia-smi as a child process and turns the first line of its CSV output into a card
 * description or a free-memory figure. Each probe passes its query to one shared runner and hands
 * the captured text to a parser that starts no process, so parsing can be exercised with plain
 * strings. Absence travels up as an empty optional from whichever step fails. Only the card
 * description is kept between calls, in a mutex-guarded cell; free memory is asked afresh.
 */
#include "engine/gpu.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <charconv>
#include <cmath>
#include <mutex>

namespace tw::engine {

namespace {

constexpr std::chrono::milliseconds kTimeLimit{10'000};

// A decimal floating-point number filling the whole text ("12288", "+1.5e3", "inf").
std::optional<double> parse_number(std::string_view s) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Checking the end pointer refuses trailing text: "12288 MiB" is no number, although its digits
  // parse.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The tool's output as text, and its first line without its line end; none when it wrote nothing.
std::optional<std::string> first_line(std::string_view out) {
  if (out.empty()) return std::nullopt;
  std::string text = paths::utf8_lossy(out);
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The prefix must not be empty, or the loop would never end. Matches are counted first and erased
// in one go.
void strip_repeated(std::string& s, std::string_view prefix) {
  std::size_t n = 0;
  while (s.compare(n, prefix.size(), prefix) == 0) n += prefix.size();
  s.erase(0, n);
}

// The tool's standard output when it ran and exited with 0 within its time limit.
std::optional<std::string> nvidia_smi(std::string_view query) {
  auto tool = platform::find_program("nvidia-smi");
  if (!tool) return std::nullopt;
  platform::Launch l;
  l.program = *tool;
  l.args = {std::string(query), "--format=csv,noheader,nounits"};
  l.out = platform::Output::capture(64 * 1024);
  // Read on each run, so a changed environment value applies to the next probe.
  l.time_limit = nvidia_smi_time_limit();
  l.grace = std::chrono::milliseconds(500);
  auto r = platform::run(std::move(l));
  if (!r || !r->ok()) return std::nullopt;
  return std::move(r->out);
}

}  // namespace

json::object GpuCard::to_json() const {
  json::object o;
  o["gpu"] = name;
  o["vram"] = vram ? json::value(*vram) : json::value(nullptr);
  return o;
}

double gib_tenths(double mib) { return std::round(mib / 1024.0 * 10.0) / 10.0; }

std::optional<GpuCard> parse_gpu_info(std::string_view out) {
  auto line = first_line(out);
  if (!line) return std::nullopt;
  // The last comma is the separator, so a name that contains commas stays whole. "NVIDIA GeForce
  // RTX 3060, 12288" gives "RTX 3060" and 12.0.
  auto comma = line->rfind(',');
  if (comma == std::string::npos) return std::nullopt;
  auto mib = parse_number(text::trim(std::string_view(*line).substr(comma + 1)));
  if (!mib) return std::nullopt;
  GpuCard c;
  c.name = std::string(text::trim(std::string_view(*line).substr(0, comma)));
  // The order matters: "GeForce " is at the front only once "NVIDIA " is gone.
  strip_repeated(c.name, "NVIDIA ");
  strip_repeated(c.name, "GeForce ");
  double gib = gib_tenths(*mib);
  // parse_number lets "inf" and "nan" through; such a card keeps its name but has no memory
  // figure.
  if (std::isfinite(gib)) c.vram = gib;
  return c;
}

std::optional<double> parse_gpu_free(std::string_view out) {
  auto line = first_line(out);
  if (!line) return std::nullopt;
  auto mib = parse_number(text::trim(*line));
  if (!mib) return std::nullopt;
  double gib = gib_tenths(*mib);
  if (!std::isfinite(gib)) return std::nullopt;
  return gib;
}

std::chrono::milliseconds nvidia_smi_time_limit() {
  if (auto v = platform::env("TW_NVIDIA_SMI_TIMEOUT_MS")) {
    unsigned ms = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
    // Zero, a value too large for unsigned and trailing text all fall back to the default: "5000"
    // means 5 s, "5s" means 10 s.
    if (ec == std::errc() && end == v->data() + v->size() && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kTimeLimit;
}

std::optional<GpuCard> probe_gpu_info() {
  auto out = nvidia_smi("--query-gpu=name,memory.total");
  return out ? parse_gpu_info(*out) : std::nullopt;
}

std::optional<double> probe_gpu_free() {
  auto out = nvidia_smi("--query-gpu=memory.free");
  return out ? parse_gpu_free(*out) : std::nullopt;
}

std::optional<GpuCard> gpu_probe_cached() {
  static std::mutex mu;
  // The outer optional tells whether a probe has finished, the inner one holds its answer, so "no
  // card" is remembered too.
  static std::optional<std::optional<GpuCard>> cell;
  {
    std::lock_guard lk(mu);
    if (cell) return *cell;
  }
  // The probe runs without the lock, so a slow tool does not hold up other callers on the mutex.
  std::optional<GpuCard> got;
  try {
    got = probe_gpu_info();
  } catch (...) {
    // A probe that fails in any way counts as no card.
  }
  std::lock_guard lk(mu);
  // A later finisher leaves the stored answer alone and returns its own.
  if (!cell) cell = got;
  return got;
}

}  // namespace tw::engine
