/*
 * Shapes what the page asks for into a bounded service request, decides whether generation can be
 * offered, and deletes created tracks. Out-of-range numbers are clamped or replaced here, so the
 * request sent on keeps the documented ranges.
 */
#include "music/generation.h"

#include "core/folders.h"
#include "core/paths.h"
#include "core/walk.h"
#include "music/neighbours.h"
#include "music/service.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tw::music {

namespace {

// A finite number clamped into [lo, hi]; null otherwise.
json::value clamped(double v, double lo, double hi) {
  if (!std::isfinite(v)) return nullptr;
  return std::clamp(v, lo, hi);
}

// Whether `inner` lies in `outer`: outer's components are a prefix of inner's.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    // Running out of inner first means it lies above outer. Comparing whole components keeps
    // "/a/bc" from counting as inside "/a/b".
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

fs::path created_music_dir() { return default_exports_dir() / "Созданная музыка"; }

json::object generation_request(const GenerateAsk& ask, const fs::path& out) {
  json::object r;
  r["cmd"] = "generate";
  r["caption"] = ask.caption;
  r["duration"] = clamped(ask.duration, 5, 240);
  r["quality"] = ask.quality;
  r["out"] = paths::string_from_lossy(out);
  // The sanitizer only serves as a test: a name that passes is sent as it was typed.
  r["name"] = ask.name && paths::sanitize_file_name(*ask.name) ? *ask.name : std::string("Tarnwick");
  r["tag"] = ask.tag ? json::value(*ask.tag) : json::value(nullptr);
  const std::uint32_t n = ask.variants.value_or(0);
  r["variants"] = n == 0 ? 1u : std::min(n, 3u);
  // Unlike the duration, a tempo out of range is dropped, not clamped: 30 becomes null, not 40.
  r["bpm"] = ask.bpm && *ask.bpm >= 40 && *ask.bpm <= 220 ? json::value(*ask.bpm) : json::value(nullptr);
  r["fade_out"] = clamped(ask.fade_out.value_or(0.0), 0, 10);
  return r;
}

// The installed engine settles the question first, so the manifest and the card matter only before
// installation.
bool generation_offered() {
  if (locate_musicgen_script()) return true;
  if (!generation_manifest_parses()) return false;
  auto probe = gpu_probe_cached();
  if (!probe || !probe->is_object()) return false;
  const json::value* vram = probe->as_object().if_contains("vram");
  if (!vram || !vram->is_number()) return false;
  return vram->to_number<double>() >= 3.5;
}

std::expected<void, std::string> delete_created_track(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path dir = fs::canonical(folder, ec);
  if (ec) return std::unexpected(std::string("dir"));
  const fs::path file = fs::canonical(path, ec);
  if (ec) return std::unexpected(std::string("gone"));
  // Both paths are canonical, so a link inside the folder is judged by its target. The folder
  // itself needs its own test because within() is true for equal paths.
  if (file == dir || !within(file, dir) || !fs::is_regular_file(fs::symlink_status(file, ec)))
    return std::unexpected(std::string("not_gen"));
  if (auto t = walk::move_to_trash(file); !t) return std::unexpected(t.error());
  // The suffix is appended, giving "song.wav.json". It is removed only after the track reached the
  // trash, and a missing sidecar is no error.
  fs::path sidecar = file;
  sidecar += ".json";
  fs::remove(sidecar, ec);
  return {};
}

}  // namespace tw::music
