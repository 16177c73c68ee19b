/*
 * Copies sounds into a library folder, or extracts the sound of videos as 16-bit WAV, and can take
 * those files out again. import_files handles the files one by one and sorts each into added, same
 * or failed, so one failure does not stop the rest. Files it added are remembered in a
 * process-wide list, and undo_import deletes nothing outside that list. One lock admits a single
 * import at a time; another guards the list.
 */
#include "library/import.h"

#include "audio/decode.h"
#include "audio/wav.h"
#include "core/config.h"
#include "core/paths.h"
#include "platform/files.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>

namespace tw::library {

namespace {

std::mutex& import_lock() {
  static std::mutex m;
  return m;
}

// The files this run's imports made, until an undo takes them out.
struct Imported {
  std::mutex mu;
  std::vector<std::string> files;
};
Imported& imported() {
  static Imported i;
  return i;
}

bool is_video(const fs::path& p) {
  const std::string ext = paths::path_extension_lower(p);
  return ext == "mp4" || ext == "mov" || ext == "m4v";
}

std::optional<platform::FileStat> stat_of(const fs::path& p, bool follow) {
  auto st = platform::stat_path(p, follow);
  if (!st) return std::nullopt;
  return *st;
}

// Byte for byte, for two files already known to have the same size.
bool same_contents(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  constexpr std::streamsize kChunk = 1 << 16;
  std::vector<char> p(kChunk), q(kChunk);
  for (;;) {
    x.read(p.data(), kChunk);
    y.read(q.data(), kChunk);
    const std::streamsize n = x.gcount();
    if (n != y.gcount() || !std::equal(p.begin(), p.begin() + n, q.begin())) return false;
    if (n < kChunk) return x.eof() && y.eof();
  }
}

// The source folders of the section as path keys.
std::vector<std::string> source_keys(const Config& c, Section s) {
  std::vector<std::string> keys;
  for (const auto& f : source_folders(c, s)) keys.push_back(path_key(f));
  return keys;
}

bool known_in(const std::vector<std::string>& keys, const std::string& key) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return key == k || path_within_root(key, k); });
}

enum class Outcome { added, same, failed };

// A copied entry: its own name in the target, else "<stem> (2).<ext>", (3)… upward; a name
// that holds a file of the same size and the same bytes is that file already imported.
Outcome copy_entry(const fs::path& source, const fs::path& target, std::string& library_file) {
  // Without a size nothing can be recognised as already imported, and the loop just looks for a
  // free name.
  const std::optional<std::uint64_t> size = [&]() -> std::optional<std::uint64_t> {
    if (auto st = stat_of(source, true)) return st->size;
    return std::nullopt;
  }();
  const std::string name = paths::string_from_lossy(source.filename());
  const std::string stem = paths::string_from_lossy(source.stem());
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  fs::path candidate = target / name;
  for (std::uint64_t n = 2;; ++n) {
    // Asked without following links, so a dangling link still counts as a taken name. The next
    // call follows it, finds nothing, and the loop moves on to the next number.
    if (!stat_of(candidate, false)) break;  // free
    auto there = stat_of(candidate, true);
    if (size && there && there->kind == platform::EntryKind::file && there->size == *size &&
        same_contents(source, candidate)) {
      library_file = candidate.string();
      return Outcome::same;
    }
    // If "kick.wav" holds other contents, "kick (2).wav" is tried next. A name without an
    // extension gets the number and no dot.
    candidate = target / (stem + " (" + std::to_string(n) + ")" + (ext.empty() ? "" : "." + ext));
  }
  // The call yields a true value on failure, so the test reads the other way round from
  // extract_video_sound.
  if (platform::copy_file_keep_times(source, candidate)) return Outcome::failed;
  library_file = candidate.string();
  return Outcome::added;
}

Outcome video_entry(const fs::path& source, const fs::path& target, std::string& library_file) {
  // Any entry already at "<stem>.wav" is reported as `same` without decoding; there is no
  // numbering and no comparison of contents here.
  const fs::path out = target / (paths::string_from_lossy(source.stem()) + ".wav");
  if (stat_of(out, false)) {
    library_file = out.string();
    return Outcome::same;
  }
  if (!extract_video_sound(source, out)) return Outcome::failed;
  library_file = out.string();
  return Outcome::added;
}

std::int16_t to_pcm16(float x) {
  // NaN passes through clamp unchanged, and converting it to an integer is undefined, so it
  // becomes silence. 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5, rounded to 16384.
  if (std::isnan(x)) return 0;
  const float v = std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

// Decodes block by block, so the whole sound is never held in memory. The output is created only
// when the first block arrives; a video that yields none returns false without creating a file.
bool extract_video_sound(const fs::path& video, const fs::path& out) {
  auto opened = audio::decode_audio_file(video);
  if (!opened) return false;
  std::optional<audio::WavStream16> wav;
  std::uint32_t channels = 0;
  std::vector<float> block;
  std::vector<std::int16_t> pcm;
  for (;;) {
    auto b = opened->next();
    if (!b) {
      if (!wav) return false;
      break;  // once the file is started, a read failure ends the stream
    }
    if (!*b) break;
    const audio::Buffer& buf = **b;
    if (!wav) {
      // The first block fixes the file's format.
      if (buf.channels == 0 || buf.channels > 0xffff || buf.rate == 0) return false;
      auto w = audio::WavStream16::create(out, static_cast<std::uint16_t>(buf.channels), buf.rate);
      if (!w) return false;
      wav = std::move(*w);
      channels = buf.channels;
    } else if (buf.channels != channels) {
      continue;  // a block with another channel count is left out
    }
    block.clear();
    opened->append(0, buf.frames, block);
    pcm.resize(block.size());
    std::transform(block.begin(), block.end(), pcm.begin(), to_pcm16);
    if (!wav->append(pcm.data(), pcm.size())) return false;
  }
  return wav && wav->finish().has_value();
}

std::expected<ImportResult, std::string> import_files(const std::vector<std::string>& files, Section section,
                                                      const std::optional<std::string>& dest,
                                                      const ImportProgressFn& progress) {
  // Held to the end of the function. A second import is refused with "busy" and does not wait, so
  // two imports cannot settle on the same free name.
  std::unique_lock busy(import_lock(), std::try_to_lock);
  if (!busy.owns_lock()) return std::unexpected(std::string("busy"));
  const auto sources = source_keys(*current_config(), section);
  fs::path target;
  if (!dest) {
    target = import_dir(section);
  } else {
    const std::string key = path_key(*dest);
    // A given destination must be one of the section's sources or lie inside one, which is why the
    // source list needs no update for it further down.
    if (has_parent_part(key) || !known_in(sources, key)) return std::unexpected(std::string("Эта папка не среди источников"));
    target = fs::path(*dest);
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(paths::format_error_text(ec));

  ImportResult r;
  r.dir = target.string();
  const std::uint64_t total = files.size();
  for (std::uint64_t k = 0; k < total; ++k) {
    const fs::path source(files[k]);
    std::string library_file;
    switch (is_video(source) ? video_entry(source, target, library_file) : copy_entry(source, target, library_file)) {
      case Outcome::added:
        ++r.added;
        // new_paths takes a copy before the text is moved into `paths`; swapping the two lines
        // would record an empty name. `paths` also lists the files that were already there,
        // new_paths only those made now.
        r.new_paths.push_back(library_file);
        r.paths.push_back(std::move(library_file));
        break;
      case Outcome::same:
        ++r.same;
        r.paths.push_back(std::move(library_file));
        break;
      case Outcome::failed:
        ++r.failed;
        break;
    }
    if (progress) progress(k + 1, total);
  }
  {
    std::lock_guard g(imported().mu);
    imported().files.insert(imported().files.end(), r.new_paths.begin(), r.new_paths.end());
  }

  // The import folder joins the sources when the new files would not be seen otherwise; it
  // counts as added only once the configuration holding it is saved.
  if (!dest && r.added + r.same > 0) {
    const std::string key = path_key(target);
    bool appended = false;
    auto saved = update_config([&](Config& c) -> std::expected<void, std::string> {
      // Checked again against the configuration being updated, because the sources may have
      // changed while the files were copied.
      if (known_in(source_keys(c, section), key)) return std::unexpected(std::string());  // nothing to write
      source_folders(c, section).push_back(r.dir);
      appended = true;
      return {};
    });
    r.source_added = appended && saved.has_value();
  }
  return r;
}

// Paths must match the recorded text exactly; others are ignored, so files this run did not import
// stay untouched. An entry leaves the list before its file is deleted, so a failed deletion cannot
// be tried again through a later undo.
std::uint64_t undo_import(const std::vector<std::string>& paths) {
  Imported& im = imported();
  std::lock_guard g(im.mu);
  std::uint64_t deleted = 0;
  for (const auto& p : paths) {
    auto it = std::find(im.files.begin(), im.files.end(), p);
    if (it == im.files.end()) continue;
    im.files.erase(it);
    auto st = stat_of(p, true);
    if (!st || st->kind == platform::EntryKind::folder) continue;
    std::error_code ec;
    // remove returns false without an error when the file is already gone, so only real deletions
    // are counted.
    if (fs::remove(p, ec) && !ec) ++deleted;
  }
  return deleted;
}

}  // namespace tw::library
